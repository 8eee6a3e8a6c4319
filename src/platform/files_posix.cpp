#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "base/nul_bytes.h"
#include "base/os_error.h"

namespace velnorix::platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the close's own failure (a delayed write error).
  int close_checked() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Status fail(int err) { return error(os_error_text(err)); }

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd = -1;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The program's files are plain files. Opening anything else could block
// (a FIFO without a writer or reader) or act on a device, so it is refused.
// A folder keeps the system's own "Is a directory".
Status require_regular(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return ok_status();
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  const char* kind = S_ISFIFO(st.st_mode)   ? "a FIFO"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                                            : "no plain file";
  return error(std::string("Not a regular file (it is ") + kind + ")");
}

// Refuses what is there unless it is a plain file; nothing there is fine.
Status require_regular_or_missing(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ok_status();  // the open that follows reports why
  return require_regular(st);
}

// The same check on what was opened, in case the path changed meanwhile.
Status require_regular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  return require_regular(st);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file that a rename must replace: the final target of a symbolic link,
// or the path itself.
std::filesystem::path replacement_target(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
  }
  return path;
}

// Temporary files are named "." + name + ".tmp-" + six characters of
// mkstemp, as long as that is a legal name; a name too long for it gets a
// digest of itself instead, so any legal final name can be written. Both
// forms depend only on the name, so the next save finds what a crash left.
constexpr std::size_t kNameMax = NAME_MAX;
constexpr std::size_t kUniqueLength = 6;

std::string temp_prefix(const std::string& name) {
  std::string plain = "." + name + ".tmp-";
  if (plain.size() + kUniqueLength <= kNameMax) return plain;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same in every build
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(".") + digest + ".tmp-";
}

// A temporary file of `prefix` in `dir`, created 0600 and locked for as long
// as `lock` stays open: the lock tells a save in progress from one a crash
// cut short.
struct TempFile {
  std::string path;
  int fd = -1;
  int lock = -1;
};

Result<TempFile> create_temp(const std::filesystem::path& dir, const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = (dir / (prefix + std::string(kUniqueLength, 'X'))).string();
    // mkstemp creates the file 0600 whatever the umask.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return error(os_error_text(errno));
    // A cleaner of another process may have taken the new file for a stale
    // one in the moment before the lock: then it is unlinked, or about to be.
    struct stat st {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (lock < 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return error(os_error_text(err));
      }
      return TempFile{temp, fd, lock};
    }
    ::close(fd);
  }
  return error(os_error_text(EEXIST));
}

// Removes the temporaries of `prefix` that no save holds any more: what a
// crash or a kill during an earlier save left behind.
void remove_stale_temporaries(const std::filesystem::path& dir, const std::string& prefix) {
  DIR* folder = ::opendir(dir.c_str());
  if (!folder) return;
  const int dfd = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + kUniqueLength || !name.starts_with(prefix)) continue;
    const int fd = ::openat(dfd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(dfd, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(folder);
}

}  // namespace

Status ensure_directory(const std::filesystem::path& dir) {
  if (auto clean = refuse_nul_bytes(dir.native(), "The path"); !clean) return clean;
  std::string partial;
  for (const auto& part : dir) {
    if (part == "/") {
      partial = "/";
      continue;
    }
    if (part.empty()) continue;  // a trailing separator
    if (!partial.empty() && partial.back() != '/') partial += '/';
    partial += part.string();
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
  }
  return ok_status();
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  if (auto clean = refuse_nul_bytes(path.native(), "The path"); !clean) return clean.err();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return error(os_error_text(errno));
  }
  if (auto regular = require_regular(st); !regular) return regular.err();
  // Non-blocking, should the path have become a FIFO since.
  const int raw = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (raw < 0) return error(os_error_text(errno));
  Fd fd(raw);
  if (auto regular = require_regular(fd.get()); !regular) return regular.err();
  std::string content;
  if (st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(os_error_text(errno));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

Status replace_file_atomically(const std::filesystem::path& path, std::string_view content) {
  if (auto clean = refuse_nul_bytes(path.native(), "The path"); !clean) return clean;
  const std::filesystem::path target = replacement_target(path);
  const std::filesystem::path dir = target.parent_path();
  if (auto made = ensure_directory(dir); !made) return made;
  if (auto regular = require_regular_or_missing(target); !regular) return regular;
  // The rename needs only the folder's permission; a file this user may not
  // write (made read-only, say) is refused as a write in place would be.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) return fail(errno);
  // Root may write anything, but a file whose owner took away its own write
  // permission was locked on purpose: refused for root as well.
  if (struct stat st{}; ::stat(target.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) return fail(EACCES);

  const std::string prefix = temp_prefix(target.filename().string());
  auto temp = create_temp(dir, prefix);
  if (!temp) return temp.err();
  Fd fd(temp->fd);
  Fd lock(temp->lock);  // held until the rename is done
  auto abandon = [&](int err) {
    fd.reset();
    ::unlink(temp->path.c_str());
    return fail(err);
  };
  if (!write_all(fd.get(), content)) return abandon(errno);
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (fd.close_checked() != 0) return abandon(errno);
  if (::rename(temp->path.c_str(), target.c_str()) != 0) return abandon(errno);
  lock.reset();
  remove_stale_temporaries(dir, prefix);
  // Make the rename itself durable; the new content is already in place, so
  // a failure here is no reason to report the save as failed.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok_status();
}

Status append_to_file(const std::filesystem::path& path, std::string_view content) {
  if (auto clean = refuse_nul_bytes(path.native(), "The path"); !clean) return clean;
  if (auto regular = require_regular_or_missing(path); !regular) return regular;
  // Non-blocking, so that a FIFO put there since fails the open (no reader)
  // or the check below instead of freezing the caller.
  const int raw = open_retrying(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (raw < 0) return fail(errno);
  Fd fd(raw);
  if (auto regular = require_regular(fd.get()); !regular) return regular;
  if (!write_all(fd.get(), content)) return fail(errno);
  if (fd.close_checked() != 0) return fail(errno);
  return ok_status();
}

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
  if (auto clean = refuse_nul_bytes(path.native(), "The path"); !clean) return clean.err();
  if (auto regular = require_regular_or_missing(path); !regular) return regular.err();
  const int raw = open_retrying(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (raw < 0) return error(os_error_text(errno));
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return error(os_error_text(errno));
  if (auto regular = require_regular(st); !regular) return regular.err();
  return AppendFile(fd.release(), st.st_dev, st.st_ino);
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), inode_(other.inode_) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status AppendFile::append(std::string_view content) {
  if (!write_all(fd_, content)) return fail(errno);
  return ok_status();
}

bool AppendFile::is_at(const std::filesystem::path& path) const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_;
}

}  // namespace velnorix::platform
