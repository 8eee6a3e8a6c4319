// Telnet output through velnorix-headless against `nc -d` reading the same
// loopback server, in the same run: a server process sends each connection
// the same text in 64 KiB writes and closes it; both clients' output goes
// into a pipe this process drains. Rounds alternate between the two, after
// one warm-up of each, and each round's pair gives one ratio of throughput
// and one of CPU time per MiB.
// Then the same flood with a session log on beside it with the log off: with
// the log on, this process appends the output as the page of a logging tab
// does, joined into one append_to_log per 256 KiB, and the transfer ends
// when the last append has been answered; the log must then hold every byte.
// Usage: telnet_throughput_bench [MiB per transfer, default 384] [rounds, default 7]
//                                [MiB per logged transfer, default 128]
//                                [program standing in for the host in the logged
//                                 flood, e.g. bench/peers/log_floor_peer: the floor
//                                 of its shape]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

constexpr std::size_t kWriteSize = 64 * 1024;

// Terminal-like text: words, some multi-byte UTF-8, CR LF line ends.
std::string text_block() {
  static const char* words[] = {"the", "session", "output", "terminal", "naïve", "café", "東京", "request",
                                "42",  "latency", "status:", "ok",      "build", "→",    "error", "0x7f"};
  std::string out;
  std::uint32_t seed = 2024;
  std::size_t line = 0;
  while (out.size() < kWriteSize) {
    seed = seed * 1103515245u + 12345u;
    const std::string w = words[(seed >> 16) % std::size(words)];
    out += w;
    line += w.size();
    if (line > 70) {
      out += "\r\n";
      line = 0;
    } else {
      out += ' ';
    }
  }
  // Whole characters only, so every block is valid UTF-8 on its own.
  out.resize(kWriteSize);
  while ((static_cast<unsigned char>(out.back()) & 0x80) != 0) out.back() = '.';
  return out;
}

// Forks the server; returns its port. Every connection gets `total` bytes.
int start_server(std::size_t total, pid_t& pid) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    die("cannot listen on loopback");
  pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    const std::string block = text_block();
    for (;;) {
      const int conn = ::accept(listener, nullptr, nullptr);
      if (conn < 0) ::_exit(0);
      for (std::size_t sent = 0; sent < total;) {
        const std::size_t want = std::min(block.size(), total - sent);
        const ssize_t n = ::write(conn, block.data(), want);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(conn);
    }
  }
  ::close(listener);
  return ntohs(addr.sin_port);
}

struct Transfer {
  double bytes_per_second = 0;
  double cpu_per_mib = 0;  // seconds of CPU per MiB received
};

