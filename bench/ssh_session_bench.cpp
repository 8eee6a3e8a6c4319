// SSH terminal sessions through velnorix-headless against a private OpenSSH
// server on loopback, each figure beside OpenSSH's own client in the same run:
//   (a) output throughput of a remote `cat` of 256 MiB of text, as pty-output
//       bytes per second, beside `ssh -T host cat file` (no remote terminal,
//       the figure asked for) and `ssh -tt host cat file` (the same remote
//       terminal our session has, which is what bounds both);
//   (b) keystroke round trip, write_ssh_pty_input of one character to its
//       echo, p50 and p99 over 2,000 keystrokes, beside the same keystrokes
//       through `ssh -tt`, the two sides taking turns keystroke by keystroke.
// Rounds are interleaved after a warm-up; each round's ratio is taken
// between figures measured close together. The keystrokes' context
// switches (voluntary and not, over all threads of each client process)
// are printed per keystroke beside the times: on a virtual machine each
// one costs more than everything else a keystroke does.
// Usage: ssh_session_bench [MiB of text, default 256] [rounds, default 3]
// Needs root (the server's test user), like the tests that use the server.
#include <poll.h>

#include <filesystem>
#include <sstream>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::die;
using bench::write_text_file;
using bench::seconds_since;

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) die("popen");
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (::pclose(pipe) != 0) die("failed: " + command);
  return out;
}

std::string value_of(const std::string& env, const std::string& key) {
  std::istringstream in(env);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  die("no " + key + " from the sshd peer");
}

// The private server, stopped with its children when this goes.
struct Peer {
  explicit Peer(const fs::path& dir) : script(std::string(VELNORIX_SOURCE_DIR) + "/tests/peers/sshd_peer.sh"), dir(dir) {
    const std::string env = run(script + " start " + dir.string() + " --extra 'PrintMotd no'");
    port = value_of(env, "PORT");
    user = value_of(env, "USER");
    password = value_of(env, "PASSWORD");
    authorized_keys = value_of(env, "AUTHORIZED_KEYS");
  }
  ~Peer() { (void)::system((script + " stop " + dir.string() + " >/dev/null 2>&1").c_str()); }
  std::string script;
  fs::path dir;
  std::string port, user, password, authorized_keys;
};

// OpenSSH's client as a child with its standard input and output on pipes.
struct OpenSsh {
  OpenSsh(const Peer& peer, const fs::path& key, const std::string& tty_flag, const std::string& command) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) die("pipe");
    ::fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
    std::vector<std::string> args = {"ssh",
                                     tty_flag,
                                     "-i",
                                     key.string(),
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "LogLevel=error",
                                     "-o",
                                     "BatchMode=yes",
                                     "-p",
                                     peer.port,
                                     peer.user + "@127.0.0.1"};
    if (!command.empty()) args.push_back(command);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawnp(&pid, "ssh", &actions, nullptr, argv.data(), environ) != 0) die("cannot start ssh");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to = in[1];
    from = out[0];
  }
  ~OpenSsh() {
    ::close(to);
    ::close(from);
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
  }
  // Reads until `needle` has been seen; false at the end of output.
  bool read_until(std::string_view needle) {
    std::string seen;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(from, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      seen.append(buffer, static_cast<std::size_t>(n));
      if (seen.find(needle) != std::string::npos) return true;
    }
  }
  pid_t pid = -1;
  int to = -1;
  int from = -1;
};

