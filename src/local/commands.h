#pragma once
// Local shell commands. The start and a tab's input, resizes and close run
// as tasks in the tab's own order; only get_startup_dir answers on the
// window's thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "local/state.h"
#include "core/app_state.h"
#include "core/command.h"
#include "core/command_row.h"

namespace velnorix::local {

Answer get_startup_dir(AppState& state);
AsyncAnswer start_pty(AppHandle& app, LocalState& state, InvocationStamp stamp, std::uint16_t cols,
                      std::uint16_t rows, std::string id, std::optional<std::string> cwd);
AsyncAnswer write_pty_input(LocalState& state, std::string id, std::string data);
AsyncAnswer resize_pty(LocalState& state, std::string id, std::uint16_t cols, std::uint16_t rows);
AsyncAnswer close_pty(LocalState& state, InvocationStamp stamp, std::string id);

// This subsystem's rows of the command table.
std::vector<CommandRow> command_rows();

}  // namespace velnorix::local
