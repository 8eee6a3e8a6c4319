#pragma once
// The application core's own command: the version answer.
#include <vector>

#include "core/command.h"
#include "core/command_row.h"

namespace velnorix {

// {"version":"0.2.3","build_time":"2026-03-19 22:24:41"}; never fails.
Answer get_version_info();

std::vector<CommandRow> core_command_rows();

}  // namespace velnorix
