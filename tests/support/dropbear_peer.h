#pragma once
// The private dropbear server of tests/peers/dropbear_peer.sh, started for
// one test (or one suite) and stopped with all its children by PID when this
// object goes. The same test user and password as SshdPeer; SFTP and SCP
// through OpenSSH's sftp-server and scp on the server side.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace velnorix::testing {

class DropbearPeer {
 public:
  // `options` go to the script as they are, e.g. {"--extra", "-s"}.
  explicit DropbearPeer(std::vector<std::string> options = {});
  ~DropbearPeer();
  DropbearPeer(const DropbearPeer&) = delete;
  DropbearPeer& operator=(const DropbearPeer&) = delete;

  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Accepts this OpenSSH public-key line for the user (in the user's own
  // authorized_keys, shared by the machine's dropbear peers; taken out again
  // when this peer stops).
  void authorize(const std::string& public_key_line) const;
  std::string log() const;
  // PIDs of the per-connection server processes.
  std::vector<int> connection_pids() const;
  // The line ssh-keyscan prints for this server's key of that type.
  std::string keyscan_line(const std::string& algorithm) const;

 private:
  std::string peer_dir() const { return (dir_.path() / "peer").string(); }

  TempDir dir_{"velnorix-dropbear"};
  std::uint16_t port_ = 0;
  std::string user_;
  std::string password_;
  std::filesystem::path log_;
};

}  // namespace velnorix::testing
