#pragma once
// A local file that this program creates and fills (a download): it is made
// only where nothing exists, so no file is ever emptied or replaced and no
// symbolic link is followed to somewhere else.
#include <filesystem>
#include <span>

#include "base/result.h"

namespace velnorix::platform {

class NewFile {
 public:
  // Creates `path` for writing. Fails with the system's text when anything
  // (a file, a folder, a link, also a dangling one) is there; the system's
  // error number goes to `os_error` when given, so a caller can tell a
  // taken name from other failures.
  static Result<NewFile> create(const std::filesystem::path& path, int* os_error = nullptr);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  // Closes the file if still open; the file stays.
  ~NewFile();

  Status write_all(std::span<const std::byte> bytes);
  // Closes and reports what the close reports.
  Status close();
  // Closes (if still open) and removes the file, as long as its name still
  // leads to the file this object created.
  void discard();

 private:
  NewFile(int fd, std::filesystem::path path);
  int fd_ = -1;
  std::filesystem::path path_;
  // Which file the name led to when it was made (device and inode).
  unsigned long long device_ = 0, inode_ = 0;
  bool identified_ = false;
};

}  // namespace velnorix::platform
