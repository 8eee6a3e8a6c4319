#pragma once
// Opening the channel of one remote-file command. Every command opens its
// own channel on the tab's connection, uses it for that command alone and
// ends it; nothing is shared between commands but the connection.
#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "base/result.h"
#include "core/app_handle.h"
#include "remote_files/sftp_client.h"
#include "remote_files/ssh_channels.h"

namespace velnorix::remote_files {

// What every remote-file command works with.
struct RemoteFiles {
  AppHandle& app;
  SshConnections& connections;
  SftpOptions sftp{};
};

// A new session channel on the connection of `id`. Errors: "SSH session is
// not ready yet" when the id has no live connection; "Failed to open SSH
// channel: {}" when the server refuses or the connection fails.
asio::awaitable<Result<std::unique_ptr<SessionChannel>>> open_session_channel(SshConnections& connections,
                                                                              std::string id);

// Requests the "sftp" subsystem on `channel` and starts the client on it;
// called on the channel's executor. Errors: "Failed to start SFTP subsystem:
// {}", "Failed to initialize SFTP session: {}".
asio::awaitable<Result<SftpSession>> open_sftp_session(std::unique_ptr<SessionChannel> channel, SftpOptions options);

}  // namespace velnorix::remote_files
