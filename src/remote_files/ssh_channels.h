#pragma once
// What the remote-file commands need of the SSH side, and nothing more: find
// the live connection of a session id, open a session channel on it, send a
// "subsystem" or "exec" request, then use the channel as a byte stream. The
// SSH connection code implements these; tests implement them over local
// subprocesses (sftp-server, scp -t / scp -f).
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "base/byte_stream.h"
#include "base/result.h"

namespace velnorix::remote_files {

// One session channel, owned by the command that opened it. Destroying it
// releases the channel (no further message is owed to the peer).
class SessionChannel : public ByteStream {
 public:
  // Every call on this channel, the ByteStream calls included, is made from
  // this executor; it must run one handler at a time (a strand).
  virtual asio::any_io_executor get_executor() = 0;

  // Hands a "subsystem" request with want-reply set to the SSH client. Does
  // not wait for the server's answer: a refusal shows as the stream ending.
  // Fails only when the request cannot be sent; the error is the SSH
  // client's own text.
  virtual asio::awaitable<Status> request_subsystem(std::string name) = 0;

  // The same for an "exec" request carrying `command_line`.
  virtual asio::awaitable<Status> request_exec(std::string command_line) = 0;

  // What the remote program wrote to its standard error so far (the start
  // of it), which the byte stream leaves out: a shell that cannot find the
  // program says so only there.
  virtual std::string error_output() { return {}; }
};

// One live, authenticated SSH connection.
class SshConnection {
 public:
  virtual ~SshConnection() = default;
  // Opens a new channel of type session and waits until the server confirms
  // or refuses it, holding the connection's own lock only for that. The
  // error is the SSH client's text.
  virtual asio::awaitable<Result<std::unique_ptr<SessionChannel>>> open_session_channel() = 0;
};

// Where the commands find the connection of an SSH tab.
class SshConnections {
 public:
  virtual ~SshConnections() = default;
  // A shared reference to the connection of `session_id`, or null while the
  // id has none (not an SSH tab, still connecting, between two connections).
  // Holds the table's lock only for the look-up.
  virtual asio::awaitable<std::shared_ptr<SshConnection>> find(std::string session_id) = 0;
};

}  // namespace velnorix::remote_files
