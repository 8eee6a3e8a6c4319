#include "app/startup.h"

#include <sys/stat.h>

namespace velnorix {

std::optional<std::string> read_startup_dir_argument(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return std::nullopt;
  const std::string& arg = arguments[1];
  // Options are never taken for paths, even when a folder of that name exists.
  if (arg.empty() || arg.front() == '-') return std::nullopt;
  struct stat st {};
  // stat follows links; a relative path is taken against the current folder.
  if (::stat(arg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return arg;  // kept exactly as given: not made absolute, not normalised
}

}  // namespace velnorix
