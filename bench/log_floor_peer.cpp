// The floor of the logged Telnet flood: the least a host of velnorix-headless's
// shape does for it, spoken to by telnet_throughput_bench in place of the
// host. A thread per session reads the socket and writes each read as one
// pty-output line (escaped by the program's own writer); the main thread
// reads command lines from standard input in 1 MiB pieces and parses each
// with the program's own reader; one writer thread appends each log chunk to
// its file (held open) and answers once the write is done, with at most 16
// waiting. No Telnet decoding, no character decoding, no command table.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace {

std::mutex out_mutex;

void write_out(std::string_view lines) {
  std::lock_guard lock(out_mutex);
  while (!lines.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, lines.data(), lines.size());
    if (n <= 0) return;
    lines.remove_prefix(static_cast<std::size_t>(n));
  }
}

void reply(std::string_view id_json) { write_out("{\"reply\":" + std::string(id_json) + ",\"ok\":null}\n"); }

void read_session(std::string id, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::vector<char> buffer(64 * 1024 + 4);
    std::string line;
    std::size_t kept = 0;  // the start of a character cut by the last read
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data() + kept, buffer.size() - 4 - kept, 0);
      if (n <= 0) break;
      const std::size_t have = kept + static_cast<std::size_t>(n);
      // A read may end inside a character (the text itself is valid UTF-8):
      // that character's bytes wait for the next read.
      std::size_t whole = have;
      for (std::size_t back = 1; back <= 3 && back <= have; ++back) {
        const auto b = static_cast<unsigned char>(buffer[have - back]);
        if ((b & 0xC0) == 0x80) continue;
        const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (length > back) whole = have - back;
        break;
      }
      line.clear();
      line += "{\"event\":\"pty-output\",\"payload\":{\"id\":";
      velnorix::json::append_quoted(line, id);
      line += ",\"data\":";
      velnorix::json::append_quoted(line, std::string_view(buffer.data(), whole));
      line += "}}\n";
      write_out(line);
      kept = have - whole;
      std::memmove(buffer.data(), buffer.data() + whole, kept);
    }
  }
  ::close(fd);
  std::string exit_line = "{\"event\":\"pty-exit\",\"payload\":{\"id\":";
  velnorix::json::append_quoted(exit_line, id);
  exit_line += ",\"message\":null}}\n";
  write_out(exit_line);
}

struct Append {
  std::string id_json, path, content;
};

class LogWriter {
 public:
  LogWriter() : thread_([this] { run(); }) {}
  void push(Append a) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < 16; });
    queue_.push_back(std::move(a));
    wake_.notify_one();
  }

 private:
  void run() {
    std::map<std::string, int> files;
    for (;;) {
      Append a;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        a = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
      }
      int& fd = files[a.path];
      // A log removed since is made afresh, as the host does.
      struct stat named {}, held {};
      if (fd > 0 && (::stat(a.path.c_str(), &named) != 0 || ::fstat(fd, &held) != 0 || named.st_ino != held.st_ino)) {
        ::close(fd);
        fd = 0;
      }
      if (fd == 0) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(a.path).parent_path(), ec);
        fd = ::open(a.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      }
      for (std::string_view left = a.content; !left.empty();) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        if (n <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(n));
      }
      reply(a.id_json);
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_, room_;
  std::deque<Append> queue_;
  std::thread thread_;
};

}  // namespace

int main() {
  LogWriter logs;
  (void)::fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
  std::vector<char> buffer;
  std::size_t end = 0, scanned = 0;
  for (;;) {
    if (buffer.size() - end < (1u << 20)) buffer.resize(end + (1u << 20));
    const ssize_t n = ::read(STDIN_FILENO, buffer.data() + end, buffer.size() - end);
    if (n <= 0) break;
    end += static_cast<std::size_t>(n);
    std::size_t start = 0;
    while (const void* nl = std::memchr(buffer.data() + scanned, '\n', end - scanned)) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer.data());
      auto parsed = velnorix::json::parse(std::string_view(buffer.data() + start, at - start));
      start = scanned = at + 1;
      if (!parsed) continue;
      velnorix::json::Value request = std::move(parsed).value();
      const std::string id_json = std::to_string(request.find("id")->as_uint());
      const std::string& cmd = request.find("cmd")->as_string();
      auto& args = request.as_object().find("args")->second;
      if (cmd == "append_to_log") {
        logs.push(Append{id_json, args.find("path")->as_string(), std::move(args.as_object().find("content")->second.as_string())});
      } else if (cmd == "start_telnet_session") {
        std::thread(read_session, args.find("id")->as_string(), static_cast<int>(args.find("port")->as_uint())).detach();
        reply(id_json);
      } else {
        reply(id_json);
      }
    }
    if (start > 0) std::memmove(buffer.data(), buffer.data() + start, end - start);
    end -= start;
    scanned = end;
  }
  // The bench waits for every answer before it closes the input.
  ::_exit(0);
}