// Bytes per second of `cat file` through OpenSSH, from the first byte to the
// end (its login is not counted; ours was made before the round began).
double openssh_throughput(const Peer& peer, const fs::path& key, const std::string& tty_flag, const fs::path& file,
                          std::size_t& bytes) {
  OpenSsh ssh(peer, key, tty_flag, "cat " + file.string());
  std::vector<char> buffer(1 << 20);
  bytes = 0;
  Clock::time_point start;
  for (;;) {
    const ssize_t n = ::read(ssh.from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (bytes == 0) start = Clock::now();
    bytes += static_cast<std::size_t>(n);
  }
  return static_cast<double>(bytes) / seconds_since(start);
}

double session_throughput(bench::Host& host, const std::string& id, const fs::path& file, std::size_t expected) {
  // The marker is typed with quotes so the echo of the line never matches it;
  // the line's Enter (a CR, which a JSON string escapes) follows on its own.
  host.send("write_ssh_pty_input",
            "{\"id\":\"" + id + "\",\"data\":" + bench::quote("cat " + file.string() + "; echo DONE''MARK") +
                "}");
  host.send("write_ssh_pty_input", "{\"id\":\"" + id + "\",\"data\":\"\\r\"}");
  const auto start = Clock::now();
  std::size_t bytes = 0;
  std::string tail;
  for (;;) {
    std::string_view data;
    std::size_t n;
    if (!bench::output_of(host.next_line(), id, data, n)) continue;
    bytes += n;
    // The marker may be followed by a long prompt in the same chunk, or be
    // split across two chunks: the whole chunk is searched, behind the last
    // few bytes of the one before.
    tail += data;
    if (bytes >= expected && tail.find("DONEMARK") != std::string::npos) break;
    tail.erase(0, tail.size() > 8 ? tail.size() - 8 : 0);
  }
  return static_cast<double>(bytes) / seconds_since(start);
}

double session_keystroke(bench::Host& host, const std::string& id) {
  const auto t = Clock::now();
  host.send("write_ssh_pty_input", "{\"id\":\"" + id + "\",\"data\":\"a\"}");
  bench::wait_output(host, id, "a");
  return seconds_since(t) * 1e6;
}

double openssh_keystroke(OpenSsh& ssh) {
  char c;
  const auto t = Clock::now();
  if (::write(ssh.to, "a", 1) != 1) die("write to ssh");
  for (;;) {
    if (::read(ssh.from, &c, 1) != 1) die("ssh output ended");
    if (c == 'a') break;
  }
  return seconds_since(t) * 1e6;
}

// Context switches of every thread of `pid` so far.
long context_switches(int pid) {
  long total = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::atol(line.substr(line.find(':') + 1).c_str());
  }
  return total;
}

