#pragma once
// Session log commands, sync.
#include <string>

#include "main/command.h"

namespace velnorix::logs {

Answer save_terminal_log(const std::string& content, const std::string& tab_name);
Answer append_to_log(const std::string& path, const std::string& content);

}  // namespace velnorix::logs
