/*
 * Joins the rows of each subsystem into one command table and routes invocations through it by
 * name. The table and its name index are built on first use and then left unchanged, so row
 * pointers stay valid while the program runs. Dispatch looks up the name and hands the row to
 * run_command.
 */
#include "app/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "local/commands.h"
#include "logs/commands.h"
#include "core/command_runner.h"
#include "core/commands.h"
#include "remote_files/commands.h"
#include "serial/commands.h"
#include "ssh/commands.h"
#include "store/commands.h"
#include "telnet/commands.h"

namespace velnorix {
namespace {

std::vector<CommandRow> join_rows() {
  std::vector<CommandRow> table;
  // Initializer-list elements are const, so each list is copied into rows; that copy lets its rows
  // be moved out.
  for (auto rows : {local::command_rows(), store::command_rows(), logs::command_rows(), core_command_rows(),
                    serial::command_rows(), telnet::command_rows(), ssh::command_rows(),
                    remote_files::command_rows()}) {
    for (auto& row : rows) table.push_back(std::move(row));
  }
  return table;
}

}  // namespace

const std::vector<CommandRow>& command_table() {
  static const std::vector<CommandRow> table = join_rows();
  return table;
}

const CommandRow* find_command(std::string_view name) {
  static const auto index = [] {
    // The values point into the table's storage, so the table must not grow or reorder after this.
    std::unordered_map<std::string_view, const CommandRow*> m;
    for (const auto& row : command_table()) {
      if (m.emplace(row.name, &row).second) continue;
      // Two subsystems exporting one name is a build mistake; fail loudly.
      std::fprintf(stderr, "velnorix: command %.*s is listed twice\n", static_cast<int>(row.name.size()),
                   row.name.data());
      std::abort();
    }
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

bool dispatch_command(AppHandle& app, Invocation invocation) {
  const CommandRow* row = find_command(invocation.name);
  if (!row) return false;
  run_command(app, *row, std::move(invocation));
  return true;
}

}  // namespace velnorix
