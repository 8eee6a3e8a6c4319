/*
 * Runs the Python server script as a child process and collects the lines it prints, so that a
 * test can wait for them. The reader thread appends to lines_ and sets eof_ at the end of the
 * output, both under mutex_, and signals changed_; wait_marker sleeps on that condition and counts
 * matches. The port arrives the same way, as a PORT= line the constructor waits for. tcp_states_to
 * stands apart and reads the kernel's tables in /proc.
 */
#include "scripted_ssh_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "piped_child.h"

extern char** environ;

namespace velnorix::testing {
namespace {

// Debian's own interpreter: the one with python3-asyncssh.
constexpr const char* kPython = "/usr/bin/python3";

std::string script() { return std::string(VELNORIX_SOURCE_DIR) + "/tests/peers/scripted_ssh_server.py"; }

}  // namespace

ScriptedSshServer::ScriptedSshServer(std::vector<std::string> args) {
  std::vector<std::string> argv{kPython, script()};
  for (auto& a : args) argv.push_back(a);
  const PipedChild child = spawn_piped(std::move(argv), environ, /*with_stdin=*/false);
  if (!child.pipes_made) return;
  pid_ = child.pid;
  out_fd_ = child.stdout_fd;
  // The reader must run before the wait below, since it is what fills lines_.
  reader_ = std::thread([this] { read_loop(); });
  // If the process could not be started, its pipe is at end of file at once, so eof_ ends this
  // wait early and port_ stays 0.
  if (!wait_marker("PORT=", 30s)) return;
  std::lock_guard lock(mutex_);
  for (const auto& line : lines_)
    if (line.rfind("PORT=", 0) == 0) port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

ScriptedSshServer::~ScriptedSshServer() {
  // A pid of -1 must not reach kill(), where it means every process the caller may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGCONT);  // a test may have frozen it
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Join after the kill, because the reader returns when the output pipe closes; close the
  // descriptor after the join, because the reader uses it until then.
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
}

void ScriptedSshServer::read_loop() {
  read_lines(out_fd_, 4096, [this](std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  });
  std::lock_guard lock(mutex_);
  eof_ = true;
  changed_.notify_all();
}

// The wait also ends at eof_, since no more lines can come then. The second count, still under the
// lock, tells enough markers from an early end of output.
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

// Returns a copy, as the reader may append to lines_ once the lock is released.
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
    // "socket:[12345]" has 14 characters: 8 before the number and 1 after, so substr(8, 5) leaves
    // "12345".
    if (!link_ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  // ...and the TCP sockets of its network namespace whose far end is the port.
  std::vector<std::string> states;
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  char port_hex[8];
  // The table writes ports as four upper-case hex digits: 8080 becomes "1F90" and 22 becomes
  // "0016".
  std::snprintf(port_hex, sizeof port_hex, "%04X", port);
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // State 0A is a listening socket. The inode check drops connections of other processes, as the
    // table covers the whole network namespace.
    if (state == "0A" || !inodes.count(inode)) continue;
    // The remote field looks like "0100007F:1F90"; its last four characters are the port, and the
    // address is not compared.
    if (remote.size() > 5 && remote.substr(remote.size() - 4) == port_hex) states.push_back(state);
  }
  return states;
}

}  // namespace velnorix::testing
