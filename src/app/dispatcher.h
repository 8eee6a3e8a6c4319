#pragma once
// The program's command table, joined from the rows each subsystem exports,
// and the handler the hosts register for the page's invocations.
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/command.h"
#include "core/command_row.h"

namespace velnorix {

// Routes an invocation to its command. Returns false, without answering, when
// the name is not one of ours; the host then answers not_found_text(name).
// Sync commands run on the calling thread (the main thread); the others are
// handed to the runtime or the credential worker.
bool dispatch_command(AppHandle& app, Invocation invocation);

// Every command, in the order of the subsystems' lists.
const std::vector<CommandRow>& command_table();
// The command of that exact name, or nullptr.
const CommandRow* find_command(std::string_view name);

}  // namespace velnorix
