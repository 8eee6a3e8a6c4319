#pragma once
// One session channel of an SSH connection (RFC 4254): the requests that
// start something on it (PTY, shell, exec, subsystem), window changes, and
// its data in both directions. It is a ByteStream, so the SFTP and SCP
// clients run over it unchanged.
//
// Every call may come from any executor; the work runs on the connection's
// strand. Reading and writing may overlap, as may calls on different
// channels of one connection. Dropping the last reference closes the
// channel towards the server; a channel also keeps its connection alive.
#include <libssh/libssh.h>

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/result.h"
#include "ssh/lost_channel_retry.h"

namespace velnorix::ssh {

class SshConnection;
struct ConnectionLease;

// What the server sent on a channel, one item at a time, in arrival order
// per kind.
struct ChannelMessage {
  enum class Kind {
    Data,          // bytes of standard output
    ExtendedData,  // bytes of standard error
    Eof,           // the server will send no more data
    Closed,        // the server closed the channel
    Lost,          // the connection ended under the channel (`data`: why)
  };
  Kind kind;
  std::string data;
};

class SshChannel final : public ByteStream {
 public:
  // Only the connection makes channels.
  SshChannel(std::shared_ptr<ConnectionLease> lease, ssh_channel channel);
  ~SshChannel() override;
  SshChannel(const SshChannel&) = delete;
  SshChannel& operator=(const SshChannel&) = delete;

  // Requests, each sent with want-reply and answered by the server's
  // success or failure. Errors carry libssh's description. A channel the
  // server closes before a start (shell, exec, subsystem) has been answered
  // is replaced by a fresh one, given the PTY again where one was asked for.
  asio::awaitable<Status> request_pty(std::string terminal, std::uint32_t cols, std::uint32_t rows);
  asio::awaitable<Status> request_shell();
  asio::awaitable<Status> request_exec(std::string command);
  asio::awaitable<Status> request_subsystem(std::string name);
  // Sent without reply.
  asio::awaitable<Status> window_change(std::uint32_t cols, std::uint32_t rows);
  // Whether the last request that failed was answered with the server's
  // failure reply (the channel and the connection still up), as opposed to
  // a lost channel or connection.
  bool last_request_refused() const { return last_refused_; }

  // The next thing the server sent; waits while there is nothing. Eof comes
  // once, before Closed (a server that closes without EOF still gives both);
  // after Closed or Lost, the same again.
  // Standard output and standard error come as separate items, so their
  // relative order is that in which they are taken out of libssh.
  asio::awaitable<ChannelMessage> next_message();

  // The exit status the server reported, if it has by now.
  asio::awaitable<std::optional<int>> exit_status();

  // ByteStream: standard output only (standard error is read and dropped,
  // so it cannot stall the window); 0 once the server sent EOF or closed;
  // an error when the connection is lost or the channel was closed here.
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::byte> into) override;
  asio::awaitable<Status> write_all(std::span<const std::byte> bytes) override;
  // The head and the start of the body leave as one packet; the rest of the
  // body is handed to libssh from the caller's memory.
  asio::awaitable<Status> write_joined(std::span<const std::byte> head, std::span<const std::byte> body) override;
  // From any thread, without waiting: writes the leading bytes of `bytes`
  // at once when the connection is idle (the strand not inside libssh,
  // nothing unsent in libssh, room for all of it in the server's window)
  // and returns how many it wrote; 0, with nothing written, otherwise. The
  // caller keeps the order: nothing written to the channel by other means
  // may be on its way meanwhile.
  std::size_t try_write_now(std::span<const std::byte> bytes);
  std::uint64_t bytes_written() const override { return bytes_written_.load(std::memory_order_relaxed); }
  // The start of what read_some dropped from standard error (up to
  // kKeptErrorOutput bytes): a remote program's complaint, such as a shell's
  // "command not found", for the caller's error text. From any thread.
  std::string dropped_error_output() const;
  static constexpr std::size_t kKeptErrorOutput = 1024;
  asio::awaitable<Status> send_eof() override;
  void close() override;

