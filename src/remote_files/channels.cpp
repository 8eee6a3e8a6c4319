/*
 * Finds the connection of an id and opens a session channel on it, then, as a separate step,
 * starts an SFTP client on such a channel. Between the two steps a caller can move to the
 * channel's executor. Each failure is returned as an error that names the step that failed.
 */
#include "remote_files/channels.h"

namespace velnorix::remote_files {

asio::awaitable<Result<std::unique_ptr<SessionChannel>>> open_session_channel(SshConnections& connections,
                                                                              std::string id) {
  auto connection = co_await connections.find(std::move(id));
  if (!connection) co_return error("SSH session is not ready yet");
  auto channel = co_await connection->open_session_channel();
  if (!channel) co_return error("Failed to open SSH channel: " + channel.err().text);
  co_return std::move(*channel);
}

asio::awaitable<Result<SftpSession>> open_sftp_session(std::unique_ptr<SessionChannel> channel, SftpOptions options) {
  auto requested = co_await channel->request_subsystem("sftp");
  if (!requested) co_return error("Failed to start SFTP subsystem: " + requested.err().text);
  // Fetched before the call because the order in which arguments are evaluated is unspecified, and
  // the move could empty `channel` before it is asked.
  auto executor = channel->get_executor();
  auto session = co_await SftpSession::start(std::move(channel), executor, options);
  if (!session) co_return error("Failed to initialize SFTP session: " + session.err().text);
  co_return std::move(*session);
}

}  // namespace velnorix::remote_files
