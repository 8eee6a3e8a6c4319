#pragma once
// Where a download lands on this machine: the folder the user chose (or the
// default one) and a name in it that nothing uses yet.
#include <filesystem>
#include <optional>
#include <string>

namespace velnorix::remote_files {

// No text, or white space only: ~/Velnorix/downloads. "~" and "~/rest" are
// the home folder and below it; any other text is a path as given.
std::filesystem::path resolve_download_dir(const std::optional<std::string>& local_dir);

// `folder`/`name` when nothing is there (not even a dangling link), else
// the first free "{stem} ({n}){suffix}". `name` is one component.
std::filesystem::path unique_local_path(const std::filesystem::path& folder, const std::string& name);

}  // namespace velnorix::remote_files
