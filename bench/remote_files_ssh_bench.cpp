// SFTP and SCP transfers of 256 MiB over a real SSH connection to a private
// OpenSSH server on loopback, beside OpenSSH's own `sftp` and `scp -O` in the
// same run, first on the bare loopback and then through a relay that delays
// each direction by 10 ms (a 20 ms round trip).
//
// Both sides log in once per link before the rounds and keep that one
// connection: ours is an authenticated connection such as an SSH tab holds,
// OpenSSH's a ControlMaster that `sftp` and `scp` reach through its socket.
// What is timed is then what a transfer costs on a live connection: a new
// channel, the subsystem or exec request, the protocol start and the bytes.
// Our upload starts from the bytes in memory (the page sends them with the
// command); OpenSSH reads the file from the page cache.
//
// Rounds are interleaved after a warm-up (which also checks the bytes), the
// order within a pair alternating; the figure per pair is OpenSSH's time
// over ours (above 1: ours is faster), as min / median / max of the rounds.
// Usage: remote_files_ssh_bench [MiB, default 256] [rounds, default 3]
// Needs root (the server's test user), like the tests that use the server.
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "delay_relay.h"
#include "quiet_app.h"
#include "remote_files/commands.h"
#include "ssh/authenticate.h"
#include "ssh/state.h"
#include "sshd_peer.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace velnorix;
using Clock = std::chrono::steady_clock;
using remote_files::SshTransferMode;
using testing::run_shell;
using testing::shell_quoted;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "remote_files_ssh_bench: %s\n", what.c_str());
  std::exit(1);
}

void shell(const std::string& command) {
  int status = 0;
  run_shell(command, &status);
  if (status != 0) die("command failed: " + command);
}

template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  return std::move(*asio::co_spawn(io, as_optional(std::move(task)), asio::use_future).get());
}

