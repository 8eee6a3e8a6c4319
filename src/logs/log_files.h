#pragma once
// The pieces of the session log commands that hold their rules: the
// file-name part made of a tab name and the UTC time stamp of a saved log.
#include <cstdint>
#include <string>
#include <string_view>

namespace velnorix::logs {

// Keeps ASCII letters and digits, "-", ".", "@", "_" and every alphabetic or
// numeric character of any script; every other character becomes one "_".
std::string sanitize_log_name(std::string_view text);

// "YYYYMMDD_HHMMSS" of `seconds` after the Unix epoch, in UTC.
std::string log_timestamp(std::uint64_t seconds);

// The name save_terminal_log gives its file: "{timestamp}_{name part}.log".
std::string log_file_name(std::uint64_t seconds, std::string_view tab_name);

}  // namespace velnorix::logs
