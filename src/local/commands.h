#pragma once
// Local shell commands, all sync (main thread).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/app_handle.h"
#include "local/state.h"
#include "main/app_state.h"
#include "main/command.h"
#include "main/command_row.h"

namespace velnorix::local {

Answer get_startup_dir(AppState& state);
Answer start_pty(AppHandle& app, LocalState& state, std::uint16_t cols, std::uint16_t rows, std::string id,
                 std::optional<std::string> cwd);
Answer write_pty_input(LocalState& state, const std::string& id, const std::string& data);
Answer resize_pty(LocalState& state, const std::string& id, std::uint16_t cols, std::uint16_t rows);
Answer close_pty(LocalState& state, const std::string& id);

// This subsystem's rows of the command table.
std::vector<CommandRow> command_rows();

}  // namespace velnorix::local
