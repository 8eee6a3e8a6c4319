#pragma once
// The private OpenSSH server of tests/peers/sshd_peer.sh, started for one
// test (or one suite) and stopped with all its children by PID when this
// object goes. Also runs the small shell commands tests need (ssh-keygen,
// puttygen, openssl, ssh-keyscan).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace velnorix::testing {

// Runs `command` through /bin/sh; returns its standard output, and its exit
// status in `status` when given.
std::string run_shell(const std::string& command, int* status = nullptr);
// Single-quotes `text` for /bin/sh.
std::string shell_quoted(const std::string& text);

class SshdPeer {
 public:
  // `options` go to the script as they are, e.g.
  // {"--auth-methods", "publickey,keyboard-interactive"}.
  explicit SshdPeer(std::vector<std::string> options = {});
  ~SshdPeer();
  SshdPeer(const SshdPeer&) = delete;
  SshdPeer& operator=(const SshdPeer&) = delete;

  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Accepts this OpenSSH public-key line for the user.
  void authorize(const std::string& public_key_line) const;
  std::string log() const;
  // PIDs of the per-connection server processes.
  std::vector<int> connection_pids() const;
  // The line ssh-keyscan prints for this server's key of that type.
  std::string keyscan_line(const std::string& algorithm) const;

 private:
  TempDir dir_{"velnorix-sshd"};
  std::uint16_t port_ = 0;
  std::string user_;
  std::string password_;
  std::filesystem::path authorized_keys_;
  std::filesystem::path log_;
};

}  // namespace velnorix::testing