double time_it(const std::function<void()>& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool same_file(const fs::path& a, const fs::path& b) {
  int status = 0;
  run_shell("cmp -s " + shell_quoted(a.string()) + " " + shell_quoted(b.string()), &status);
  return status == 0;
}

// One way to the server: its port, our logged-in connection under a tab id,
// and OpenSSH's master connection.
struct Link {
  const char* name;
  std::uint16_t port;
  std::string tab;
  fs::path control;
};

struct Pair {
  std::string name;
  std::function<void()> ours;
  std::function<void()> peer;
  // Untimed work before each run of either side.
  std::function<void()> prepare;
  std::function<bool()> check;
  std::vector<double> ratios;
  std::vector<double> ours_mbs, peer_mbs;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (::geteuid() != 0) {
    std::printf("remote_files_ssh_bench: skipped (the sshd peer needs root)\n");
    return 0;
  }
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  testing::TempDir tmp("velnorix-ssh-files-bench");
  // The server's user reads and writes the remote folder.
  const fs::path remote = tmp.path() / "remote";
  const fs::path local = tmp.path() / "local";
  fs::create_directories(remote);
  fs::create_directories(local);
  ::chmod(tmp.path().c_str(), 0755);
  ::chmod(remote.c_str(), 01777);

  std::vector<std::uint8_t> data(mib << 20);
  std::mt19937_64 gen(7);
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    const auto v = gen();
    std::memcpy(data.data() + i, &v, 8);
  }
  const fs::path source = remote / "src.bin";
  const fs::path upload_source = local / "up.bin";
  for (const auto& p : {source, upload_source})
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                             static_cast<std::streamsize>(data.size()));
  ::chmod(source.c_str(), 0644);

  testing::SshdPeer peer;
  if (!peer.started()) die("the sshd peer did not start");
  const fs::path key = tmp.path() / "client_key";
  shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quoted(key.string()));
  {
    std::ifstream in(key.string() + ".pub");
    peer.authorize(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  bench::DelayRelay relay(peer.port(), std::chrono::milliseconds(10));

  // The login's progress lines are not part of the figures.
  ssh::set_diagnostic_sink([](std::string_view) {});
  ::bench::QuietApp app;
  app.data_dir = tmp.path() / "data";
  ssh::SshState state;
  auto& io = app.runtime().io();
  std::vector<Link> links = {{"loopback", peer.port(), "direct", tmp.path() / "cm-direct"},
                             {"20 ms round trip", relay.port(), "delayed", tmp.path() / "cm-delayed"}};
  const std::string ssh_options =
      " -i " + shell_quoted(key.string()) +
      " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=error -o BatchMode=yes";
  for (const auto& link : links) {
    ssh::MfaReceiver no_answers;
    auto handle = run(io, ssh::connect_and_authenticate(app, link.tab, "127.0.0.1:" + std::to_string(link.port),
                                                        peer.user(), peer.password(), std::nullopt, no_answers));
    if (!handle) die("login: " + handle.err().text);
    ssh::attach_connection(state, app, link.tab, *handle);
    shell("ssh -M -N -f -o ControlMaster=yes -o ControlPath=" + shell_quoted(link.control.string()) + ssh_options +
          " -p " + std::to_string(link.port) + " " + peer.user() + "@127.0.0.1 >/dev/null 2>&1");
  }

  auto answered = [&](Answer answer) {
    if (!answer.ok()) die(answer.err().text);
  };
  const fs::path downloaded = local / "src.bin";
  const fs::path uploaded = remote / "up.bin";
  auto clean = [&] {
    fs::remove(downloaded);
    fs::remove(uploaded);
  };
  std::vector<std::uint8_t> upload_copy;
  auto prepare_upload = [&] {
    clean();
    upload_copy = data;
  };

  std::vector<Pair> pairs;
  for (const auto& link : links) {
    const std::string openssh = ssh_options + " -o ControlPath=" + shell_quoted(link.control.string());
    const std::string target = peer.user() + "@127.0.0.1";
    const std::string sftp = "cd " + shell_quoted(tmp.path().string()) + " && sftp -q -b -" + openssh + " -P " +
                             std::to_string(link.port) + " " + target + " >/dev/null <<'E'\n";
    const std::string scp = "scp -q -O" + openssh + " -P " + std::to_string(link.port) + " ";
    for (const auto mode : {SshTransferMode::Sftp, SshTransferMode::Scp}) {
      const bool is_sftp = mode == SshTransferMode::Sftp;
      const std::string label = std::string(is_sftp ? "SFTP" : "SCP");
      pairs.push_back(Pair{
          label + " download, " + link.name,
          [&, tab = link.tab, mode] {
            answered(run(io, remote_files::ssh_download_file_command(app, state, tab, source.string(),
                                                                     local.string(), data.size(), mode)));
          },
          [=] {
            if (is_sftp) shell(sftp + "get " + source.string() + " " + downloaded.string() + "\nE");
            else shell(scp + target + ":" + shell_quoted(source.string()) + " " + shell_quoted(downloaded.string()));
          },
          clean, [&] { return same_file(source, downloaded); }});
      pairs.push_back(Pair{
          label + " upload, " + link.name,
          [&, tab = link.tab, mode] {
            answered(run(io, remote_files::ssh_upload_file_command(app, state, tab, remote.string(), "up.bin",
                                                                   std::move(upload_copy), mode)));
          },
          [=] {
            if (is_sftp) shell(sftp + "put " + upload_source.string() + " " + uploaded.string() + "\nE");
            else shell(scp + shell_quoted(upload_source.string()) + " " + target + ":" + shell_quoted(uploaded.string()));
          },
          prepare_upload, [&] { return same_file(upload_source, uploaded); }});
    }
  }
  // BENCH_ONLY="SFTP download, loopback" keeps one pair (for profiling).
  if (const char* only = std::getenv("BENCH_ONLY"))
    std::erase_if(pairs, [&](const Pair& p) { return p.name != only; });

  std::printf("remote files over SSH to a loopback sshd, %zu MiB, %d interleaved rounds after a warm-up\n", mib,
              rounds);
  const double bytes = static_cast<double>(data.size());
  for (int round = 0; round <= rounds; ++round) {
    for (auto& p : pairs) {
      double ours = 0, theirs = 0;
      auto run_ours = [&] {
        p.prepare();
        ours = time_it(p.ours);
        if (round == 0 && !p.check()) die(p.name + ": our copy differs from the original");
      };
      auto run_theirs = [&] {
        p.prepare();
        theirs = time_it(p.peer);
      };
      if (round % 2 == 0) {
        run_ours();
        run_theirs();
      } else {
        run_theirs();
        run_ours();
      }
      if (round == 0) continue;
      p.ratios.push_back(theirs / ours);
      p.ours_mbs.push_back(bytes / ours / 1e6);
      p.peer_mbs.push_back(bytes / theirs / 1e6);
      std::printf("  round %d %-30s ours %7.1f MB/s  OpenSSH %7.1f MB/s\n", round, p.name.c_str(), p.ours_mbs.back(),
                  p.peer_mbs.back());
    }
  }
  clean();
  std::printf("\n  %-30s %10s %10s   speed ratio ours/OpenSSH\n", "", "ours MB/s", "OpenSSH");
  for (auto& p : pairs) {
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    const bool is_sftp = p.name.starts_with("SFTP");
    std::printf("  %-30s %10.1f %10.1f   min %.2f  median %.2f  max %.2f  (target >= %s)\n", p.name.c_str(),
                median(p.ours_mbs), median(p.peer_mbs), *std::min_element(p.ratios.begin(), p.ratios.end()),
                median(p.ratios), *std::max_element(p.ratios.begin(), p.ratios.end()), is_sftp ? "1.0" : "0.9");
  }
  for (const auto& link : links)
    run_shell("ssh -O exit -o ControlPath=" + shell_quoted(link.control.string()) + " x 2>/dev/null");
  return 0;
}
