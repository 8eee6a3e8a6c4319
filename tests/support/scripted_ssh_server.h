#pragma once
// The scripted SSH server of tests/peers/scripted_ssh_server.py (Debian's
// python3 with asyncssh), started for one test on a free loopback port and
// stopped by PID when this object goes. It misbehaves as told (see the
// script for the scenarios and options) and reports what happens as marker
// lines, which a test waits for to order its steps.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velnorix::testing {

using namespace std::chrono_literals;

class ScriptedSshServer {
 public:
  // `args`: the scenario, then its options, e.g. {"ssh", "--refuse-pty"}.
  explicit ScriptedSshServer(std::vector<std::string> args);
  ~ScriptedSshServer();
  ScriptedSshServer(const ScriptedSshServer&) = delete;
  ScriptedSshServer& operator=(const ScriptedSshServer&) = delete;

  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  int pid() const { return pid_; }

  // Waits until `count` marker lines beginning with `prefix` have come
  // (counting from the start); false on time-out.
  bool wait_marker(const std::string& prefix, std::chrono::milliseconds timeout = 10s, std::size_t count = 1);
  // Every marker line so far, in order.
  std::vector<std::string> markers();
  // The markers beginning with `prefix`.
  std::vector<std::string> markers_with(const std::string& prefix);

 private:
  void read_loop();

  int pid_ = -1;
  int out_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool eof_ = false;
};

// The TCP connections (any state but listening) that process `pid` holds to
// `port` on loopback, each as its state from /proc/net/tcp ("01"
// established, "02" SYN sent, ...).
std::vector<std::string> tcp_states_to(int pid, std::uint16_t port);

}  // namespace velnorix::testing
