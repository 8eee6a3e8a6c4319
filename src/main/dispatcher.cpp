#include "main/dispatcher.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>
#include <memory>

#include "base/input_limit.h"
#include "main/command_table.h"
#include "main/runtime.h"
#include "main/session_order.h"

namespace velnorix {
namespace {

void answer(const Reply& reply, Answer outcome) {
  if (outcome) reply(true, std::move(outcome).value().text);
  else reply(false, json::json_string(outcome.err().text).text);
}

// An exception out of a body is a fault of ours; the invocation still gets
// exactly one answer.
std::string fault_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("internal error: ") + ex.what();
  } catch (...) {
    return "internal error";
  }
}

asio::awaitable<void> run_async(AppHandle& app, const CommandSpec& command, Invocation invocation) {
  Answer outcome = error("");
  try {
    // Arguments are read inside the task, so their errors are answered from it.
    auto args = read_arguments(command.name, command.args, invocation.args);
    if (!args) outcome = std::move(args).err();
    else outcome = co_await command.async_body(app, args.value());
  } catch (...) {
    outcome = error(fault_text(std::current_exception()));
  }
  answer(invocation.reply, std::move(outcome));
}

}  // namespace

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool dispatch_command(AppHandle& app, Invocation invocation) {
  const CommandSpec* command = find_command(invocation.name);
  if (!command) return false;

  if (command->run == Run::Sync) {
    Answer outcome = error("");
    try {
      auto args = read_arguments(command->name, command->args, invocation.args);
      if (!args) outcome = std::move(args).err();
      else outcome = command->sync_body(app, args.value());
    } catch (...) {
      outcome = error(fault_text(std::current_exception()));
    }
    answer(invocation.reply, std::move(outcome));
    return true;
  }

  if (command->order == Order::PerSession) {
    // Route by the id as sent; a missing or bad id is reported by the
    // argument reading inside the task like any other argument error.
    const json::Value* id = invocation.args.find("id");
    if (id && id->is_string()) {
      // The input it carries counts against the session's limit while it waits.
      const json::Value* data = invocation.args.find("data");
      const std::size_t input_bytes = data && data->is_string() ? data->as_string().size() : 0;
      auto shared = std::make_shared<Invocation>(std::move(invocation));
      const bool queued = app.runtime().session_order().submit(
          id->as_string(),
          [&app, command, shared]() -> asio::awaitable<void> { co_await run_async(app, *command, std::move(*shared)); },
          input_bytes);
      if (!queued) answer(shared->reply, error(input_full_text()));
      return true;
    }
  }
  asio::co_spawn(app.runtime().io(), run_async(app, *command, std::move(invocation)), asio::detached);
  return true;
}

}  // namespace velnorix
