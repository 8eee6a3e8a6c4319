#pragma once
// The user's home folder as the environment names it, and the "~" forms of
// a path that the front end may hand over (a log file, a download folder).
#include <filesystem>
#include <string>

namespace velnorix::platform {

// HOME (an empty value counts: it gives the empty path), else USERPROFILE,
// else HOMEDRIVE joined with HOMEPATH, else ".".
std::filesystem::path home_dir();

// Exactly "~" is the home directory and "~/rest" is rest below it; every
// other path (also "~name" and "~\rest") is taken as given.
std::filesystem::path expand_user_path(const std::string& path);

}  // namespace velnorix::platform