Transfer through_nc(int port) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) die("pipe");
  ::fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string port_text = std::to_string(port);
  char nc[] = "nc", d[] = "-d", host[] = "127.0.0.1";
  char* argv[] = {nc, d, host, port_text.data(), nullptr};
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "nc", &actions, nullptr, argv, environ) != 0) die("cannot start nc (netcat-openbsd)");
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::vector<char> buffer(1 << 20);
  std::size_t bytes = 0;
  for (;;) {
    const ssize_t n = ::read(out[0], buffer.data(), buffer.size());
    if (n > 0) {
      bytes += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  const double secs = seconds_since(start);
  ::close(out[0]);
  int status;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const double mib = static_cast<double>(bytes) / (1 << 20);
  return {static_cast<double>(bytes) / secs, cpu / mib};
}

Transfer through_host(Host& host, int port, int round) {
  const std::string id = "t" + std::to_string(round);
  const double cpu_before = cpu_seconds(host.pid());
  const auto start = Clock::now();
  host.send("start_telnet_session",
            "{\"id\":\"" + id + "\",\"host\":\"127.0.0.1\",\"port\":" + std::to_string(port) + "}");
  std::size_t bytes = 0;
  for (;;) {
    std::string_view line = host.next_line();
    std::string_view data;
    std::size_t n;
    if (output_of(line, id, data, n)) bytes += n;
    else if (exit_of(line, id)) break;
  }
  const double secs = seconds_since(start);
  const double cpu = cpu_seconds(host.pid()) - cpu_before;
  host.send("close_telnet_session", "{\"id\":\"" + id + "\"}");
  const double mib = static_cast<double>(bytes) / (1 << 20);
  return {static_cast<double>(bytes) / secs, cpu / mib};
}

// Command lines written to the host from a thread of their own, so this
// thread keeps reading the host's output while the host reads commands:
// neither side can then fill its pipe and wait on the other. Short lines
// gather in one buffer that the thread swaps for its own; a long line (an
// append) is handed over whole, built in a buffer this thread took from the
// writer's spares, so a flood of appends costs this side no copy beyond the
// join and no fresh memory (fresh pages cost tens of microseconds of faults
// each here, and would make this side the figure's limit).
class CommandWriter {
 public:
  explicit CommandWriter(Host& host) : fd_(host.input_fd()), thread_([this] { run(); }) {}
  ~CommandWriter() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  // Queues {"id":N,"cmd":cmd,"args":<the parts joined>} and returns N.
  int send(std::string_view cmd, std::initializer_list<std::string_view> args) {
    int id;
    {
      std::lock_guard lock(mutex_);
      id = ++sent_;
      pending_ += "{\"id\":";
      pending_ += std::to_string(id);
      pending_ += ",\"cmd\":\"";
      pending_ += cmd;
      pending_ += "\",\"args\":";
      for (auto part : args) pending_ += part;
      pending_ += "}\n";
    }
    wake_.notify_one();
    return id;
  }
  // An id for a line built by the caller, and an empty buffer to build it
  // in, for send_line.
  int reserve_id() {
    std::lock_guard lock(mutex_);
    return ++sent_;
  }
  std::string spare() {
    std::lock_guard lock(mutex_);
    if (spares_.empty()) return {};
    std::string s = std::move(spares_.back());
    spares_.pop_back();
    return s;
  }
  // Queues a whole command line built by the caller with a reserved id.
  void send_line(std::string line) {
    {
      std::lock_guard lock(mutex_);
      flush_pending_locked();
      lines_.push_back(std::move(line));
    }
    wake_.notify_one();
  }

 private:
  void flush_pending_locked() {
    if (pending_.empty()) return;
    lines_.push_back(std::move(pending_));
    pending_ = std::string();
  }
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return done_ || !pending_.empty() || !lines_.empty(); });
      flush_pending_locked();
      if (lines_.empty()) return;
      std::string writing = std::move(lines_.front());
      lines_.pop_front();
      lock.unlock();
      for (std::string_view left = writing; !left.empty();) {
        const ssize_t n = ::write(fd_, left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("host input closed");
        left.remove_prefix(static_cast<std::size_t>(n));
      }
      writing.clear();
      lock.lock();
      spares_.push_back(std::move(writing));
    }
  }
  const int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;            // short lines not handed over yet
  std::deque<std::string> lines_;  // to write, in order
  std::vector<std::string> spares_;
  bool done_ = false;
  int sent_ = 0;
  std::thread thread_;
};

// One transfer through the host, its output appended to `log` (when not empty)
// in appends as the page makes them. Commands go through `writer` only.
Transfer logged_through_host(Host& host, CommandWriter& writer, int port, const std::string& id,
                             const std::string& log) {
  const double cpu_before = cpu_seconds(host.pid());
  const auto start = Clock::now();
  writer.send("start_telnet_session",
              {"{\"id\":\"" + id + "\",\"host\":\"127.0.0.1\",\"port\":" + std::to_string(port) + "}"});
  const std::string path_json = quote(log);
  std::size_t bytes = 0;
  std::set<int> waiting;  // appends not answered yet
  // The page joins a tab's log text into one append per 256 KiB (or 100 ms,
  // which a flood never waits for): web/src/terminal/log/logBatcher.ts. The join is
  // made straight into the append's command line.
  constexpr std::size_t kLogBatch = 256 * 1024;
  std::string line;      // the append being joined: head, content still escaped as it came
  std::size_t head = 0;  // where its content starts
  int line_id = 0;
  auto append = [&] {
    if (line.size() == head) return;
    line += "\"}}\n";
    waiting.insert(line_id);
    writer.send_line(std::move(line));
    line.clear();
    head = 0;
  };
  auto join = [&](std::string_view data) {
    if (head == 0) {
      line = writer.spare();
      line_id = writer.reserve_id();
      line += "{\"id\":" + std::to_string(line_id) + ",\"cmd\":\"append_to_log\",\"args\":{\"path\":" + path_json +
              ",\"content\":\"";
      head = line.size();
    }
    line += data;
    if (line.size() - head >= kLogBatch) append();
  };
  bool ended = false;
  while (!ended || !waiting.empty()) {
    std::string_view text = host.next_line();
    std::string_view data;
    std::size_t n;
    if (output_of(text, id, data, n)) {
      bytes += n;
      if (!log.empty()) join(data);
    } else if (exit_of(text, id)) {
      ended = true;
      append();
    } else if (text.starts_with("{\"reply\":")) {
      const int reply = std::atoi(text.data() + 9);
      if (waiting.erase(reply) && text.find("\"ok\":null") == std::string_view::npos)
        die("an append_to_log failed: " + std::string(text));
    }
  }
  const double secs = seconds_since(start);
  const double cpu = cpu_seconds(host.pid()) - cpu_before;
  writer.send("close_telnet_session", {"{\"id\":\"" + id + "\"}"});
  if (!log.empty()) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(log, ec);
    if (ec || size != bytes) die("the log holds " + std::to_string(size) + " bytes of " + std::to_string(bytes));
    std::filesystem::remove(log, ec);
  }
  const double mib = static_cast<double>(bytes) / (1 << 20);
  return {static_cast<double>(bytes) / secs, cpu / mib};
}

