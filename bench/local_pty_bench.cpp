// Local shell sessions through velnorix-headless, each figure beside a peer
// measured in the same run:
//   (a) output throughput of `cat` of 256 MiB of text, as pty-output bytes per
//       second, against the same command read straight from a pseudo-terminal
//       by a minimal reader (the kernel's limit);
//   (b) keystroke round trip, write_pty_input of one character to its echo
//       by `cat` on a raw terminal, p50 and p99, against the same command on
//       a pseudo-terminal of the benchmark's own and through a minimal relay
//       of the host's shape (line_relay.h), the three taking turns keystroke
//       by keystroke;
//   (c) back-end memory per session with 100 sessions open, beside the
//       memory of one of the shells themselves.
// Usage: local_pty_bench [MiB of text, default 256] [rounds, default 7]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "line_relay.h"

namespace {

namespace fs = std::filesystem;
using namespace bench;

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

// The command both sides type into: no echo of the terminal's own, so
// every byte that comes back went through the program.
constexpr const char* kEchoCommand = "stty raw -echo; echo REA''DY; exec cat";

// The round trip of one keystroke through the host, in microseconds.
double host_keystroke(Host& host, const std::string& id) {
  const auto t = Clock::now();
  host.send("write_pty_input", "{\"id\":\"" + id + "\",\"data\":\"a\"}");
  wait_output(host, id, "a");
  return seconds_since(t) * 1e6;
}

// The same command on a pseudo-terminal of this process: the round trip
// without anything in between.
class RawEcho {
 public:
  RawEcho() {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0) die("forkpty");
    if (pid_ == 0) {
      ::execl("/bin/sh", "/bin/sh", "-c", kEchoCommand, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::string seen;
    char buffer[256];
    while (seen.find("READY") == std::string::npos) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) die("raw echo shell ended");
      seen.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ~RawEcho() {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
    ::close(master_);
  }
  double keystroke() {
    char c;
    const auto t = Clock::now();
    if (::write(master_, "a", 1) != 1) die("write");
    pollfd p{master_, POLLIN, 0};
    ::poll(&p, 1, -1);
    if (::read(master_, &c, 1) != 1) die("read");
    return seconds_since(t) * 1e6;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
};

long status_kib(int pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--relay") == 0) return run_line_relay();
  // This program again, as the relay peer of (b).
  const std::string self_path = fs::read_symlink("/proc/self/exe").string();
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
    // One warm-up of each side first: page cache, allocator, CPU frequency.
    raw_throughput("cat " + text.string(), raw_bytes);
    host_throughput(host, "b", text.string(), expected);
    for (int round = 0; round < rounds; ++round) {
      through_raw.push_back(raw_throughput("cat " + text.string(), raw_bytes));
      through_host.push_back(host_throughput(host, "b", text.string(), expected));
      ratios.push_back(through_host.back() / through_raw.back());
    }
    std::printf("throughput (cat of %zu MiB, %d interleaved rounds after a warm-up, medians):\n", mib, rounds);
    std::printf("  velnorix-headless pty-output  %8.1f MiB/s\n", percentile(through_host, 0.5) / (1 << 20));
    std::printf("  raw pseudo-terminal reader    %8.1f MiB/s  (%zu bytes)\n", percentile(through_raw, 0.5) / (1 << 20),
                raw_bytes);
    print_ratios("ratio host / raw", ratios, "target median >= 0.70");
  }

  // (b) keystroke round trip: the host, the bare terminal and the relay
  // take turns keystroke by keystroke, so each round's figures come from the
  // same moments of the machine, in an order that changes every time.
  {
    constexpr int kPerRound = 200;
    constexpr int kSides = 3;  // host, bare terminal, relay
    // Every order in turn: each side follows each other side equally often.
    constexpr int kOrders[][kSides] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    Host host(env);
    Host relay(env, {self_path, "--relay"});
    for (Host* h : {&host, &relay}) {
      h->send("start_pty", R"({"cols":4000,"rows":40,"id":"k"})");
      wait_output(*h, "k", "$ ");
      h->send("write_pty_input", "{\"id\":\"k\",\"data\":" + quote(std::string(kEchoCommand) + "\n") + "}");
      wait_output(*h, "k", "READY");
    }
    RawEcho raw;
    auto keystroke = [&](int side) {
      return side == 0 ? host_keystroke(host, "k") : side == 1 ? raw.keystroke() : host_keystroke(relay, "k");
    };
    for (int i = 0; i < kPerRound * kSides; ++i) keystroke(i % kSides);  // warm-up
    std::vector<double> all[kSides];
    std::vector<double> p50_ratios, p99_ratios, relay_ratios, own_ratios;
    const int key_rounds = std::max(rounds, 10);
    for (int round = 0; round < key_rounds; ++round) {
      std::vector<double> us[kSides];
      for (int i = 0; i < kPerRound; ++i)
        for (int side : kOrders[i % std::size(kOrders)]) us[side].push_back(keystroke(side));
      const double p50[] = {percentile(us[0], 0.50), percentile(us[1], 0.50), percentile(us[2], 0.50)};
      p50_ratios.push_back(p50[0] / p50[1]);
      p99_ratios.push_back(percentile(us[0], 0.99) / percentile(us[1], 0.99));
      relay_ratios.push_back(p50[2] / p50[1]);
      own_ratios.push_back(p50[0] / p50[2]);
      for (int k = 0; k < kSides; ++k) all[k].insert(all[k].end(), us[k].begin(), us[k].end());
    }
    std::printf("keystroke round trip (\"%s\", %d rounds of %d keystrokes per side in turns, after a warm-up):\n",
                kEchoCommand, key_rounds, kPerRound);
    const char* names[] = {"velnorix-headless", "raw pseudo-terminal", "minimal relay"};
    for (int k = 0; k < kSides; ++k)
      std::printf("  %-19s p50 %7.1f us  p99 %7.1f us\n", names[k], percentile(all[k], 0.50),
                  percentile(all[k], 0.99));
    print_ratios("ratio p50 host / raw", p50_ratios, "target median <= 2");
    print_ratios("ratio p99 host / raw", p99_ratios, "target median <= 3");
    print_ratios("ratio p50 relay / raw", relay_ratios, "the two pipes' share");
    print_ratios("ratio p50 host / relay", own_ratios, "the host's own share");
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
