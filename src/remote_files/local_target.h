#pragma once
// Where a download lands on this machine: the folder the user chose (or the
// default one) and a name in it that nothing uses yet.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velnorix::remote_files {

// No text, or white space only: ~/Velnorix/downloads. "~" and "~/rest" are
// the home folder and below it; any other text is a path as given.
std::filesystem::path resolve_download_dir(const std::optional<std::string>& local_dir);

// How many numbered names unique_local_path tries before it gives up.
inline constexpr std::uint64_t kMaxNumberedNames = 10000;

// `folder`/`name` when nothing is there (not even a dangling link), else
// the first free "{stem} ({n}){suffix}"; none when every one up to
// kMaxNumberedNames is taken. `name` is one component; neither it nor the
// folder may hold a NUL (the file system would end the path there, and
// every candidate would look taken).
std::optional<std::filesystem::path> unique_local_path(const std::filesystem::path& folder, const std::string& name);

}  // namespace velnorix::remote_files
