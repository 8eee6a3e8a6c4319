#include "scripted_ssh_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

extern char** environ;

namespace velnorix::testing {
namespace {

// Debian's own interpreter: the one with python3-asyncssh.
constexpr const char* kPython = "/usr/bin/python3";

std::string script() { return std::string(VELNORIX_SOURCE_DIR) + "/tests/peers/scripted_ssh_server.py"; }

}  // namespace

ScriptedSshServer::ScriptedSshServer(std::vector<std::string> args) {
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  std::vector<std::string> argv_strings{kPython, script()};
  for (auto& a : args) argv_strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  if (posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start " << script();
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  out_fd_ = out_pipe[0];
  reader_ = std::thread([this] { read_loop(); });
  if (!wait_marker("PORT=", 30s)) return;
  std::lock_guard lock(mutex_);
  for (const auto& line : lines_)
    if (line.rfind("PORT=", 0) == 0) port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

ScriptedSshServer::~ScriptedSshServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGCONT);  // a test may have frozen it
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
}

void ScriptedSshServer::read_loop() {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
      std::lock_guard lock(mutex_);
      lines_.push_back(buffer.substr(0, nl));
      buffer.erase(0, nl + 1);
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  eof_ = true;
  changed_.notify_all();
}

bool ScriptedSshServer::wait_marker(const std::string& prefix, std::chrono::milliseconds timeout, std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& line : lines_) seen += line.rfind(prefix, 0) == 0;
    return seen >= count || eof_;
  }) && [&] {
    std::size_t seen = 0;
    for (const auto& line : lines_) seen += line.rfind(prefix, 0) == 0;
    return seen >= count;
  }();
}

std::vector<std::string> ScriptedSshServer::markers() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> ScriptedSshServer::markers_with(const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& line : markers())
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

std::vector<std::string> tcp_states_to(int pid, std::uint16_t port) {
  // The socket inodes the process holds open...
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
    if (!link_ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  // ...and the TCP sockets of its network namespace whose far end is the port.
  std::vector<std::string> states;
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, "%04X", port);
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" || !inodes.count(inode)) continue;
    if (remote.size() > 5 && remote.substr(remote.size() - 4) == port_hex) states.push_back(state);
  }
  return states;
}

}  // namespace velnorix::testing
