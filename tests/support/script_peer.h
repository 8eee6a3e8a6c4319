#pragma once
// A private SSH server of one of tests/peers/*_peer.sh, started for one test
// (or one suite) and stopped with all its children by PID when this object
// goes. The scripts share their commands (start, children, stop) and the
// lines start prints; SshdPeer and DropbearPeer differ only in how a key is
// accepted. Also runs the small shell commands tests need (ssh-keygen,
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

class ScriptPeer {
 public:
  ScriptPeer(const ScriptPeer&) = delete;
  ScriptPeer& operator=(const ScriptPeer&) = delete;

  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string log() const;
  // PIDs of the per-connection server processes.
  std::vector<int> connection_pids() const;
  // The line ssh-keyscan prints for this server's key of that type.
  std::string keyscan_line(const std::string& algorithm) const;

 protected:
  // `script` is the file name in tests/peers; `options` go to its start
  // command as they are.
  ScriptPeer(const std::string& script, const std::string& temp_prefix, const std::vector<std::string>& options);
  ~ScriptPeer();
  // The script with `command` and this peer's folder, quoted for run_shell.
  std::string script_command(const std::string& command) const;
  const std::filesystem::path& authorized_keys() const { return authorized_keys_; }

 private:
  std::string script_;
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::string user_;
  std::string password_;
  std::filesystem::path authorized_keys_;
  std::filesystem::path log_;
};

}  // namespace velnorix::testing
