#pragma once
// SSH connections without sshd: each "session channel" is a local
// subprocess on a pair of pipes. The "sftp" subsystem runs OpenSSH's
// sftp-server, an exec request runs its command line through /bin/sh (as
// sshd does with the user's shell), both in a chosen folder. Tests and the
// benchmark drive the remote-file code against these real server programs.
#include <sys/types.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "remote_files/ssh_channels.h"

namespace velnorix::testing {

inline constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

struct LocalPeerOptions {
  std::filesystem::path folder;  // the "remote" working folder
  // Called with the child's PID and what it runs, right after it started.
  std::function<void(pid_t, const std::string&)> on_spawn;
  // Called after every read with the bytes received on that channel so far.
  std::function<void(pid_t, std::size_t)> on_received;
  // When set, opening a channel fails with this text.
  std::string refuse_channels;
  // A slow link: every read takes at most `read_cap` bytes (0: no cap) and
  // waits `read_delay` first.
  std::size_t read_cap = 0;
  std::chrono::milliseconds read_delay{0};
  // The same for the other direction: a write goes out in pieces of at
  // most `write_cap` bytes, each after `write_delay`.
  std::size_t write_cap = 0;
  std::chrono::milliseconds write_delay{0};
  // The pipes' capacity in bytes (0: the system's default).
  std::size_t pipe_size = 0;
  // Put in front of PATH for exec requests (a stand-in `scp`).
  std::filesystem::path extra_path;
};

class LocalConnections : public remote_files::SshConnections {
 public:
  LocalConnections(asio::io_context& io, LocalPeerOptions options);
  // Only this id has a live connection.
  static constexpr const char* kLiveId = "tab-live";
  asio::awaitable<std::shared_ptr<remote_files::SshConnection>> find(std::string session_id) override;

  int channels_opened() const { return opened_->load(); }
  // The command lines of every exec request, in order.
  std::vector<std::string> exec_lines() const;

 private:
  asio::io_context& io_;
  std::shared_ptr<LocalPeerOptions> options_;
  std::shared_ptr<std::atomic<int>> opened_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::mutex> log_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> exec_lines_ = std::make_shared<std::vector<std::string>>();
  friend class LocalConnection;
};

}  // namespace velnorix::testing
