#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

 private:
  int fd_;
};

Status fail(int err) { return error(os_error_text(err)); }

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

}  // namespace

Status ensure_directory(const std::filesystem::path& dir) {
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
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return error(os_error_text(errno));
  }
  int raw = -1;
  do raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (raw < 0 && errno == EINTR);
  if (raw < 0) return error(os_error_text(errno));
  Fd fd(raw);
  std::string content;
  if (S_ISREG(st.st_mode) && st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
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
  const std::filesystem::path target = replacement_target(path);
  const std::filesystem::path dir = target.parent_path();
  if (auto made = ensure_directory(dir); !made) return made;

  std::string temp = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  // mkstemp creates the file 0600 whatever the umask.
  const int raw = ::mkostemp(name.data(), O_CLOEXEC);
  if (raw < 0) return fail(errno);
  temp.assign(name.data());
  Fd fd(raw);
  auto abandon = [&](int err) {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(err);
  };
  if (!write_all(fd.get(), content)) return abandon(errno);
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (fd.close_checked() != 0) return abandon(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);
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
  int raw = -1;
  do raw = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail(errno);
  Fd fd(raw);
  if (!write_all(fd.get(), content)) return fail(errno);
  if (fd.close_checked() != 0) return fail(errno);
  return ok_status();
}

}  // namespace velnorix::platform
