#include "ssh/connection.h"
#include "ssh/protocol_error_text.h"

#include <libssh/server.h>  // ssh_execute_message_callbacks, ssh_send_keepalive
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/as_tuple.h"
#include "base/cancelled.h"
#include "ssh/channel.h"
#include "ssh/client_config.h"
#include "ssh/lost_channel_retry.h"
#include "ssh/tcp_connect.h"

namespace velnorix::ssh {
namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

}  // namespace

asio::awaitable<int> until_done_on_strand(std::shared_ptr<SshConnection> self, std::function<int(ssh_session)> call,
                                          int again, std::optional<std::chrono::milliseconds> limit);

SshConnection::SshConnection(Executor strand, KeepAlivePolicy keep_alive)
    : strand_(std::move(strand)),
      keep_alive_(keep_alive),
      progress_(strand_),
      keep_alive_timer_(strand_) {}

SshConnection::~SshConnection() {
  auto held = hold_session();
  free_session();
}

bool SshConnection::has_ended() const { return ended_flag_.load(); }

asio::awaitable<Status> SshConnection::connect(std::string host, std::uint16_t port, ClientSettings settings) {
  co_return co_await run_on(strand_, connect_on_strand(std::move(host), port, std::move(settings)));
}

namespace {

struct HandshakeDeadline {
  explicit HandshakeDeadline(const Executor& strand) : timer(strand, kSshHandshakeLimit) {}
  asio::steady_timer timer;
  bool over = false;  // the handshake has ended, one way or another
};

// Ends the connection when the handshake is still running at the deadline.
asio::awaitable<void> end_at_deadline(std::shared_ptr<SshConnection> self, std::shared_ptr<HandshakeDeadline> deadline) {
  auto [ec] = co_await deadline->timer.async_wait(kAsTuple);
  if (!ec && !deadline->over) self->end(kHandshakeTimeoutText);
}

}  // namespace

// The TCP connect as a task of its own, so that end() can cancel it; the
// optional stands for a cancelled or failed task.
asio::awaitable<std::optional<Result<asio::ip::tcp::socket>>> dial(Executor strand, std::string host,
                                                                   std::uint16_t port) {
  co_return co_await tcp_connect(std::move(strand), std::move(host), port);
}

void SshConnection::abandon(std::string reason) {
  asio::post(strand_, [self = shared_from_this(), reason = std::move(reason)]() mutable { self->end(std::move(reason)); });
}

asio::awaitable<Status> SshConnection::connect_on_strand(std::string host, std::uint16_t port,
                                                         ClientSettings settings) {
  if (ended_) co_return error(*ended_);
  // An end (abandon) while the TCP connect runs cancels it: a SYN nobody
  // answers would otherwise hold the attempt as long as the system retries.
  asio::awaitable<std::optional<Result<asio::ip::tcp::socket>>> dialling = dial(strand_, host, port);
  auto [failure, dialled] =
      co_await asio::co_spawn(strand_, std::move(dialling), asio::bind_cancellation_slot(dial_cancel_.slot(), kAsTuple));
  dial_cancel_.slot().clear();
  if (ended_) co_return error(*ended_);
  if (failure || !dialled) co_return error("the connection attempt failed");
  auto& socket = *dialled;
  if (!socket) co_return socket.err();
  auto deadline = std::make_shared<HandshakeDeadline>(strand_);
  asio::co_spawn(strand_, end_at_deadline(shared_from_this(), deadline), asio::detached);
  // However the handshake ends, its deadline goes with it.
  struct EndDeadline {
    std::shared_ptr<HandshakeDeadline> deadline;
    ~EndDeadline() {
      deadline->over = true;
      deadline->timer.cancel();
    }
  } end_deadline{deadline};

  // No channel exists yet, so nobody else could want libssh's lock; it is
  // taken all the same, as around every call.
  auto held = hold_session();
  session_ = ssh_new();
  if (!session_) co_return error("could not create an SSH session");
  if (auto applied = apply_client_config(session_, host, port, settings); !applied) co_return applied.err();
  ssh_set_counters(session_, &socket_counter_, nullptr);

  // libssh takes over the connected socket; we keep watching its readiness.
  const int fd = socket->release();
  if (ssh_options_set(session_, SSH_OPTIONS_FD, &fd) != SSH_OK) {
    ::close(fd);
    co_return error(ssh_get_error(session_));
  }
  ssh_set_blocking(session_, 0);
  socket_.emplace(strand_, fd);

  int rc = ssh_connect(session_);
  after_call();
  held.unlock();
  // The pump runs on the strand's own thread, outside the strand: the
  // thread runs one handler at a time, so it never overlaps the strand's
  // work, and a socket event then resumes it at once instead of queueing
  // it behind the strand's next turn (one round of the thread's reactor
  // less per packet that comes in).
  asio::co_spawn(strand_.get_inner_executor(), pump(shared_from_this()), asio::detached);
  if (rc == SSH_AGAIN) {
    auto self = shared_from_this();
    std::function<int(ssh_session)> call = ssh_connect;
    rc = co_await until_done_on_strand(self, std::move(call), SSH_AGAIN, std::nullopt);
  }
  if (ended_) co_return error(*ended_);
  if (rc != SSH_OK) {
    held.lock();
    co_return error(ssh_get_error(session_));
  }
  // Keep-alives start once the first key exchange is done: with strict key
  // exchange any packet before it makes the server drop the connection.
  last_data_at_ = last_keep_alive_at_ = Clock::now();
  asio::co_spawn(strand_, keep_alive(shared_from_this()), asio::detached);
  co_return ok_status();
}