// The flood with the log on beside the same flood with it off, rounds
// alternating which goes first.
void log_on_against_off(const std::string& dir, std::size_t mib, int rounds, const std::string& peer) {
  pid_t server;
  const int port = start_server(mib << 20, server);
  Host host({"HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"},
            {peer.empty() ? std::string(VELNORIX_HEADLESS_PATH) : peer});
  CommandWriter writer(host);
  const std::string log = dir + "/logs/flood.log";
  int session = 0;
  auto run = [&](bool on) { return logged_through_host(host, writer, port, "l" + std::to_string(session++), on ? log : ""); };
  run(true);
  run(false);
  std::vector<double> on_rate, off_rate, rate_ratios, cpu_ratios;
  for (int round = 0; round < rounds; ++round) {
    Transfer on, off;
    if (round % 2 == 0) {
      on = run(true);
      off = run(false);
    } else {
      off = run(false);
      on = run(true);
    }
    on_rate.push_back(on.bytes_per_second);
    off_rate.push_back(off.bytes_per_second);
    rate_ratios.push_back(on.bytes_per_second / off.bytes_per_second);
    cpu_ratios.push_back(on.cpu_per_mib / off.cpu_per_mib);
  }
  std::printf("telnet output with a session log%s%s (%zu MiB, joined into appends of 256 KiB as the page does; %d "
              "interleaved rounds after a warm-up, medians; every log held every byte):\n",
              peer.empty() ? "" : " through ", peer.c_str(), mib, rounds);
  std::printf("  log on   %8.1f MiB/s\n  log off  %8.1f MiB/s\n", percentile(on_rate, 0.5) / (1 << 20),
              percentile(off_rate, 0.5) / (1 << 20));
  print_ratios("throughput log on / off", rate_ratios, "target median >= 0.9");
  print_ratios("host CPU per MiB on / off", cpu_ratios, "the appends' own cost");
  ::kill(server, SIGKILL);
  int status;
  ::waitpid(server, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 384;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  pid_t server;
  const int port = start_server(mib << 20, server);

  char pattern[] = "/tmp/velnorix-telnet-bench.XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  Host host({"HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"});

  through_nc(port);
  through_host(host, port, 0);
  std::vector<double> host_rate, nc_rate, host_cpu, nc_cpu, rate_ratios, cpu_ratios;
  for (int round = 1; round <= rounds; ++round) {
    const Transfer n = through_nc(port);
    const Transfer h = through_host(host, port, round);
    host_rate.push_back(h.bytes_per_second);
    nc_rate.push_back(n.bytes_per_second);
    host_cpu.push_back(h.cpu_per_mib);
    nc_cpu.push_back(n.cpu_per_mib);
    rate_ratios.push_back(h.bytes_per_second / n.bytes_per_second);
    cpu_ratios.push_back(n.cpu_per_mib > 0 ? h.cpu_per_mib / n.cpu_per_mib : 0);
  }
  std::printf("telnet output (%zu MiB from a loopback server in 64 KiB writes, %d interleaved rounds after a "
              "warm-up, medians):\n",
              mib, rounds);
  std::printf("  velnorix-headless pty-output %8.1f MiB/s  %6.2f ms CPU per MiB\n",
              percentile(host_rate, 0.5) / (1 << 20), percentile(host_cpu, 0.5) * 1e3);
  std::printf("  nc -d                        %8.1f MiB/s  %6.2f ms CPU per MiB\n",
              percentile(nc_rate, 0.5) / (1 << 20), percentile(nc_cpu, 0.5) * 1e3);
  print_ratios("throughput host / nc", rate_ratios, "target median >= 0.8");
  print_ratios("CPU per MiB host / nc", cpu_ratios, "target median <= 3");

  ::kill(server, SIGKILL);
  int status;
  ::waitpid(server, &status, 0);

  const std::size_t log_mib = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 128;
  if (log_mib > 0) log_on_against_off(dir, log_mib, rounds, argc > 4 ? argv[4] : "");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
