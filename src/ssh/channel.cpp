#include "ssh/channel.h"
#include "ssh/protocol_error_text.h"

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/cancelled.h"
#include "ssh/connection.h"

namespace velnorix::ssh {
namespace {

// The most one message takes out of libssh at once. libssh tops a
// channel's window up to 1.28 MB whenever it falls below half of that; a
// terminal's output needs no more.
constexpr std::size_t kReadLimit = 262144;
// A byte stream (a file transfer) reads with room for this much, and libssh
// widens the window to what a read has room for beyond what it holds: the
// server may then have this much on its way, the most a transfer keeps in
// memory here. Over a 20 ms round trip 1.28 MB would cap a transfer at
// 64 MB/s; OpenSSH's client grants 2 MiB.
constexpr std::size_t kStreamWindow = 4 * 1024 * 1024;
// A read that offers the whole room makes libssh send a window adjustment
// for whatever was taken since the last one, however little: during an
// upload that is one more packet each way for every few dozen bytes of
// replies. A stream read offers the whole room only once this much has been
// taken since the room was last offered (the read's own bytes included),
// and otherwise just what is there, which leaves the window alone. The
// server's window stays within this of its full size.
constexpr std::size_t kWindowTopUp = 256 * 1024;
// libssh makes a packet of its own of every write, so a head written alone
// would travel as a small packet of its own. A joined write puts the head
// and the start of the body into one buffer of one packet's data, and the
// rest of the body follows from the caller's memory. libssh puts up to the
// server's packet limit less 10 bytes of data into a packet, and OpenSSH's
// servers (and libssh's) take packets of 32768 bytes; libssh does not tell
// the limit, and with another one the join is just two packets.
constexpr std::size_t kJoinedPacket = 32768 - 10;

// Whether the calling coroutine runs on `strand` itself (a session's I/O
// loop does): its work there needs no hop of its own, which would cost two
// turns of the strand's queue per keystroke and per message.
asio::awaitable<bool> caller_on(const Executor& strand) {
  const asio::any_io_executor current = co_await asio::this_coro::executor;
  co_return current == asio::any_io_executor(strand);
}

}  // namespace

SshChannel::SshChannel(std::shared_ptr<ConnectionLease> lease, ssh_channel channel)
    : lease_(std::move(lease)), connection_(lease_->connection), channel_(channel) {}

SshChannel::~SshChannel() { close(); }

void SshChannel::close() {
  closed_here_ = true;
  ssh_channel channel = channel_.exchange(nullptr);
  if (!channel) return;
  // The lease travels with the freeing so the session outlives its channel.
  asio::post(connection_->strand(), [connection = connection_, lease = lease_, channel] {
    auto held = connection->hold_session();
    if (!connection->has_ended() && connection->session()) {
      connection->close_channel(channel);
    } else if (connection->session()) {
      ssh_channel_free(channel);
    }
  });
}

bool SshChannel::refused_on_strand(ssh_session session) const {
  // libssh reports the server's failure reply as a denied request; the
  // channel is still open then.
  ssh_channel channel = channel_.load();
  return session && channel && !connection_->ended() && ssh_get_error_code(session) == SSH_REQUEST_DENIED &&
         ssh_channel_is_open(channel);
}

std::string SshChannel::error_text() const {
  if (connection_->ended()) return *connection_->ended();
  const char* text = connection_->session() ? ssh_get_error(connection_->session()) : nullptr;
  return text && *text ? text : "channel request failed";
}

// Every callable handed to a co_await below is a named local first: GCC 12
// destroys temporaries of a co_await expression twice.
asio::awaitable<SshChannel::Sent> SshChannel::send(const std::function<int(ssh_channel)>& call) {
  auto* self = this;
  // The channel is looked up on the strand at every try: a close() from
  // another thread frees it there.
  // A channel the server closed meanwhile will get no answer (some servers
  // close a channel they lost instead of answering): that ends the wait.
  bool closed_meanwhile = false;
  std::function<int(ssh_session)> on_session = [self, &call, &closed_meanwhile](ssh_session) {
    ssh_channel channel = self->channel_.load();
    if (!channel) return SSH_ERROR;
    const int rc = call(channel);
    if (rc == SSH_AGAIN && ssh_channel_is_closed(channel)) {
      closed_meanwhile = true;
      return SSH_ERROR;
    }
    return rc;
  };
  const int rc = co_await connection_->until_done(std::move(on_session), SSH_AGAIN, kChannelReplyLimit);
  co_return Sent{rc, closed_meanwhile};
}

asio::awaitable<Status> SshChannel::request(std::function<int(ssh_channel)> call, RequestKind kind) {
  last_refused_ = false;
  if (!channel_.load()) co_return error("channel closed");
  Sent sent = co_await send(call);
  LostChannelRetry retry;
  while (sent.closed_meanwhile && kind != RequestKind::Other && !started_ && !connection_->has_ended()) {
    if (auto replaced = co_await replace_lost_channel(retry); !replaced) co_return replaced;
    sent = co_await send(call);
  }
  const int rc = sent.rc;
  if (rc == SSH_OK) {
    if (kind == RequestKind::Setup && !started_) setup_.push_back(std::move(call));
    if (kind == RequestKind::Start) {
      started_ = true;
      setup_.clear();
    }
    co_return ok_status();
  }
  if (rc == kTimedOut) co_return error(kChannelReplyTimeoutText);
  if (sent.closed_meanwhile && !connection_->has_ended()) co_return error("the server closed the channel");
  // The error text is read on the strand, where libssh keeps it.
  auto* self = this;
  std::string text;
  bool refused = false;
  std::function<void(ssh_session)> read_error = [&](ssh_session s) {
    text = self->error_text();
    refused = self->refused_on_strand(s);
  };
  co_await connection_->with_session(std::move(read_error));
  last_refused_ = refused;
  co_return error(text);
}

asio::awaitable<Status> SshChannel::replace_lost_channel(LostChannelRetry& retry) {
  while (retry.retry_loss()) {
    if (auto swapped = co_await run_on(connection_->strand(), swap_in_fresh_channel_on_strand()); !swapped)
      co_return swapped;
    bool lost = false;
    for (const auto& setup : setup_) {
      const Sent sent = co_await send(setup);
      if (sent.rc == SSH_OK) continue;
      if (!sent.closed_meanwhile || connection_->has_ended()) co_return error("the server closed the channel");
      lost = true;
      break;
    }
    if (!lost) co_return ok_status();
  }
  co_return error("the server closed the channel");
}

asio::awaitable<Status> SshChannel::swap_in_fresh_channel_on_strand() {
  ssh_channel lost = channel_.exchange(nullptr);
  if (!lost) co_return error("channel closed");
  if (connection_->ended()) {
    {
      auto held = connection_->hold_session();
      if (connection_->session()) ssh_channel_free(lost);
    }
    co_return error(*connection_->ended());
  }
  // Our close answers the server's before the new channel is asked for, so
  // no close is in flight when it opens.
  {
    auto held = connection_->hold_session();
    connection_->close_channel(lost);
  }
  auto fresh = co_await connection_->open_session_channel(lease_);
  if (!fresh) co_return std::move(fresh).err();
  // The fresh channel's object goes empty-handed; this one owns its libssh
  // channel from now on.
  channel_.store((*fresh)->channel_.exchange(nullptr));
  eof_reported_ = false;
  empty_at_[0] = empty_at_[1] = UINT64_MAX;
  // A close() from another thread meanwhile found no channel to close.
  if (closed_here_) {
    close();
    co_return error("channel closed");
  }
  co_return ok_status();
}

asio::awaitable<Status> SshChannel::request_pty(std::string terminal, std::uint32_t cols, std::uint32_t rows) {
  // An empty list of terminal modes.
  std::function<int(ssh_channel)> call = [terminal = std::move(terminal), cols, rows](ssh_channel c) {
    return ssh_channel_request_pty_size(c, terminal.c_str(), static_cast<int>(cols), static_cast<int>(rows));
  };
  co_return co_await request(std::move(call), RequestKind::Setup);
}

asio::awaitable<Status> SshChannel::request_shell() {
  std::function<int(ssh_channel)> call = [](ssh_channel c) { return ssh_channel_request_shell(c); };
  co_return co_await request(std::move(call), RequestKind::Start);
}

asio::awaitable<Status> SshChannel::request_exec(std::string command) {
  std::function<int(ssh_channel)> call = [command = std::move(command)](ssh_channel c) {
    return ssh_channel_request_exec(c, command.c_str());
  };
  co_return co_await request(std::move(call), RequestKind::Start);
}

asio::awaitable<Status> SshChannel::request_subsystem(std::string name) {
  std::function<int(ssh_channel)> call = [name = std::move(name)](ssh_channel c) {
    return ssh_channel_request_subsystem(c, name.c_str());
  };
  co_return co_await request(std::move(call), RequestKind::Start);
}

asio::awaitable<Status> SshChannel::window_change(std::uint32_t cols, std::uint32_t rows) {
  std::function<int(ssh_channel)> call = [cols, rows](ssh_channel c) {
    return ssh_channel_change_pty_size(c, static_cast<int>(cols), static_cast<int>(rows));
  };
  co_return co_await request(std::move(call), RequestKind::Other);
}

asio::awaitable<std::optional<int>> SshChannel::exit_status() {
  std::optional<int> status;
  std::function<void(ssh_session)> look = [&](ssh_session s) {
    // Non-blocking session: this only looks at what has arrived.
    ssh_channel channel = channel_.load();
    if (s && channel) {
      const int value = ssh_channel_get_exit_status(channel);
      if (value >= 0) status = value;
    }
  };
  co_await connection_->with_session(std::move(look));
  co_return status;
}

asio::awaitable<ChannelMessage> SshChannel::next_message() {
  // One co_return for both ways: GCC 12 miscompiles a coroutine that
  // returns a co_await from two places.
  const bool here = co_await caller_on(connection_->strand());
  asio::awaitable<ChannelMessage> work =
      here ? next_message_on_strand() : run_on(connection_->strand(), next_message_on_strand());
  co_return co_await std::move(work);
}

asio::awaitable<ChannelMessage> SshChannel::next_message_on_strand() {
  // One buffer per channel, kept between reads: a fresh quarter megabyte
  // per message would cost more than the message itself for small ones.
  if (message_buffer_.empty()) message_buffer_.resize(kReadLimit);
  Taken taken = co_await take_on_strand(message_buffer_, false);
  using Kind = ChannelMessage::Kind;
  if (taken.kind == Kind::Data || taken.kind == Kind::ExtendedData)
    co_return ChannelMessage{taken.kind,
                             std::string(reinterpret_cast<const char*>(message_buffer_.data()), taken.size)};
  co_return ChannelMessage{taken.kind, std::move(taken.why)};
}

asio::awaitable<SshChannel::Taken> SshChannel::take_on_strand(std::span<std::byte> into, bool stdout_only) {
  using Kind = ChannelMessage::Kind;
  co_await asio::this_coro::throw_if_cancelled(false);
  auto connection = connection_;
  for (;;) {
    auto held = connection->hold_session();
    const auto seen = connection->input_count();
    ssh_channel channel = channel_.load();
    if (!channel) co_return Taken{Kind::Lost, 0, "channel closed"};
    // A stream stays at its end: every read after EOF gives 0 at once.
    if (stdout_only && eof_reported_) co_return Taken{Kind::Eof};
    if (connection->ended()) co_return Taken{Kind::Lost, 0, *connection->ended()};
    for (int is_stderr = 0; is_stderr <= 1; ++is_stderr) {
      // Standard error nobody reads still has to leave libssh, or it would
      // hold the window shut.
      const bool dropped = is_stderr && stdout_only;
      if (dropped && message_buffer_.empty()) message_buffer_.resize(kReadLimit);
      std::span<std::byte> dest = dropped ? std::span<std::byte>(message_buffer_) : into;
      // Asks libssh (which looks at the socket only when it holds nothing)
      // what is there, then takes it with a read that offers the whole of
      // `dest`: libssh widens the window to that room, not just to what
      // this read takes. Timeout 0: the read never waits.
      const std::uint64_t arrived = connection->data_arrivals(channel, is_stderr != 0);
      if (arrived != UINT64_MAX && empty_at_[is_stderr] == arrived) continue;
      int n = ssh_channel_poll(channel, is_stderr);
      const int found = n;
      if (n > 0) {
        std::size_t room = dest.size();
        // Standard output of a stream; the window is the channel's, and a
        // stream's standard error is rare and small.
        const bool stream_data = stdout_only && !is_stderr;
        const bool top_up = !stream_data || taken_since_top_up_ + static_cast<std::size_t>(n) >= kWindowTopUp;
        if (!top_up) room = std::min(room, static_cast<std::size_t>(n));
        n = ssh_channel_read_timeout(channel, dest.data(), static_cast<std::uint32_t>(room), is_stderr, 0);
        if (stream_data && n > 0) {
          if (top_up) taken_since_top_up_ = 0;
          taken_since_top_up_ += static_cast<std::size_t>(n);
        }
      }
      connection->after_call();
      // Empty now if there was nothing, or if the read took less than
      // there was room for (it takes all there is, up to the room), and
      // nothing more came in from the socket meanwhile.
      const bool emptied = found == 0 || (found > 0 && n > 0 && static_cast<std::size_t>(n) < dest.size() &&
                                          static_cast<std::size_t>(n) >= static_cast<std::size_t>(found));
      if (emptied && connection->data_arrivals(channel, is_stderr != 0) == arrived) empty_at_[is_stderr] = arrived;
      if (n > 0) {
        if (dropped) {  // nobody reads it, but a failing caller may tell it
          std::lock_guard lock(error_output_mutex_);
          const auto keep = std::min(static_cast<std::size_t>(n), kKeptErrorOutput - error_output_.size());
          error_output_.append(reinterpret_cast<const char*>(dest.data()), keep);
          continue;
        }
        co_return Taken{is_stderr ? Kind::ExtendedData : Kind::Data, static_cast<std::size_t>(n)};
      }
      if (n == SSH_ERROR) {
        if (connection->ended()) co_return Taken{Kind::Lost, 0, *connection->ended()};
        co_return Taken{Kind::Lost, 0, readable_connection_error(ssh_get_error(connection->session()))};
      }
    }
    // A close implies the end of data: Eof comes first, also when both
    // arrived together.
    if (!eof_reported_ && (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))) {
      eof_reported_ = true;
      co_return Taken{Kind::Eof};
    }
    if (ssh_channel_is_closed(channel)) co_return Taken{Kind::Closed};
    held.unlock();
    co_await connection->input_progress(seen);
    if (co_await cancelled()) co_return Taken{Kind::Lost, 0, "cancelled"};
  }
}