// A fresh login shell line: cleared with Ctrl-U so long runs of keystrokes
// never make the line editor redraw.
void clear_line_session(bench::Host& host, const std::string& id) {
  host.send("write_ssh_pty_input", "{\"id\":\"" + id + "\",\"data\":\"\\u0015echo CLE''ARED\\r\"}");
  bench::wait_output(host, id, "CLEARED");
}
void clear_line_openssh(OpenSsh& ssh) {
  const std::string line = "\x15" "echo CLE''ARED\r";
  if (::write(ssh.to, line.data(), line.size()) != static_cast<ssize_t>(line.size())) die("write to ssh");
  if (!ssh.read_until("CLEARED")) die("ssh output ended");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (::geteuid() != 0) {
    std::printf("ssh_session_bench: skipped (the sshd peer needs root)\n");
    return 0;
  }
  const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 256;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  char pattern[] = "/tmp/velnorix-ssh-bench.XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  // The server's user reads the text file.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  // Removed once the server below has stopped.
  struct RemoveDir {
    fs::path path;
    ~RemoveDir() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } remove_dir{dir};
  Peer peer(dir / "peer");
  const fs::path key = dir / "client_key";
  run("ssh-keygen -q -t ed25519 -N '' -f " + key.string());
  run("cat " + key.string() + ".pub >> " + peer.authorized_keys);
  const std::vector<std::string> env = {"HOME=" + (dir / "home").string(),
                                        "XDG_CONFIG_HOME=" + (dir / "config").string()};
  const std::string start = "{\"id\":\"s\",\"host\":\"127.0.0.1\",\"port\":" + peer.port + ",\"user\":\"" + peer.user +
                            "\",\"password\":" + bench::quote(peer.password) + ",\"cols\":4000,\"rows\":40}";

  // (a) throughput
  const fs::path text = dir / "text.txt";
  const std::size_t lines = write_text_file(text, mib << 20);
  const std::size_t expected = fs::file_size(text) + lines;  // the remote terminal turns \n into \r\n
  fs::permissions(text, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  {
    bench::Host host(env);
    host.send("start_ssh_pty", start);
    bench::wait_output(host, "s", "$ ");
    std::size_t t_bytes = 0, tt_bytes = 0;
    // Warm-up: page cache, the server's first forks.
    (void)openssh_throughput(peer, key, "-T", text, t_bytes);
    std::vector<double> ours, plain, tty, vs_plain, vs_tty;
    for (int round = 0; round < rounds; ++round) {
      ours.push_back(session_throughput(host, "s", text, expected));
      plain.push_back(openssh_throughput(peer, key, "-T", text, t_bytes));
      tty.push_back(openssh_throughput(peer, key, "-tt", text, tt_bytes));
      vs_plain.push_back(ours.back() / plain.back());
      vs_tty.push_back(ours.back() / tty.back());
    }
    std::printf("remote output throughput (cat of %zu MiB, %d interleaved rounds, medians):\n", mib, rounds);
    std::printf("  velnorix-headless pty-output  %8.1f MiB/s  (%zu bytes a round)\n",
                bench::percentile(ours, 0.5) / (1 << 20), expected);
    std::printf("  ssh -T  cat file              %8.1f MiB/s  (%zu bytes)\n", bench::percentile(plain, 0.5) / (1 << 20),
                t_bytes);
    std::printf("  ssh -tt cat file              %8.1f MiB/s  (%zu bytes)\n", bench::percentile(tty, 0.5) / (1 << 20),
                tt_bytes);
    bench::print_ratios("ratio to ssh -T", vs_plain, "target >= 0.9");
    bench::print_ratios("ratio to ssh -tt", vs_tty, "same remote terminal");
  }

  // (b) keystroke round trip
  {
    constexpr int kKeystrokes = 2000;
    constexpr int kPerRound = 200;
    bench::Host host(env);
    host.send("start_ssh_pty", start);
    bench::wait_output(host, "s", "$ ");
    OpenSsh ssh(peer, key, "-tt", "");
    if (!ssh.read_until("$ ")) die("no prompt from ssh -tt");
    for (int i = 0; i < 50; ++i) {  // warm-up
      (void)session_keystroke(host, "s");
      (void)openssh_keystroke(ssh);
    }
    std::vector<double> ours, theirs, p50_ratios, p99_ratios;
    long ours_switches = 0, theirs_switches = 0;
    for (int done = 0; done < kKeystrokes; done += kPerRound) {
      clear_line_session(host, "s");
      clear_line_openssh(ssh);
      // Keystroke by keystroke in turn, so a swing of the machine's load
      // falls on both sides alike.
      std::vector<double> a, b;
      const long ours_before = context_switches(host.pid()), theirs_before = context_switches(ssh.pid);
      for (int i = 0; i < kPerRound; ++i) {
        a.push_back(session_keystroke(host, "s"));
        b.push_back(openssh_keystroke(ssh));
      }
      ours_switches += context_switches(host.pid()) - ours_before;
      theirs_switches += context_switches(ssh.pid) - theirs_before;
      p50_ratios.push_back(bench::percentile(a, 0.5) / bench::percentile(b, 0.5));
      p99_ratios.push_back(bench::percentile(a, 0.99) / bench::percentile(b, 0.99));
      ours.insert(ours.end(), a.begin(), a.end());
      theirs.insert(theirs.end(), b.begin(), b.end());
    }
    std::printf("keystroke round trip over SSH (%d keystrokes each, %d interleaved rounds):\n", kKeystrokes,
                kKeystrokes / kPerRound);
    std::printf("  velnorix-headless  p50 %7.1f us  p99 %7.1f us  %.2f context switches a keystroke\n",
                bench::percentile(ours, 0.50), bench::percentile(ours, 0.99),
                static_cast<double>(ours_switches) / kKeystrokes);
    std::printf("  ssh -tt            p50 %7.1f us  p99 %7.1f us  %.2f context switches a keystroke\n",
                bench::percentile(theirs, 0.50), bench::percentile(theirs, 0.99),
                static_cast<double>(theirs_switches) / kKeystrokes);
    bench::print_ratios("p50 ratio", p50_ratios, "lower is better");
    bench::print_ratios("p99 ratio", p99_ratios, "lower is better");
  }
  return 0;
}