// Coroutine bodies are free functions taking their state as parameters: GCC
// 12 destroys a capturing lambda inside a co_await expression twice.
asio::awaitable<int> until_done_on_strand(std::shared_ptr<SshConnection> self, std::function<int(ssh_session)> call,
                                          int again, std::optional<std::chrono::milliseconds> limit) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const std::optional<Clock::time_point> deadline =
      limit ? std::optional<Clock::time_point>(Clock::now() + *limit) : std::nullopt;
  for (;;) {
    if (self->ended()) co_return again;
    const auto seen = self->progress_count();
    int rc;
    {
      auto held = self->hold_session();
      rc = call(self->session());
      self->after_call();
    }
    if (rc != again) co_return rc;
    if (deadline && Clock::now() >= *deadline) co_return kTimedOut;
    co_await self->progress_until(seen, deadline.value_or(Clock::time_point::max()));
    if (co_await cancelled()) co_return again;
  }
}

asio::awaitable<int> SshConnection::until_done(std::function<int(ssh_session)> call, int again,
                                               std::optional<std::chrono::milliseconds> limit) {
  co_return co_await run_on(strand_, until_done_on_strand(shared_from_this(), std::move(call), again, limit));
}

asio::awaitable<int> with_session_on_strand(std::shared_ptr<SshConnection> self, std::function<void(ssh_session)> fn) {
  auto held = self->hold_session();
  fn(self->ended() ? nullptr : self->session());
  if (!self->ended()) self->after_call();
  co_return 0;
}

asio::awaitable<void> SshConnection::with_session(std::function<void(ssh_session)> fn) {
  (void)co_await run_on(strand_, with_session_on_strand(shared_from_this(), std::move(fn)));
}

