#pragma once
// Session log commands: the save runs on the delivering thread, the
// appends on the runtime's file worker (core/command_row.h).
#include <string>
#include <vector>

#include "core/command.h"
#include "core/command_row.h"

namespace velnorix::logs {

Answer save_terminal_log(const std::string& content, const std::string& tab_name);
Answer append_to_log(const std::string& path, const std::string& content);

// This subsystem's rows of the command table.
std::vector<CommandRow> command_rows();

}  // namespace velnorix::logs
