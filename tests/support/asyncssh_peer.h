#pragma once
// The scripted server of tests/peers/asyncssh_sftp_peer.py (Debian's
// python3-asyncssh), started for one test and stopped by PID when this
// object goes. It plays SFTP byte by byte in one of the script's modes.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velnorix::testing {

class AsyncsshPeer {
 public:
  // `mode` is one of the script's; `root` the folder it serves; extra
  // arguments go to the script as they are (e.g. {"--rekey-bytes", "4194304"}).
  AsyncsshPeer(const std::string& mode, const std::filesystem::path& root, std::vector<std::string> extra = {});
  ~AsyncsshPeer();
  AsyncsshPeer(const AsyncsshPeer&) = delete;
  AsyncsshPeer& operator=(const AsyncsshPeer&) = delete;

  bool started() const { return port_ != 0; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  static constexpr const char* kUser = "vn";
  static constexpr const char* kPassword = "vn-pass";

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace velnorix::testing
