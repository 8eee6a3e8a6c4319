// Local shell sessions through velnorix-headless, each figure beside a peer
// measured in the same run:
//   (a) output throughput of `cat` of 256 MiB of text, as pty-output bytes per
//       second, against the same command read straight from a pseudo-terminal
//       by a minimal reader (the kernel's limit);
//   (b) keystroke round trip, write_pty_input of one character to its echo,
//       p50 and p99 over 2,000 keystrokes, against the same echo read
//       straight from a pseudo-terminal;
//   (c) back-end memory per session with 100 sessions open, beside the
//       memory of one of the shells themselves.
// Usage: local_pty_bench [MiB of text, default 256] [rounds, default 7]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "local_pty_bench: %s\n", what.c_str());
  std::exit(1);
}

// The host, spoken to in its line protocol from this one thread.
class Host {
 public:
  explicit Host(const std::vector<std::string>& extra_env) {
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
    std::string path = VELNORIX_HEADLESS_PATH;
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) die("cannot start " + path);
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
      if (const void* nl = std::memchr(buffer_.data() + start_, '\n', buffer_.size() - start_)) {
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data());
        std::string_view line(buffer_.data() + start_, end - start_);
        start_ = end + 1;
        return line;
      }
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(start_));
      start_ = 0;
      const std::size_t have = buffer_.size();
      buffer_.resize(have + (1 << 20));
      ssize_t n;
      do {
        n = ::read(out_, buffer_.data() + have, 1 << 20);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) die("host output ended");
      buffer_.resize(have + static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int next_id_ = 1;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
};

