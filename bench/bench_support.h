#pragma once
// What the benchmarks that drive velnorix-headless share: the host spoken to
// in its line protocol, cheap parsing of its output lines, and the spread of
// paired ratios that every comparison prints.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

// Writes about `bytes` of typical terminal text (words, some of them
// multi-byte, in lines of 60 to 100 bytes) and returns its line count.
inline std::size_t write_text_file(const std::filesystem::path& path, std::size_t bytes) {
  static const char* words[] = {"the",    "session", "output",  "terminal", "naïve",  "café",   "東京",
                                "request", "42",      "latency", "Überblick", "window", "→",      "status:",
                                "ok",     "build",   "error",   "line",     "résumé", "packet", "0x7f"};
  std::string text;
  text.reserve(bytes + 256);
  std::uint32_t seed = 12345;
  std::size_t line_len = 0, lines = 0;
  while (text.size() < bytes) {
    seed = seed * 1103515245u + 12345u;
    const char* w = words[(seed >> 16) % std::size(words)];
    text += w;
    line_len += std::strlen(w);
    if (line_len > 60 + (seed >> 8) % 40) {
      text += '\n';
      line_len = 0;
      ++lines;
    } else {
      text += ' ';
    }
  }
  text += '\n';
  ++lines;
  std::ofstream(path, std::ios::binary) << text;
  return lines;
}

inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// The host, spoken to in its line protocol from this one thread. Another
// program that speaks the same protocol can stand in for it as a peer.
class Host {
 public:
  explicit Host(const std::vector<std::string>& extra_env, std::vector<std::string> argv = {VELNORIX_HEADLESS_PATH}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) die("pipe");
    // Room for bursts, so the moments this process is not scheduled do not
    // stall the host's writes and show up as the back end's slowness.
    ::fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
    // Ours, with `extra_env` replacing variables of the same name.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      merged[entry.substr(0, entry.find('='))] = entry;
    }
    for (const auto& e : extra_env) merged[e.substr(0, e.find('='))] = e;
    std::vector<std::string> env_strings;
    for (auto& [name, entry] : merged) env_strings.push_back(entry);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv_pointers;
    for (auto& a : argv) argv_pointers.push_back(a.data());
    argv_pointers.push_back(nullptr);
    const std::string& path = argv.front();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv_pointers.data(), envp.data()) != 0) die("cannot start " + path);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Host() {
    ::close(in_);
    int status = 0;
    // The host closes its sessions and exits at the end of its input.
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(50000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    ::close(out_);
  }
  int pid() const { return pid_; }
  // Where command lines go, for a caller that writes them itself.
  int input_fd() const { return in_; }

  void send(const std::string& cmd, const std::string& args) {
    std::string line = "{\"id\":" + std::to_string(next_id_++) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}\n";
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(in_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) die("host input closed");
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // The next whole line the host wrote, without its line feed.
  std::string_view next_line() {
    for (;;) {
      if (const void* nl = std::memchr(buffer_.data() + scanned_, '\n', end_ - scanned_)) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data());
        std::string_view line(buffer_.data() + start_, at - start_);
        start_ = scanned_ = at + 1;
        return line;
      }
      scanned_ = end_;
      // Move the partial line to the front and read behind it. The buffer
      // keeps its size, so no read pays for clearing memory it then fills.
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      scanned_ -= start_;
      start_ = 0;
      if (buffer_.size() - end_ < kReadSize) buffer_.resize(end_ + kReadSize);
      ssize_t n;
      do {
        n = ::read(out_, buffer_.data() + end_, buffer_.size() - end_);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) die("host output ended");
      end_ += static_cast<std::size_t>(n);
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int next_id_ = 1;
  static constexpr std::size_t kReadSize = 1 << 20;
  std::vector<char> buffer_ = std::vector<char>(kReadSize);
  std::size_t start_ = 0;    // where the next line begins
  std::size_t scanned_ = 0;  // no line feed before this
  std::size_t end_ = 0;      // bytes read so far
};

// A pty-output line of session `id`: its data as written (still escaped) and
// the number of bytes it stands for. Kept cheap, so this side never limits
// the figure it measures.
inline bool output_of(std::string_view line, std::string_view id, std::string_view& data, std::size_t& bytes) {
  static constexpr std::string_view kHead = "{\"event\":\"pty-output\",\"payload\":{\"id\":\"";
  static constexpr std::string_view kData = "\",\"data\":\"";
  if (!line.starts_with(kHead)) return false;
  line.remove_prefix(kHead.size());
  if (!line.starts_with(id) || line.substr(id.size()).substr(0, kData.size()) != kData) return false;
  line.remove_prefix(id.size() + kData.size());
  // The data ends at the last quote before the closing braces "}}".
  data = line.substr(0, line.size() >= 3 ? line.size() - 3 : 0);
  std::size_t escaped = 0;  // bytes taken by escapes beyond the one each stands for
  for (const char* p = data.data(); (p = static_cast<const char*>(
                                         std::memchr(p, '\\', static_cast<std::size_t>(data.data() + data.size() - p))));) {
    // The writer escapes single bytes only: \n, \", \\ and \u00XX for control bytes.
    const std::size_t extra = p[1] == 'u' ? 5 : 1;
    escaped += extra;
    p += 1 + extra;
    if (p >= data.data() + data.size()) break;
  }
  bytes = data.size() - escaped;
  return true;
}

// A pty-exit line of session `id`.
inline bool exit_of(std::string_view line, std::string_view id) {
  static constexpr std::string_view kHead = "{\"event\":\"pty-exit\",\"payload\":{\"id\":\"";
  return line.starts_with(kHead) && line.substr(kHead.size()).starts_with(id) &&
         line.substr(kHead.size() + id.size()).starts_with("\",");
}

// Waits for `needle` in the output of session `id`.
inline void wait_output(Host& host, std::string_view id, std::string_view needle) {
  std::string seen;
  for (;;) {
    std::string_view data;
    std::size_t n;
    if (!output_of(host.next_line(), id, data, n)) continue;
    seen += data;
    if (seen.find(needle) != std::string::npos) return;
  }
}

// A JSON string of `s` (quotes, backslashes and line feeds escaped).
inline std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// "min … median … max" of the rounds' paired ratios: the figure a
// comparison stands on, with the spread that says how far to trust it.
inline void print_ratios(const char* label, const std::vector<double>& ratios, const char* target) {
  std::printf("  %-28s min %6.2f  median %6.2f  max %6.2f  (%zu paired rounds; %s)\n", label,
              *std::min_element(ratios.begin(), ratios.end()), percentile(ratios, 0.5),
              *std::max_element(ratios.begin(), ratios.end()), ratios.size(), target);
}

// User plus system CPU time a running process has used so far.
inline double cpu_seconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold blanks.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::size_t pos = close + 2;
  while (pos < text.size() && fields.size() < 15) {
    const std::size_t next = text.find(' ', pos);
    fields.push_back(text.substr(pos, next - pos));
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  if (fields.size() < 13) return 0;
  // utime and stime are the 14th and 15th fields of the whole line.
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / ticks;
}

}  // namespace bench
