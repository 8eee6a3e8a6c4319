/*
 * Chooses the download folder and claims an unused file name in it. claim_local_file asks for
 * candidates 0, 1, 2 and so on, each fitted to the folder's name limit, and tries to create each
 * one until a creation succeeds. The creation itself is the test for a free name, so there is no
 * gap between looking and taking.
 */
#include "remote_files/local_target.h"

#include <unistd.h>

#include <cerrno>

#include "platform/home_directory.h"
#include "remote_files/text.h"

namespace velnorix::remote_files {
namespace fs = std::filesystem;

fs::path resolve_download_dir(const std::optional<std::string>& local_dir) {
  const fs::path fallback = platform::home_dir() / "Velnorix" / "downloads";
  if (!local_dir) return fallback;
  const std::string text(trim_white_space(*local_dir));
  if (text.empty()) return fallback;
  return platform::expand_user_path(text);
}

std::size_t longest_name_in(const fs::path& folder) {
  const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 both on error and when there is no limit; both end up as 255.
  return max > 0 ? static_cast<std::size_t>(max) : 255;
}

namespace {

// At most `limit` bytes of `text`, not ending inside a UTF-8 sequence.
std::string cut_to(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped. While it is a continuation byte the cut would split a
  // character, so it moves back.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string numbered_local_name(const std::string& name, std::uint64_t n, std::size_t name_max) {
  std::string stem = name;
  std::string suffix;
  const auto dot = name.rfind('.');
  // A leading dot starts no suffix, so ".bashrc" with n = 1 becomes ".bashrc (1)".
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    suffix = name.substr(dot);
  }
  if (stem.empty()) stem = "download";
  const std::string marker = n > 0 ? " (" + std::to_string(n) + ")" : "";
  // "report.txt" with n = 2 gives "report (2).txt", 14 bytes. With name_max 12, marker and suffix
  // take 8, so the stem is cut to 4: "repo (2).txt".
  if (stem.size() + marker.size() + suffix.size() <= name_max) return stem + marker + suffix;
  // Room for at least one byte of the stem, or the extension goes too.
  if (marker.size() + suffix.size() >= name_max) {
    stem += suffix;
    suffix.clear();
  }
  const std::size_t room = name_max > marker.size() + suffix.size() ? name_max - marker.size() - suffix.size() : 0;
  return cut_to(stem, room) + marker + suffix;
}

Result<ClaimedLocalFile> claim_local_file(const fs::path& folder, const std::string& name) {
  if (name.find('\0') != std::string::npos || folder.native().find('\0') != std::string::npos)
    return error("the name contains a NUL character");
  // Appending as text keeps a name such as "C:" or "/x" one component.
  const std::string base = folder.native().ends_with('/') ? folder.native() : folder.native() + "/";
  const std::size_t name_max = longest_name_in(folder);
  for (std::uint64_t n = 0; n <= kMaxNumberedNames; ++n) {
    fs::path candidate(base + numbered_local_name(name, n, name_max));
    int why = 0;
    auto file = platform::NewFile::create(candidate, &why);
    if (file) return ClaimedLocalFile{std::move(candidate), std::move(*file)};
    // Only a taken name is worth another number; a missing folder or a lack of rights would fail
    // for each candidate alike.
    if (why != EEXIST) return std::move(file).err();
  }
  return error("no free name for " + to_valid_utf8(name) + " in " + to_valid_utf8(folder.native()));
}

}  // namespace velnorix::remote_files
