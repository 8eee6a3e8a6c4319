#pragma once
// The commands the page can invoke: name, thread, argument keys and kinds in
// reading order, and the body.
#include <any>
#include <functional>
#include <string_view>
#include <vector>

#include "main/app_handle.h"
#include "main/arguments.h"
#include "main/command.h"

namespace velnorix {

enum class Run { Sync, Async };

// Input and resize commands of one session must take effect in the order
// they were invoked; these are queued per session id.
enum class Order { Free, PerSession };

using SyncBody = std::function<Answer(AppHandle&, std::vector<std::any>&)>;
using AsyncBody = std::function<AsyncAnswer(AppHandle&, std::vector<std::any>&)>;

struct CommandSpec {
  std::string_view name;
  Run run;
  std::vector<ArgSpec> args;
  SyncBody sync_body;    // when run is Sync
  AsyncBody async_body;  // when run is Async
  Order order = Order::Free;
};

const std::vector<CommandSpec>& command_table();
// The command of that exact name, or nullptr.
const CommandSpec* find_command(std::string_view name);

}  // namespace velnorix
