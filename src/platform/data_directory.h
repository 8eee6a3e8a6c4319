#pragma once
// The per-user folder that holds settings.json, connections.json and the web
// view's storage: $XDG_CONFIG_HOME (else ~/.config) joined with the
// application identifier. It may not exist yet; writers create it 0700.
// Also the reading and the crash-safe rewriting of the files kept in it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velnorix::platform {

inline constexpr std::string_view kAppIdentifier = "com.brindlex.velnorix";

// Fails with "unknown path" when neither XDG_CONFIG_HOME nor a home folder is known.
Result<std::filesystem::path> data_directory();
// Creates the folder (and its parents) with mode 0700 when missing.
Status ensure_data_directory(const std::filesystem::path& dir);

// The system's message for `err`, then " (os error N)".
std::string os_error_text(int err);

// The whole content of a file, or nullopt when there is no such file (or no
// such parent folder). Every other failure is an error text, so a caller can
// never take an unreadable file for a missing one.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Replaces the file's whole content: a temporary file in the same folder,
// created 0600, written, flushed to disk and renamed over the old one, so a
// crash or a full disk leaves either the old or the new content, never a
// mix. The folder is created 0700 when missing. A symbolic link is followed
// and its target replaced, so a linked file stays linked.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace velnorix::platform