// A pty-output line of session `id`: its data as written (still escaped) and
// the number of bytes it stands for. Kept cheap, so this side never limits
// the figure it measures.
bool output_of(std::string_view line, std::string_view id, std::string_view& data, std::size_t& bytes) {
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

std::string quote(std::string_view s) {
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

std::size_t write_text_file(const fs::path& path, std::size_t bytes) {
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

// The kernel's limit: a shell command's output read straight from the master.
double raw_throughput(const std::string& command, std::size_t& bytes) {
  int master;
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 80;
  const auto start = Clock::now();
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) die("forkpty");
  if (pid == 0) {
    ::execl("/bin/sh", "/bin/sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::vector<char> buffer(1 << 16);
  bytes = 0;
  for (;;) {
    ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n > 0) {
      bytes += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO: the command is done
  }
  const double secs = seconds_since(start);
  ::close(master);
  int status;
  ::waitpid(pid, &status, 0);
  return static_cast<double>(bytes) / secs;
}

double host_throughput(Host& host, const std::string& id, const std::string& file, std::size_t expected) {
  // The marker is typed with quotes so the echo of the line never matches it.
  host.send("write_pty_input", "{\"id\":\"" + id + "\",\"data\":" + quote("cat " + file + "; echo DONE''MARK\n") + "}");
  const auto start = Clock::now();
  std::size_t bytes = 0;
  std::string tail;
  for (;;) {
    std::string_view line = host.next_line();
    std::string_view data;
    std::size_t n;
    if (!output_of(line, id, data, n)) continue;
    bytes += n;
    tail += data.substr(data.size() > 64 ? data.size() - 64 : 0);
    if (bytes >= expected && tail.find("DONEMARK") != std::string::npos) break;
    if (tail.size() > 128) tail.erase(0, tail.size() - 64);
  }
  return static_cast<double>(bytes) / seconds_since(start);
}

void wait_output(Host& host, const std::string& id, std::string_view needle) {
  std::string seen;
  for (;;) {
    std::string_view data;
    std::size_t n;
    if (!output_of(host.next_line(), id, data, n)) continue;
    seen += data;
    if (seen.find(needle) != std::string::npos) return;
  }
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::vector<double> host_keystrokes(Host& host, const std::string& id, int count) {
  std::vector<double> us;
  for (int i = 0; i < count; ++i) {
    const auto t = Clock::now();
    host.send("write_pty_input", "{\"id\":\"" + id + "\",\"data\":\"a\"}");
    wait_output(host, id, "a");
    us.push_back(seconds_since(t) * 1e6);
  }
  return us;
}

std::vector<double> raw_keystrokes(int count) {
  int master;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) die("forkpty");
  if (pid == 0) {
    ::execl("/bin/sh", "/bin/sh", "-c", "exec sleep 600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::vector<double> us;
  char c;
  for (int i = 0; i < count; ++i) {
    const auto t = Clock::now();
    if (::write(master, "a", 1) != 1) die("write");
    pollfd p{master, POLLIN, 0};
    ::poll(&p, 1, 1000);
    if (::read(master, &c, 1) != 1) die("read");
    us.push_back(seconds_since(t) * 1e6);
  }
  ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
  ::close(master);
  return us;
}

long status_kib(int pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 256;
  // Other load on the machine moves single figures a lot: the two sides are
  // measured in turns, and the ratio of each pair, taken close together,
  // is what counts.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  char pattern[] = "/tmp/velnorix-pty-bench.XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const fs::path home = dir / "home";
  fs::create_directories(home);
  const std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                        "SHELL=/bin/sh", "ENV=", "PS1=$ "};

  // (a) throughput
  const fs::path text = dir / "text.txt";
  const std::size_t lines = write_text_file(text, mib << 20);
  const std::size_t size = fs::file_size(text);
  const std::size_t expected = size + lines;  // the terminal turns each \n into \r\n
  {
    Host host(env);
    host.send("start_pty", R"({"cols":120,"rows":40,"id":"b"})");
    wait_output(host, "b", "$ ");
    std::vector<double> through_host, through_raw, ratios;
    std::size_t raw_bytes = 0;
    for (int round = 0; round < rounds; ++round) {
      through_raw.push_back(raw_throughput("cat " + text.string(), raw_bytes));
      through_host.push_back(host_throughput(host, "b", text.string(), expected));
      ratios.push_back(through_host.back() / through_raw.back());
    }
    std::printf("throughput (cat of %zu MiB, %d interleaved rounds, medians):\n", mib, rounds);
    std::printf("  velnorix-headless pty-output  %8.1f MiB/s\n", percentile(through_host, 0.5) / (1 << 20));
    std::printf("  raw pseudo-terminal reader    %8.1f MiB/s  (%zu bytes)\n", percentile(through_raw, 0.5) / (1 << 20),
                raw_bytes);
    std::printf("  ratio                         %8.2f  (median of the rounds' ratios; target >= 0.70)\n",
                percentile(ratios, 0.5));
  }

  // (b) keystroke round trip
  {
    Host host(env);
    host.send("start_pty", R"({"cols":4000,"rows":40,"id":"k"})");
    wait_output(host, "k", "$ ");
    host_keystrokes(host, "k", 50);  // warm-up
    const auto through_host = host_keystrokes(host, "k", 2000);
    const auto raw = raw_keystrokes(2000);
    std::printf("keystroke round trip (2000 keystrokes):\n");
    std::printf("  velnorix-headless  p50 %7.1f us  p99 %7.1f us  (target p99 < 2000 us)\n",
                percentile(through_host, 0.50), percentile(through_host, 0.99));
    std::printf("  raw pseudo-terminal p50 %7.1f us  p99 %7.1f us\n", percentile(raw, 0.50), percentile(raw, 0.99));
    std::printf("  ratio p50 %.2f  p99 %.2f\n", percentile(through_host, 0.50) / percentile(raw, 0.50),
                percentile(through_host, 0.99) / percentile(raw, 0.99));
  }

  // (c) memory per session
  {
    constexpr int kSessions = 100;
    Host host(env);
    host.send("start_pty", R"({"cols":80,"rows":24,"id":"warm"})");
    wait_output(host, "warm", "$ ");
    host.send("close_pty", R"({"id":"warm"})");
    ::usleep(200000);
    const long before = status_kib(host.pid(), "VmRSS:");
    for (int i = 0; i < kSessions; ++i) {
      // Built in steps: GCC 12 warns wrongly about "literal" + std::to_string().
      std::string id = "m";
      id += std::to_string(i);
      host.send("start_pty", "{\"cols\":80,\"rows\":24,\"id\":\"" + id + "\"}");
      wait_output(host, id, "$ ");
    }
    const long after = status_kib(host.pid(), "VmRSS:");
    const long threads = status_kib(host.pid(), "Threads:");
    // One of the shells, for scale: what each session costs outside the back end.
    long shell_rss = -1;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string pid, comm, state, ppid;
      stat >> pid >> comm >> state >> ppid;
      if (std::atoi(ppid.c_str()) == host.pid()) {
        shell_rss = status_kib(std::atoi(pid.c_str()), "VmRSS:");
        break;
      }
    }
    const double per_session = static_cast<double>(after - before) / kSessions;
    std::printf("memory with %d sessions open:\n", kSessions);
    std::printf("  back end RSS %ld KiB -> %ld KiB, %ld threads\n", before, after, threads);
    std::printf("  per session  %8.1f KiB\n", per_session);
    std::printf("  one shell    %8ld KiB  (ratio back end / shell %.2f)\n", shell_rss,
                shell_rss > 0 ? per_session / static_cast<double>(shell_rss) : 0.0);
    for (int i = 0; i < kSessions; ++i) {
      std::string args = "{\"id\":\"m";
      args += std::to_string(i) + "\"}";
      host.send("close_pty", args);
    }
  }

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