std::string SshChannel::dropped_error_output() const {
  std::lock_guard lock(error_output_mutex_);
  return error_output_;
}

asio::awaitable<Result<std::size_t>> SshChannel::read_some(std::span<std::byte> into) {
  using Kind = ChannelMessage::Kind;
  if (into.empty()) co_return std::size_t{0};
  if (stream_pos_ == stream_end_) {
    if (stream_buffer_.empty()) stream_buffer_.resize(kStreamWindow);
    auto taken = co_await run_on(connection_->strand(), take_on_strand(stream_buffer_, true));
    switch (taken.kind) {
      case Kind::Data:
        stream_pos_ = 0;
        stream_end_ = taken.size;
        break;
      case Kind::ExtendedData:  // never given out by a stdout-only take
      case Kind::Eof:
      case Kind::Closed:
        co_return std::size_t{0};
      case Kind::Lost:
        co_return error(taken.why);
    }
  }
  // What the caller has no room for waits here for its next read.
  const std::size_t n = std::min(into.size(), stream_end_ - stream_pos_);
  std::memcpy(into.data(), stream_buffer_.data() + stream_pos_, n);
  stream_pos_ += n;
  co_return n;
}

asio::awaitable<Status> SshChannel::write_all(std::span<const std::byte> bytes) {
  const bool here = co_await caller_on(connection_->strand());
  asio::awaitable<Status> work = here ? write_on_strand(bytes) : run_on(connection_->strand(), write_on_strand(bytes));
  co_return co_await std::move(work);
}