asio::awaitable<Result<std::shared_ptr<SshChannel>>> open_channel_on_strand(std::shared_ptr<SshConnection> self,
                                                                             std::shared_ptr<ConnectionLease> lease) {
  co_await asio::this_coro::throw_if_cancelled(false);
  // A channel the server confirms and closes at once was lost by it, and a
  // refusal may be a round trip behind our last close: see LostChannelRetry.
  LostChannelRetry retry;
  for (;;) {
    // A channel opened while another one's close is in flight is lost by
    // some servers: wait for those closes to be answered first. A server
    // that never answers a close must not block openings for good, so the
    // wait is bounded; the opening is then tried all the same.
    const auto closes_deadline = Clock::now() + kChannelReplyLimit;
    while (!self->ended() && self->closes_in_flight() > 0 && Clock::now() < closes_deadline) {
      const auto seen = self->progress_count();
      co_await self->progress_until(seen, closes_deadline);
      if (co_await cancelled()) break;
    }
    if (self->ended()) co_return error(*self->ended());
    ssh_channel channel;
    {
      auto held = self->hold_session();
      channel = ssh_channel_new(self->session());
      self->after_call();
      if (!channel) co_return error(ssh_get_error(self->session()));
      self->watch_channel(channel);
    }
    // From here the channel object owns the libssh channel and frees it on
    // every path.
    auto owned = std::make_shared<SshChannel>(lease, channel);
    const bool after_a_close = self->closed_since_last_opening();
    std::function<int(ssh_session)> open = [channel](ssh_session) { return ssh_channel_open_session(channel); };
    const int rc = co_await until_done_on_strand(self, std::move(open), SSH_AGAIN, kChannelReplyLimit);
    if (self->ended()) co_return error(*self->ended());
    if (rc == kTimedOut) co_return error(kChannelReplyTimeoutText);
    self->note_opening_answered();
    if (rc == SSH_OK) co_return owned;
    // Only a confirmed channel gets a close; a refused one does not.
    if (!self->closed_by_server(channel)) {
      auto held = self->hold_session();
      const bool refused = ssh_get_error_code(self->session()) == SSH_REQUEST_DENIED;
      std::string why = ssh_get_error(self->session());
      if (!refused || !retry.retry_refusal(after_a_close)) co_return error(why);
      held.unlock();
      owned.reset();
      co_await asio::post(self->strand(), asio::use_awaitable);
      continue;
    }
    if (!retry.retry_loss()) co_return error("the server closed the channel");
    // Our close answers the server's (queued on the strand by close())
    // before the next opening goes out.
    owned->close();
    owned.reset();
    co_await asio::post(self->strand(), asio::use_awaitable);
  }
}

void SshConnection::watch_channel(ssh_channel channel) {
  forget_finished_watches();
  auto& watch = watches_.emplace_back();
  watch.connection = this;
  watch.channel = channel;
  ssh_callbacks_init(&watch.callbacks);
  watch.callbacks.userdata = &watch;
  watch.callbacks.channel_close_function = &SshConnection::on_remote_close;
  watch.callbacks.channel_data_function = &SshConnection::on_data;
  ssh_add_channel_callbacks(channel, &watch.callbacks);
}

int SshConnection::on_data(ssh_session, ssh_channel, void*, uint32_t, int is_stderr, void* userdata) {
  ++static_cast<ChannelWatch*>(userdata)->arrivals[is_stderr ? 1 : 0];
  return 0;  // taken by nobody: the bytes stay for the channel's reads
}

std::uint64_t SshConnection::data_arrivals(ssh_channel channel, bool is_stderr) const {
  for (const ChannelWatch& w : watches_)
    if (w.channel == channel && !w.freed) return w.arrivals[is_stderr ? 1 : 0];
  return UINT64_MAX;  // not watched: always asked
}

void SshConnection::on_remote_close(ssh_session, ssh_channel, void* userdata) {
  auto* watch = static_cast<ChannelWatch*>(userdata);
  if (watch->remote_closed) return;
  watch->remote_closed = true;
  // Openings waiting for this close look again, woken by after_call().
  watch->connection->remote_close_noted_ = true;
}

void SshConnection::close_channel(ssh_channel channel) {
  auto it = std::find_if(watches_.begin(), watches_.end(), [channel](const ChannelWatch& w) {
    return w.channel == channel && !w.freed;
  });
  if (!ssh_channel_is_open(channel) && !(it != watches_.end() && it->remote_closed)) {
    forget_unconfirmed_channel(channel, it);
    return;
  }
  // Only an open channel's close is answered; one the server refused,
  // never confirmed or closed already gets no close back.
  if (it != watches_.end() && !it->remote_closed && !it->local_close_sent && ssh_channel_is_open(channel)) {
    it->local_close_sent = true;
    it->close_sent_at = Clock::now();
  }
  // Sends the close; libssh frees the channel once the server's close
  // arrives (at once when it came already, or with the session).
  ++closes_sent_;
  ssh_channel_close(channel);
  ssh_channel_free(channel);
  if (it != watches_.end()) it->freed = true;
  after_call();
  forget_finished_watches();
  // A read or write still waiting on the channel looks again and finds it
  // closed.
  wake_waiters(true);
}