 private:
  // What a request does to the channel: a setup request (a PTY) prepares
  // what a start request (shell, exec, subsystem) then runs; any other
  // (EOF, window change) neither.
  enum class RequestKind { Setup, Start, Other };
  struct Sent {
    int rc;
    bool closed_meanwhile;  // the server closed the channel instead of answering
  };
  asio::awaitable<Status> request(std::function<int(ssh_channel)> call, RequestKind kind);
  asio::awaitable<Sent> send(const std::function<int(ssh_channel)>& call);
  // Some servers (dropbear before 2024.86) close a session channel that runs
  // nothing yet when another channel of the connection ends meanwhile. Until
  // a start request has been answered nothing ran on the channel, so a
  // channel lost then is replaced by a fresh one that is given the setup
  // requests answered so far; false (with why) once that failed or the
  // replacements ran out.
  asio::awaitable<Status> replace_lost_channel(LostChannelRetry& retry);
  asio::awaitable<Status> swap_in_fresh_channel_on_strand();
  // What one take out of libssh gave: the kind, and for data its size in
  // the buffer handed in; for Lost, why.
  struct Taken {
    ChannelMessage::Kind kind;
    std::size_t size = 0;
    std::string why;
  };
  asio::awaitable<ChannelMessage> next_message_on_strand();
  // Waits until there is something to take and takes it into `into`,
  // standard error dropped when `stdout_only`.
  asio::awaitable<Taken> take_on_strand(std::span<std::byte> into, bool stdout_only);
  asio::awaitable<Status> write_on_strand(std::span<const std::byte> bytes);
  asio::awaitable<Status> write_joined_on_strand(std::span<const std::byte> head, std::span<const std::byte> body);
  // Strand only: the channel's error text after a failed call.
  std::string error_text() const;
  // Strand only, after a failed request: the server answered it with failure.
  bool refused_on_strand(ssh_session session) const;

  std::shared_ptr<ConnectionLease> lease_;
  std::shared_ptr<SshConnection> connection_;
  // Owned; handed to the strand for freeing when this object goes. Null
  // once closed here (close() may run on another thread than the strand).
  std::atomic<ssh_channel> channel_;
  std::atomic<bool> closed_here_{false};
  // Until a start request has been answered: the setup requests answered so
  // far, for a replacement channel. Requests come one at a time.
  bool started_ = false;
  bool last_refused_ = false;
  std::vector<std::function<int(ssh_channel)>> setup_;
  std::atomic<std::uint64_t> bytes_written_{0};
  bool eof_reported_ = false;  // strand only
  // Per kind (standard output, standard error): how many data messages of
  // that kind had arrived (SshConnection::data_arrivals) when its buffer in
  // libssh was last seen empty. Asking libssh about an empty buffer makes
  // it look at the socket, a system call that finds nothing new while no
  // message of the kind came in: a keystroke's echo on standard output
  // then costs no look for standard error. Strand only.
  std::uint64_t empty_at_[2] = {UINT64_MAX, UINT64_MAX};
  std::vector<std::byte> message_buffer_;  // strand only
  mutable std::mutex error_output_mutex_;
  std::string error_output_;  // under error_output_mutex_
  // A joined write's head and the start of its body. Only the one writer
  // touches it.
  std::vector<std::byte> join_buffer_;
  // What the last stream read took out of libssh, [stream_pos_,
  // stream_end_) not yet handed out. Only the one reader touches it.
  std::vector<std::byte> stream_buffer_;
  std::size_t stream_pos_ = 0;
  std::size_t stream_end_ = 0;
  // Stream bytes taken since a read last offered libssh the whole room; the
  // first read offers it (libssh opens a channel with a small window).
  std::size_t taken_since_top_up_ = SIZE_MAX / 2;
};

}  // namespace velnorix::ssh