asio::awaitable<Status> SshChannel::write_on_strand(std::span<const std::byte> bytes) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto connection = connection_;
  while (!bytes.empty()) {
    auto held = connection->hold_session();
    const auto seen = connection->progress_count();
    ssh_channel channel = channel_.load();
    if (!channel) co_return error("channel closed");
    if (connection->ended()) co_return error(*connection->ended());
    // Output libssh could not send yet stays in its buffer, which the
    // connection keeps bounded.
    int written = 0;
    if (const auto room = connection->output_room(); room > 0) {
      const auto n = std::min(bytes.size(), room);
      written = ssh_channel_write(channel, bytes.data(), static_cast<std::uint32_t>(n));
      if (written > 0) {
        connection->note_handed(static_cast<std::size_t>(written));
        bytes_written_.fetch_add(static_cast<std::uint64_t>(written), std::memory_order_relaxed);
      }
      connection->after_call();
      if (written == SSH_ERROR) {
        if (connection->ended()) co_return error(*connection->ended());
        co_return error(readable_connection_error(ssh_get_error(connection->session())));
      }
    }
    if (written > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(written));
      continue;
    }
    // No room in the server's window, or output pending: wait for the
    // socket to move.
    held.unlock();
    co_await connection->progress(seen);
    if (co_await cancelled()) co_return error("cancelled");
  }
  co_return ok_status();
}