void SshConnection::forget_unconfirmed_channel(ssh_channel channel, std::list<ChannelWatch>::iterator watch) {
  // The server never gave this channel a number of its own (it refused
  // it, or its answer is still out), so there is nothing to close on its
  // side: libssh's close would send EOF and CLOSE addressed to the
  // server's channel 0, which is another channel of this connection (the
  // shell's, typically), and end that one instead. libssh's free sends
  // nothing for such a channel; libssh may keep the channel itself until
  // the session goes, so it is left without our callbacks and the watch
  // goes now.
  if (watch != watches_.end()) {
    ssh_remove_channel_callbacks(channel, &watch->callbacks);
    watches_.erase(watch);
  }
  ssh_channel_free(channel);
  after_call();
  wake_waiters(true);
}

bool SshConnection::closed_by_server(ssh_channel channel) const {
  return std::any_of(watches_.begin(), watches_.end(),
                     [channel](const ChannelWatch& w) { return w.channel == channel && !w.freed && w.remote_closed; });
}

std::size_t SshConnection::closes_in_flight() const {
  const auto now = Clock::now();
  return static_cast<std::size_t>(std::count_if(watches_.begin(), watches_.end(), [now](const ChannelWatch& w) {
    return w.local_close_sent && !w.remote_closed && now - w.close_sent_at < kChannelReplyLimit;
  }));
}

void SshConnection::forget_finished_watches() {
  // A watch is read by libssh until it frees the channel, which it does
  // once both sides closed it: freed here and closed by the server. Any
  // other stays with the session (a channel the server never closes is
  // kept by libssh, callbacks included, until then).
  watches_.remove_if([](const ChannelWatch& w) { return w.freed && w.remote_closed; });
}

asio::awaitable<void> SshConnection::progress_until(std::uint64_t seen, Clock::time_point deadline) {
  if (progress_count_ != seen || ended_) co_return;
  if (deadline == Clock::time_point::max()) {
    co_await progress_.wait();
    co_return;
  }
  asio::steady_timer limit(strand_, deadline);
  co_await (progress_.wait() || limit.async_wait(kAsTuple));
}

asio::awaitable<Result<std::shared_ptr<SshChannel>>> SshConnection::open_session_channel(
    std::shared_ptr<ConnectionLease> lease) {
  co_return co_await run_on(strand_, open_channel_on_strand(shared_from_this(), std::move(lease)));
}

void SshConnection::set_authenticated() {
  asio::post(strand_, [self = shared_from_this()] { self->authenticated_ = true; });
}

bool SshConnection::output_pending() const {
  // The status looks at libssh's output buffer itself; its poll flags only
  // say it wants to hear of writability, which it asks for after every
  // write, also when everything went out.
  return session_ && (ssh_get_status(session_) & SSH_WRITE_PENDING) != 0;
}

namespace {
// Enough to keep a fast socket busy between two turns of the pump: a
// writer that waited for the buffer to empty left the socket idle for a
// turn each time.
constexpr std::size_t kOutputBufferLimit = 512 * 1024;
}  // namespace

std::size_t SshConnection::output_room() {
  if (!output_pending()) handed_since_drained_ = 0;
  return handed_since_drained_ >= kOutputBufferLimit ? 0 : kOutputBufferLimit - handed_since_drained_;
}

asio::awaitable<void> SshConnection::progress(std::uint64_t seen) {
  if (progress_count_ != seen || ended_) co_return;
  co_await progress_.wait();
}

asio::awaitable<void> SshConnection::input_progress(std::uint64_t seen) {
  if (input_count_ != seen || ended_) co_return;
  co_await input_waiters_.async_wait(kAsTuple);
}

void SshConnection::wake_waiters(bool input_moved) {
  ++progress_count_;
  progress_.wake();
  if (!input_moved) return;
  ++input_count_;
  input_waiters_.wake(pump_turn_ ? WaitList::Wake::Held : WaitList::Wake::Now);
}

