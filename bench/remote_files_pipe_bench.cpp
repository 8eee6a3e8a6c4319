// SFTP and SCP transfers of our own client beside OpenSSH's programs, on
// local pipes (no sshd, no encryption), in the same run:
//   SFTP download and upload: ours against sftp-server  vs  `sftp -D sftp-server`
//   SCP download and upload:  ours against `scp -f/-t`   vs  `scp -O -S <local runner>`
// Each round runs every pair back to back (the order alternates), after one
// warm-up round; the figure is the peer's time over ours (above 1: ours is
// faster), as min / median / max of the rounds' paired ratios.
// Our upload starts from the bytes in memory (the page sends them with the
// command); the peers read the file from disk (page cache, warm).
// Usage: remote_files_pipe_bench [MiB, default 256] [rounds, default 5]
#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quiet_app.h"
#include "local_channels.h"
#include "core/runtime.h"
#include "remote_files/transfer_commands.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace velnorix;
using Clock = std::chrono::steady_clock;
using remote_files::SshTransferMode;

template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "remote_files_pipe_bench: %s\n", what.c_str());
  std::exit(1);
}

void shell(const std::string& command) {
  const int rc = std::system(command.c_str());
  if (rc != 0) die("command failed: " + command);
}

struct Setup {
  testing::TempDir tmp{"velnorix-bench"};
  fs::path remote, local, runner;
  std::vector<std::uint8_t> data;
};

double time_it(const std::function<void()>& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Pair {
  const char* name;
  std::function<void()> ours;
  std::function<void()> peer;
  std::vector<double> ratios;
  // Untimed work before each run of ours.
  std::function<void()> prepare = [] {};
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  Setup s;
  s.remote = s.tmp.path() / "remote";
  s.local = s.tmp.path() / "local";
  fs::create_directories(s.remote);
  fs::create_directories(s.local);
  s.data.resize(mib << 20);
  std::mt19937_64 gen(1);
  for (std::size_t i = 0; i + 8 <= s.data.size(); i += 8) {
    const auto v = gen();
    std::memcpy(s.data.data() + i, &v, 8);
  }
  std::ofstream(s.remote / "src.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(s.data.data()), static_cast<std::streamsize>(s.data.size()));
  std::ofstream(s.local / "up.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(s.data.data()), static_cast<std::streamsize>(s.data.size()));
  // scp's "ssh": drops the options and the host, runs the command here.
  s.runner = s.tmp.path() / "run-here";
  std::ofstream(s.runner) << "#!/bin/sh\nwhile [ \"$1\" != \"--\" ]; do shift; done\nshift 2\nexec sh -c \"$*\"\n";
  fs::permissions(s.runner, fs::perms::owner_all);

  ::bench::QuietApp app{4};
  testing::LocalPeerOptions peer_options;
  peer_options.folder = s.remote;
  if (const char* size = std::getenv("PIPE_SIZE")) peer_options.pipe_size = std::strtoul(size, nullptr, 10);
  testing::LocalConnections connections(app.runtime().io(), peer_options);
  remote_files::RemoteFiles files{app, connections};

  auto run = [&](AsyncAnswer task) {
    auto answer = std::move(*asio::co_spawn(app.runtime().io(), as_optional(std::move(task)), asio::use_future).get());
    if (!answer) die(answer.err().text);
  };
  const std::string id = testing::LocalConnections::kLiveId;
  const std::string remote_src = (s.remote / "src.bin").string();
  const std::string down = (s.local / "src.bin").string();
  auto clean = [&] {
    fs::remove(s.local / "src.bin");
    fs::remove(s.remote / "up.bin");
  };
  auto download = [&](SshTransferMode mode) {
    clean();
    run(remote_files::ssh_download_file(files, id, remote_src, s.local.string(), s.data.size(), mode));
  };
  // The command receives its bytes already decoded; that copy is not timed.
  std::vector<std::uint8_t> upload_copy;
  auto prepare_upload = [&] {
    clean();
    upload_copy = s.data;
  };
  auto upload = [&](SshTransferMode mode) {
    run(remote_files::ssh_upload_file(files, id, s.remote.string(), "up.bin", std::move(upload_copy), mode));
  };
  const std::string sftp = "cd '" + s.tmp.path().string() + "' && sftp -q -D /usr/lib/openssh/sftp-server -b - >/dev/null <<'E'\n";
  const std::string scp = "scp -q -O -S '" + s.runner.string() + "' ";

  std::vector<Pair> pairs = {
      {"SFTP download", [&] { download(SshTransferMode::Sftp); },
       [&] { clean(); shell(sftp + "get remote/src.bin local/src.bin\nE"); }, {}},
      {"SFTP upload", [&] { upload(SshTransferMode::Sftp); },
       [&] { clean(); shell(sftp + "put local/up.bin remote/up.bin\nE"); }, {}, prepare_upload},
      {"SCP download", [&] { download(SshTransferMode::Scp); },
       [&] { clean(); shell(scp + "here:'" + remote_src + "' '" + down + "'"); }, {}},
      {"SCP upload", [&] { upload(SshTransferMode::Scp); },
       [&] { clean(); shell(scp + "'" + (s.local / "up.bin").string() + "' here:'" + s.remote.string() + "/'"); }, {},
       prepare_upload},
  };

  // BENCH_ONLY="SFTP download" keeps one pair (for profiling).
  if (const char* only = std::getenv("BENCH_ONLY"))
    std::erase_if(pairs, [&](const Pair& p) { return std::string(p.name) != only; });
  std::printf("remote files over local pipes, %zu MiB, %d rounds after a warm-up\n", mib, rounds);
  for (int round = 0; round <= rounds; ++round) {
    for (auto& p : pairs) {
      double ours = 0, peer = 0;
      if (round % 2 == 0) {
        p.prepare();
        ours = time_it(p.ours);
        peer = time_it(p.peer);
      } else {
        peer = time_it(p.peer);
        p.prepare();
        ours = time_it(p.ours);
      }
      if (round == 0) continue;
      p.ratios.push_back(peer / ours);
      std::printf("  round %d %-14s ours %7.1f MB/s  peer %7.1f MB/s\n", round, p.name, (mib << 20) / ours / 1e6,
                  (mib << 20) / peer / 1e6);
    }
  }
  std::printf("\nspeed ratio ours/OpenSSH (min / median / max):\n");
  for (auto& p : pairs) {
    std::sort(p.ratios.begin(), p.ratios.end());
    std::printf("  %-14s %.2f / %.2f / %.2f\n", p.name, p.ratios.front(), p.ratios[p.ratios.size() / 2],
                p.ratios.back());
  }
  clean();
  return 0;
}
