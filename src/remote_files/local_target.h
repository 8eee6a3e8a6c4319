#pragma once
// Where a download lands on this machine: the folder the user chose (or the
// default one) and a name in it that nothing uses yet.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/new_file.h"

namespace velnorix::remote_files {

// No text, or white space only: ~/Velnorix/downloads. "~" and "~/rest" are
// the home folder and below it; any other text is a path as given.
std::filesystem::path resolve_download_dir(const std::optional<std::string>& local_dir);

// How many numbered names claim_local_file tries before it gives up.
inline constexpr std::uint64_t kMaxNumberedNames = 10000;

// The longest name (in bytes) the file system of `folder` takes; 255 when
// it does not say.
std::size_t longest_name_in(const std::filesystem::path& folder);

// Candidate `n` for `name`: the name itself for 0, else "{stem} ({n}){suffix}"
// (the suffix is the last "." and what follows it, unless that "." begins
// the name). Either is cut to `name_max` bytes by shortening the stem, at a
// character boundary, so the number and the extension stay; only an
// extension too long to leave room for any stem is given up.
std::string numbered_local_name(const std::string& name, std::uint64_t n, std::size_t name_max);

struct ClaimedLocalFile {
  std::filesystem::path path;
  platform::NewFile file;
};

// Creates the first free candidate in `folder`, exclusively: a name that
// anything holds (a file, a folder, a link, also a dangling one), or that
// another download takes at the same moment, moves on to the next number.
// `name` is one component (a name such as "C:" or "/x" stays one); neither
// it nor the folder may hold a NUL. Fails with the system's text for any
// other reason, or when every candidate up to kMaxNumberedNames is taken.
Result<ClaimedLocalFile> claim_local_file(const std::filesystem::path& folder, const std::string& name);

}  // namespace velnorix::remote_files