void SshConnection::after_foreign_call(std::uint64_t bytes_in_before) {
  const bool read = socket_counter_.in_bytes != bytes_in_before;
  const int status = ssh_get_status(session_);
  const bool failed = (status & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
  if (!read && !failed && !remote_close_noted_ && !output_pending()) return;
  // The pump looks again too: what the call read may be only part of what
  // the socket holds, and the reactor reports no new edge for the rest.
  asio::post(strand_, [self = shared_from_this()] {
    auto held = self->hold_session();
    self->after_call();
    self->kick_pump();
  });
}

void SshConnection::kick_pump() {
  if (!pump_waits_to_read_ || !socket_) return;
  pump_waits_to_read_ = false;
  std::error_code ignored;
  socket_->cancel(ignored);
}

void SshConnection::after_call() {
  if (!session_ || ended_) return;
  bool moved = false;
  bool input_moved = false;
  if (socket_counter_.in_bytes != seen_in_) {
    seen_in_ = socket_counter_.in_bytes;
    last_data_at_ = Clock::now();
    unanswered_ = 0;
    sent_since_data_ = 0;
    moved = input_moved = true;
  }
  if (socket_counter_.out_bytes != seen_out_) {
    seen_out_ = socket_counter_.out_bytes;
    moved = true;
  }
  if (std::exchange(remote_close_noted_, false)) moved = true;
  if (moved) wake_waiters(input_moved);
  if (output_pending()) kick_pump();
  const int status = ssh_get_status(session_);
  if ((status & (SSH_CLOSED | SSH_CLOSED_ERROR)) || ssh_is_connected(session_) == 0) {
    const char* why = ssh_get_error(session_);
    end(why && *why ? readable_connection_error(why) : "connection closed by the server");
  }
}

namespace {

// What the socket can do at this moment. The reactor reports readiness by
// edges: when libssh took only part of what had arrived (it reads a bounded
// chunk per poll), or another call on the strand read from the socket after
// the edge was reported, no new edge comes until the server sends more. The
// server may be waiting for a window adjustment that only the rest of that
// data would bring, so the pump asks the kernel before it waits.
struct Readiness {
  bool readable = false;
  bool writable = false;
};

Readiness readiness_now(int fd) {
  pollfd p{fd, POLLIN | POLLOUT, 0};
  if (::poll(&p, 1, 0) <= 0) return {};
  const bool failed = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  return {failed || (p.revents & POLLIN) != 0, (p.revents & POLLOUT) != 0};
}

// How many libssh polls one turn of the pump makes before it lets the other
// work on the strand run. libssh takes at most 4 KiB from the socket per
// poll, so a turn is at most half a megabyte, about a millisecond at
// loopback speed: short enough for a keystroke on another channel, long
// enough that a fast download is not spent mostly handing the strand back
// and forth (each yield waits behind the strand's queue and often a thread
// wake-up).
constexpr int kPollsPerTurn = 128;
// What libssh takes from the socket per poll at most.
constexpr std::uint64_t kSocketReadChunk = 4096;

}  // namespace

asio::awaitable<void> SshConnection::pump(std::shared_ptr<SshConnection>) {
  // The argument keeps this object alive while the pump runs.
  co_await asio::this_coro::throw_if_cancelled(false);
  // Whether the last turn moved nothing although the kernel said there was
  // work: libssh is then not taking it (its socket already failed, say), and
  // asking again at once would spin; the reactor's next edge decides.
  bool idle_turn = false;
  // Whether the last turn ended on a poll that found the socket empty: a
  // wait then needs no look at the kernel first, since arming the wait
  // asks it anyway (the reactor re-arms the descriptor, which reports what
  // is there already).
  bool drained = false;
  while (!ended_ && socket_) {
    bool write_pending;
    {
      auto held = hold_session();
      write_pending = output_pending();
    }
    const Readiness now = drained && !write_pending ? Readiness{} : readiness_now(socket_->native_handle());
    if (!idle_turn && (now.readable || (write_pending && now.writable))) {
      // Work is there already: take it after the strand's other work.
      co_await asio::post(asio::use_awaitable);
    } else {
      // A wait for reading alone is one operation: the socket's event then
      // resumes the pump directly, with no second operation to cancel and
      // wait for first. kick_pump() ends it early when output comes to be
      // pending.
      if (write_pending) {
        co_await (socket_->async_wait(asio::posix::descriptor_base::wait_read, kAsTuple) ||
                  socket_->async_wait(asio::posix::descriptor_base::wait_write, kAsTuple));
      } else {
        pump_waits_to_read_ = true;
        co_await socket_->async_wait(asio::posix::descriptor_base::wait_read, kAsTuple);
        pump_waits_to_read_ = false;
      }
    }
    // Processes whatever arrived (key exchange, replies, channel data into
    // the channels' buffers), flushes pending output, and answers requests
    // of the server we do not serve with libssh's refusals. Channel data
    // taken in here is bounded by each channel's window, which widens only
    // as its owner reads.
    // The turn goes on while polls bring bytes in and ends at the first
    // that brings none: whether the socket has more is asked again at the
    // top, so the turn needs no system call of its own per poll.
    const auto before = progress_count_;
    drained = false;
    bool gone = false;
    auto held = hold_session();
    pump_turn_ = true;
    for (int i = 0; i < kPollsPerTurn; ++i) {
      if (ended_ || !session_ || !socket_) {
        gone = true;
        break;
      }
      const auto in_before = socket_counter_.in_bytes;
      ssh_execute_message_callbacks(session_);
      after_call();
      if (ended_ || !socket_) break;
      // A poll that took less than libssh's chunk found the socket empty:
      // another one would be a system call that finds nothing (a keystroke's
      // echo is one small read).
      if (socket_counter_.in_bytes - in_before < kSocketReadChunk) {
        drained = true;
        break;
      }
    }
    pump_turn_ = false;
    held.unlock();
    // The readers this turn brought data for run now, here: the echo of a
    // keystroke leaves before the pump waits on the socket again.
    input_waiters_.release();
    if (gone) co_return;
    idle_turn = progress_count_ == before;
  }
}

asio::awaitable<void> SshConnection::keep_alive(std::shared_ptr<SshConnection>) {
  co_await asio::this_coro::throw_if_cancelled(false);
  while (!ended_) {
    // The wait restarts whenever data arrives and whenever a keep-alive
    // goes out.
    const auto due = std::max(last_data_at_, last_keep_alive_at_) + keep_alive_.interval;
    if (Clock::now() < due) {
      keep_alive_timer_.expires_at(due);
      co_await keep_alive_timer_.async_wait(kAsTuple);
      continue;
    }
    if (++unanswered_ > keep_alive_.max_unanswered) {
      end(kKeepAliveTimeoutText);
      break;
    }
    auto held = hold_session();
    if (authenticated_) {
      // libssh keeps one global request in flight and only notices its reply
      // on the next call: a reply that came in since the last keep-alive is
      // collected by a first call, and a second one then sends anew.
      if (keep_alive_outstanding_ && socket_counter_.in_bytes != in_at_keep_alive_) ssh_send_keepalive(session_);
      ssh_send_keepalive(session_);
      keep_alive_outstanding_ = true;
      in_at_keep_alive_ = socket_counter_.in_bytes;
    } else {
      // Before authentication a server answers a global request only as
      // unimplemented, which would leave libssh's request pending forever.
      ssh_send_ignore(session_, "");
    }
    last_keep_alive_at_ = Clock::now();
    ++sent_since_data_;
    after_call();
  }
}

void SshConnection::end(std::string reason) {
  if (ended_) return;
  ended_ = std::move(reason);
  ended_flag_ = true;
  unanswered_at_end_ = sent_since_data_;
  // The socket is shut down now so the server sees the end at once; libssh
  // still owns the descriptor and closes it when the session is freed, which
  // waits until no channel object points into it any more.
  if (socket_) {
    std::error_code ignored;
    socket_->cancel(ignored);
    ::shutdown(socket_->native_handle(), SHUT_RDWR);
  }
  keep_alive_timer_.cancel();
  dial_cancel_.emit(asio::cancellation_type::terminal);
  wake_waiters(true);
}

void SshConnection::shut_down() {
  asio::post(strand_, [self = shared_from_this()] {
    self->end("SSH connection closed");
    auto held = self->hold_session();
    self->free_session();
  });
}

void SshConnection::free_session() {
  if (socket_) {
    std::error_code ignored;
    socket_->cancel(ignored);
    (void)socket_->release();
    socket_.reset();
  }
  if (session_) {
    ssh_disconnect(session_);
    ssh_free(std::exchange(session_, nullptr));
  }
}

}  // namespace velnorix::ssh
