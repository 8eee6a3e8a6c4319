#pragma once
// Session log commands, sync.
#include <string>
#include <vector>

#include "main/command.h"
#include "main/command_row.h"

namespace velnorix::logs {

Answer save_terminal_log(const std::string& content, const std::string& tab_name);
Answer append_to_log(const std::string& path, const std::string& content);

// This subsystem's rows of the command table.
std::vector<CommandRow> command_rows();

}  // namespace velnorix::logs
