#pragma once
// An authenticated SSH connection as its users share it: the shell's I/O
// loop, the session commands and the remote-file operations each hold a
// reference. Its asynchronous mutex is taken only while one new channel is
// opened; data on open channels moves without it, so a shell, remote
// commands and transfers of one connection run side by side.
//
// The connection ends when the last handle and the last channel opened on it
// are gone.
#include <asio/awaitable.hpp>
#include <memory>

#include "base/async_mutex.h"
#include "base/result.h"
#include "ssh/channel.h"
#include "ssh/connection.h"

namespace velnorix::ssh {

class ClientHandle {
 public:
  explicit ClientHandle(std::shared_ptr<ConnectionLease> lease) : lease_(std::move(lease)) {}

  // Takes the mutex, opens a session channel, releases the mutex.
  asio::awaitable<Result<std::shared_ptr<SshChannel>>> open_channel() {
    auto lock = co_await mutex_.lock();
    co_return co_await lease_->connection->open_session_channel(lease_);
  }

  // False once the connection has ended (keep-alive time-out, server gone).
  bool is_connected() const { return !lease_->connection->has_ended(); }
  SshConnection& connection() const { return *lease_->connection; }

 private:
  std::shared_ptr<ConnectionLease> lease_;
  AsyncMutex mutex_;
};

using SshClientHandle = std::shared_ptr<ClientHandle>;

}  // namespace velnorix::ssh