std::size_t SshChannel::try_write_now(std::span<const std::byte> bytes) {
  auto held = connection_->try_hold_session();
  if (!held) return 0;  // the strand is inside libssh
  ssh_channel channel = channel_.load();
  if (!channel || connection_->has_ended() || !connection_->session() || bytes.empty()) return 0;
  // Only what goes out as it would from the strand, with nobody to wait
  // for: nothing of libssh's output still unsent (that is the pump's to
  // send, and the write would queue behind it), the whole of it within the
  // server's window and the room the connection allows libssh's buffer.
  if (connection_->output_pending() || !ssh_channel_is_open(channel)) return 0;
  if (ssh_channel_window_size(channel) < bytes.size() || connection_->output_room() < bytes.size()) return 0;
  const std::uint64_t in_before = connection_->bytes_in();
  // With room in the window libssh sends the whole of it (in packets of
  // the server's size) or fails; during a key exchange it sends nothing.
  const int written = ssh_channel_write(channel, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  if (written > 0) {
    connection_->note_handed(static_cast<std::size_t>(written));
    bytes_written_.fetch_add(static_cast<std::uint64_t>(written), std::memory_order_relaxed);
  }
  connection_->after_foreign_call(in_before);
  // A failure is left to the strand's write, which reports it.
  return written > 0 ? static_cast<std::size_t>(written) : 0;
}

asio::awaitable<Status> SshChannel::write_joined(std::span<const std::byte> head, std::span<const std::byte> body) {
  co_return co_await run_on(connection_->strand(), write_joined_on_strand(head, body));
}

asio::awaitable<Status> SshChannel::write_joined_on_strand(std::span<const std::byte> head,
                                                           std::span<const std::byte> body) {
  const std::size_t joined = head.size() < kJoinedPacket ? std::min(body.size(), kJoinedPacket - head.size()) : 0;
  join_buffer_.assign(head.begin(), head.end());
  join_buffer_.insert(join_buffer_.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(joined));
  if (auto sent = co_await write_on_strand(join_buffer_); !sent) co_return sent;
  co_return co_await write_on_strand(body.subspan(joined));
}

asio::awaitable<Status> SshChannel::send_eof() {
  std::function<int(ssh_channel)> call = [](ssh_channel c) { return ssh_channel_send_eof(c); };
  co_return co_await request(std::move(call), RequestKind::Other);
}

}  // namespace velnorix::ssh
