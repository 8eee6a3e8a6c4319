/*
 * Joins and splits paths purely as text, without asking any file system. Joining and finding the
 * parent treat only "/" as a separator, while reducing a path to a file name also accepts "\" and
 * skips Windows prefixes. ".." is not resolved anywhere here.
 */
#include "remote_files/remote_path.h"

#include <vector>

namespace velnorix::remote_files {
namespace {

std::string_view trim_slashes_end(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of a Windows prefix that belongs to no component: "C:", or the
// "\\server\share" of a UNC path (either separator).
std::size_t windows_prefix_length(std::string_view s) {
  // "C:report.txt" loses just "C:", which leaves "report.txt".
  if (s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':') return 2;
  if (s.size() >= 2 && is_separator(s[0]) && is_separator(s[1])) {
    std::size_t i = 2;
    // Server, then share: two components after the doubled separator.
    for (int part = 0; part < 2; ++part) {
      while (i < s.size() && is_separator(s[i])) ++i;
      while (i < s.size() && !is_separator(s[i])) ++i;
    }
    return i;
  }
  return 0;
}

}  // namespace

// "/home/u/" and "docs/" give "/home/u/docs". An empty `dir` gives "/docs", a path from the root
// and not a relative one.
std::string join_remote_path(std::string_view dir, std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  name = trim_slashes_end(name);
  if (dir == "/") return "/" + std::string(name);
  std::string out(trim_slashes_end(dir));
  out += '/';
  out += name;
  return out;
}

std::optional<std::string> remote_parent_path(std::string_view path) {
  if (path == "/") return std::nullopt;
  // "/a/b/" is trimmed to "/a/b" and gives "/a"; "/a" has its only slash at 0 and gives "/".
  path = trim_slashes_end(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return std::string(path.substr(0, slash));
}

std::optional<std::string> file_name_of(std::string_view path) {
  // Because either separator counts, "//srv/share" is all prefix and yields no name.
  path.remove_prefix(windows_prefix_length(path));
  std::string_view last;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    const std::size_t start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    const auto component = path.substr(start, i - start);
    // "." is skipped but ".." is kept as the last component, so "a/." gives "a" while "a/.." gives
    // none instead of wrongly naming "a".
    if (!component.empty() && component != ".") last = component;
  }
  if (last.empty() || last == "..") return std::nullopt;
  return std::string(last);
}

}  // namespace velnorix::remote_files
