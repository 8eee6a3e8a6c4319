#pragma once
// The per-user folder that holds settings.json, connections.json and the web
// view's storage: $XDG_CONFIG_HOME (else ~/.config) joined with the
// application identifier. It may not exist yet; writers create it 0700.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"

namespace velnorix::platform {

inline constexpr std::string_view kAppIdentifier = "com.brindlex.velnorix";

// Fails with "unknown path" when neither XDG_CONFIG_HOME nor a home folder is known.
Result<std::filesystem::path> data_directory();
// Creates the data folder (and its parents) 0700 when missing.
inline Status ensure_data_directory(const std::filesystem::path& dir) { return ensure_directory(dir); }

}  // namespace velnorix::platform
