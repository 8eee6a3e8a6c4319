#include "remote_files/local_target.h"

#include <system_error>

#include "logs/log_files.h"
#include "remote_files/text.h"

namespace velnorix::remote_files {
namespace fs = std::filesystem;

fs::path resolve_download_dir(const std::optional<std::string>& local_dir) {
  const fs::path fallback = logs::home_dir() / "Velnorix" / "downloads";
  if (!local_dir) return fallback;
  const std::string text(trim_white_space(*local_dir));
  if (text.empty()) return fallback;
  return logs::expand_user_path(text);
}

namespace {

bool is_taken(const fs::path& p) {
  std::error_code ec;
  const auto status = fs::symlink_status(p, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

}  // namespace

std::optional<fs::path> unique_local_path(const fs::path& folder, const std::string& name) {
  if (name.find('\0') != std::string::npos || folder.native().find('\0') != std::string::npos) return std::nullopt;
  // Appending as text keeps a name such as "C:" or "/x" one component.
  const std::string base = folder.native().ends_with('/') ? folder.native() : folder.native() + "/";
  auto candidate = [&](const std::string& file) { return fs::path(base + file); };
  auto first = candidate(name);
  if (!is_taken(first)) return first;

  std::string stem = name;
  std::string suffix;
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    suffix = name.substr(dot);
  }
  if (stem.empty()) stem = "download";
  for (std::uint64_t n = 1; n <= kMaxNumberedNames; ++n) {
    auto next = candidate(stem + " (" + std::to_string(n) + ")" + suffix);
    if (!is_taken(next)) return next;
  }
  return std::nullopt;
}

}  // namespace velnorix::remote_files
