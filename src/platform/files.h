#pragma once
// Reading and crash-safe writing of the user's files: settings, bookmarks,
// page storage and session logs. Every path holding a NUL byte is refused,
// and so is anything at a path that is not a plain file (a FIFO, a socket, a
// device): none of these calls ever waits on another program.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velnorix::platform {

// Creates the folder and its missing parents, each 0700 (they hold the
// user's data); folders that exist are left as they are.
Status ensure_directory(const std::filesystem::path& dir);

// The whole content of a file, or nullopt when there is no such file (or no
// such parent folder). Every other failure is an error text, so a caller can
// never take an unreadable file for a missing one.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Replaces the file's whole content: a temporary file in the same folder,
// created 0600, written, flushed to disk and renamed over the old one, so a
// crash or a full disk leaves either the old or the new content, never a
// mix. The folder is created 0700 when missing. A symbolic link is followed
// and its target replaced, so a linked file stays linked. Temporary files
// left by an earlier save of the same file that never finished (a crash)
// are removed once the new content is in place. A file that exists but that
// this user may not write is left as it is, with the system's error.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view content);

// Appends to the file, creating it 0600 when missing.
Status append_to_file(const std::filesystem::path& path, std::string_view content);

// A file held open for appending, for a caller that appends to the same file
// many times. Opened as append_to_file opens it; every append goes to the
// system at once (nothing waits in this process), so what an append has
// answered survives the process, however it ends.
class AppendFile {
 public:
  static Result<AppendFile> open(const std::filesystem::path& path);
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  Status append(std::string_view content);
  // Whether `path` still names the file held open: false once it has been
  // removed, renamed or replaced, so that appending through the path again
  // would reach another file (or make a new one).
  bool is_at(const std::filesystem::path& path) const;

 private:
  AppendFile(int fd, unsigned long long device, unsigned long long inode) : fd_(fd), device_(device), inode_(inode) {}
  int fd_ = -1;
  unsigned long long device_ = 0;
  unsigned long long inode_ = 0;
};

}  // namespace velnorix::platform
