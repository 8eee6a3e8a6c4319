#pragma once
// What the program reads of its command line: an optional start-up directory
// for new local shells, and nothing else.
#include <optional>
#include <string>
#include <vector>

namespace velnorix {

// `arguments` is the whole argument list, the program path first.
std::optional<std::string> read_startup_dir_argument(const std::vector<std::string>& arguments);

}  // namespace velnorix
