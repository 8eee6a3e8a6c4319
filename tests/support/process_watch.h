#pragma once
// Watching processes the test did not start (a server's per-connection
// children): waiting for their end through pidfds instead of looking again
// and again, and reading how much a process has written so far.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace velnorix::testing {

// True once every one of `pids` has ended; false when one is still there
// after `bound`, which only keeps a fault from hanging the run.
inline bool all_end(const std::vector<int>& pids, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  std::vector<pollfd> watched;
  for (int pid : pids) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) watched.push_back({fd, POLLIN, 0});
    else if (errno != ESRCH) return false;  // ESRCH: it has ended already
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool ended = true;
  for (auto& w : watched) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int n = ::poll(&w, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ended = false;
      break;
    }
    ::close(w.fd);
  }
  return ended;
}

// True while `pid` runs: it exists and has not ended (an ended process may
// stay listed a moment as a zombie until its parent collects it).
inline bool still_runs(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && end_of_name + 2 < line.size() && line[end_of_name + 2] != 'Z' &&
         line[end_of_name + 2] != 'X';
}

// The bytes `pid` has handed to write calls so far (its "wchar"), or none
// once it has ended.
inline std::optional<long long> bytes_written(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("wchar:", 0) == 0) return std::stoll(line.substr(6));
  return std::nullopt;
}

// The program name of `pid` ("head", "sshd"), empty once it has ended.
inline std::string program_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace velnorix::testing
