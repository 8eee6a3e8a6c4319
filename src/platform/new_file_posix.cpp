/*
 * Owns the descriptor of a newly created file from exclusive creation through writing to closing
 * or removal. A descriptor of -1 means none is held, and a move leaves the source in that state.
 * The device and inode recorded at creation outlive the descriptor, so removal can still check the
 * name after a close.
 */
#include "platform/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/os_error.h"

namespace velnorix::platform {

Result<NewFile> NewFile::create(const std::filesystem::path& path, int* os_error) {
  // O_EXCL refuses anything at the name, links included (dangling ones
  // too); O_NOFOLLOW says the same for the last component on its own.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int why = errno;
    if (os_error) *os_error = why;
    return error(os_error_text(why));
  }
  return NewFile(fd, path);
}

NewFile::NewFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {
  struct stat st {};
  // If this fails, identified_ stays false and discard() closes the file but leaves it on disk.
  if (::fstat(fd_, &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
    identified_ = true;
  }
}

NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      device_(other.device_),
      inode_(other.inode_),
      identified_(std::exchange(other.identified_, false)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed, not removed.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    device_ = other.device_;
    inode_ = other.inode_;
    identified_ = std::exchange(other.identified_, false);
  }
  return *this;
}

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status NewFile::write_all(std::span<const std::byte> bytes) {
  if (fd_ < 0) return error(os_error_text(EBADF));
  while (!bytes.empty()) {
    const auto n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(os_error_text(errno));
    }
    if (n == 0) return error(os_error_text(EIO));
    // A write may take only part: if 4 of 10 bytes went, the next round offers the remaining 6.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return ok_status();
}

Status NewFile::close() {
  if (fd_ < 0) return ok_status();
  // Cleared before the result is known, so neither a second close() nor the destructor closes a
  // reused descriptor number.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR) return error(os_error_text(errno));
  return ok_status();
}

void NewFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!std::exchange(identified_, false)) return;
  // Something else may have been put at the name meanwhile; only our own
  // file goes.
  struct stat there {};
  // lstat looks at a symbolic link itself, so one put at the name does not match.
  if (::lstat(path_.c_str(), &there) == 0 && there.st_dev == device_ && there.st_ino == inode_)
    ::unlink(path_.c_str());
}

}  // namespace velnorix::platform
