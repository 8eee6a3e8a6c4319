#include "logs/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "base/utf8_decoder.h"
#include "logs/log_files.h"

namespace velnorix::logs {
namespace {

namespace fs = std::filesystem;

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Creates `dir` and its missing ancestors. Folders made here hold session
// output, so they are the user's alone; existing ones are left as they are.
Status create_folders(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (part == "/" || part == "." || part == "..") continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return error(os_error_text(errno));
  }
  return ok_status();
}

Status write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

// Replaces `target` with `content` through a temporary file in the same
// folder and a rename, so the file is never seen half-written.
Status replace_file(const fs::path& target, std::string_view content) {
  static std::atomic<unsigned> counter{0};
  const fs::path temp = target.parent_path() / (".velnorix-log-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(counter.fetch_add(1)) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return error(os_error_text(errno));
  Status written = write_fully(fd, content);
  if (written && ::fsync(fd) != 0) written = error(os_error_text(errno));
  if (::close(fd) != 0 && written) written = error(os_error_text(errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = error(os_error_text(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

std::string display_path(const fs::path& path) {
  Utf8StreamDecoder decoder;
  return decoder.decode(path.native()) + decoder.finish();
}

std::uint64_t seconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

Answer save_terminal_log(const std::string& content, const std::string& tab_name) {
  const fs::path folder = home_dir() / "Velnorix" / "logs";
  if (auto made = create_folders(folder); !made) return made.err();
  const fs::path target = folder / log_file_name(seconds_since_epoch(), tab_name);
  if (auto written = replace_file(target, content); !written) return written.err();
  return json::json_string(display_path(target));
}

Answer append_to_log(const std::string& path, const std::string& content) {
  const fs::path target = expand_user_path(path);
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    if (auto made = create_folders(parent); !made) return made.err();
  }
  const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return error(os_error_text(errno));
  Status written = write_fully(fd, content);
  if (::close(fd) != 0 && written) written = error(os_error_text(errno));
  if (!written) return written.err();
  return json::json_null();
}

}  // namespace velnorix::logs
