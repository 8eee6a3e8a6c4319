#pragma once
// One SSH connection as an actor: a libssh session in non-blocking mode and
// all of its channels, touched only on the connection's own executor (a
// strand). A pump on that strand waits on the socket (for reading, and for
// writing while libssh holds unsent output), lets libssh process what came
// in, and wakes the operations that wait for progress; every public
// operation hops onto the strand, retries its libssh call until it is done,
// and hops back.
//
// Channels read only when their owner asks: data nobody reads stays inside
// libssh, which then stops widening the channel's window, so the server is
// held back and memory stays bounded per channel.
//
// libssh's lock: the strand holds it around each of its libssh calls (and
// the bookkeeping after them), never across a wait. So another thread can
// make a call of its own between two of them: a keystroke written straight
// from the thread that received it while the connection is idle
// (SshChannel::try_write_now). That thread only ever tries the lock; the
// strand is never held up by more than that one call.
//
// Lifetime: a connection lives while a ConnectionLease to it lives (every
// SshClientHandle and every open channel holds one); the last lease going
// away disconnects and frees the session. The keep-alive runs on the same
// strand on a timer of ours, from the end of the first key exchange on
// (authentication included).
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/wake_timer.h"
#include "ssh/client_config.h"
#include "ssh/executor.h"
#include "ssh/wait_list.h"

namespace velnorix::ssh {

class SshChannel;

// 15 s without data from the server sends a keep-alive; more than 8 unanswered
// in a row end the connection.
struct KeepAlivePolicy {
  std::chrono::milliseconds interval{15000};
  unsigned max_unanswered = 8;
};

inline constexpr const char* kKeepAliveTimeoutText = "Keepalive timeout";

// How long a channel open or a channel request waits for the server's
// answer, and how long an opening waits for the closes in flight before it.
inline constexpr std::chrono::milliseconds kChannelReplyLimit{10000};
inline constexpr const char* kChannelReplyTimeoutText = "no reply from the server within 10 seconds";
// What until_done() returns when its limit passed.
inline constexpr int kTimedOut = -1000;

// From the TCP connection until the first key exchange is done (the
// server's host key is in): a peer that accepts and then says nothing, or
// sends its version line and stops, must not hold an attempt forever. No
// keep-alive can run before the key exchange.
inline constexpr std::chrono::seconds kSshHandshakeLimit{30};
inline constexpr const char* kHandshakeTimeoutText = "the server did not complete the SSH handshake within 30 s";

class SshConnection : public std::enable_shared_from_this<SshConnection> {
 public:
  SshConnection(Executor strand, KeepAlivePolicy keep_alive);
  ~SshConnection();
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  const Executor& strand() const { return strand_; }

  // Resolves `host`, opens TCP to the first address that answers, and runs
  // the identification exchange and the first key exchange, the latter two
  // within kSshHandshakeLimit. The error is the cause alone (the caller adds
  // its prefix).
  asio::awaitable<Status> connect(std::string host, std::uint16_t port, ClientSettings settings);

  // Ends the connection from any thread, at any stage: a TCP connect or
  // handshake in progress and every wait on the server fail with `reason`.
  void abandon(std::string reason);

  // Runs `call` on the strand with the session until it returns something
  // other than `again` (libssh's "call me later"), waiting for socket
  // progress in between. Returns that last value, or `again` itself when the
  // connection has ended meanwhile (ended() then says why), or kTimedOut
  // once `limit`, when given, has passed with the call still answering
  // `again`.
  asio::awaitable<int> until_done(std::function<int(ssh_session)> call, int again,
                                  std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Runs `fn` once on the strand with the session (null once ended).
  asio::awaitable<void> with_session(std::function<void(ssh_session)> fn);

  // Opens a session channel. The caller serialises openings (the
  // connection's handle mutex); data on open channels flows without it.
  asio::awaitable<Result<std::shared_ptr<SshChannel>>> open_session_channel(
      std::shared_ptr<struct ConnectionLease> lease);

  // Marks the end of authentication: from now on keep-alives ask for a
  // reply (before it the server could only answer them as unimplemented).
  void set_authenticated();

  // How many keep-alives went out in a row without any data from the
  // server, counted up to the moment the connection ended (for tests).
  unsigned keep_alives_unanswered_at_end() const { return unanswered_at_end_.load(); }

  // Why the connection has ended, once it has. Strand only.
  const std::optional<std::string>& ended() const { return ended_; }
  // Safe from any thread.
  bool has_ended() const;

  // Ends the connection: channels see it as lost, the session is
  // disconnected and freed. Strand only; a second call does nothing.
  void end(std::string reason);
  // Posts end() to the strand.
  void shut_down();

  // libssh's lock (see the top of this file): held by the strand around
  // every libssh call, only tried elsewhere.
  std::unique_lock<std::mutex> hold_session() { return std::unique_lock(session_mutex_); }
  std::unique_lock<std::mutex> try_hold_session() { return std::unique_lock(session_mutex_, std::try_to_lock); }
  // Bytes libssh has read from the socket so far. Under the lock.
  std::uint64_t bytes_in() const { return socket_counter_.in_bytes; }
  // For a call made off the strand, under the lock: what the strand must
  // notice after it (bytes read on the way, which wake readers; output
  // left in libssh, which the pump must send; a failed session) is handed
  // to the strand. A call that changed none of it costs the strand nothing.
  void after_foreign_call(std::uint64_t bytes_in_before);

  // Strand-only internals the channel uses (or under libssh's lock).
  ssh_session session() const { return session_; }
  // Counts the moments the socket made progress (bytes in or out). A
  // caller takes the count before its libssh calls and passes it to
  // progress(), which waits only when nothing moved since: any call may
  // read data meant for someone else (a read of a channel's stderr takes in
  // the packet with its stdout), and that data would otherwise sit unseen
  // until the next packet.
  std::uint64_t progress_count() const { return progress_count_; }
  // Whether libssh holds output it has not handed to the socket yet.
  bool output_pending() const;
  // How many bytes of channel data a write may hand to libssh now: libssh
  // keeps what the socket does not take, and this bounds that buffer by
  // what was handed to it since it was last seen empty, so a window of
  // any size cannot grow it and a keystroke never queues behind much more
  // than that. 0: wait for progress. Writers report what they handed with
  // note_handed().
  std::size_t output_room();
  void note_handed(std::size_t n) { handed_since_drained_ += n; }
  // Waits until the socket made progress after `seen` or the connection
  // ended; callers then retry their calls.
  asio::awaitable<void> progress(std::uint64_t seen);
  // The same for bytes coming in alone: what a reader waits for. Output
  // going out (every flush of an upload) does not wake readers for nothing.
  std::uint64_t input_count() const { return input_count_; }
  asio::awaitable<void> input_progress(std::uint64_t seen);
  // To be called after every libssh call: notices bytes read or written,
  // wakes waiters, and rearms the pump when output is pending.
  void after_call();

  // Channel closes, strand only. A close is in flight from the moment ours
  // is sent until the server's arrives; openings wait for none to be in
  // flight (bounded by kChannelReplyLimit): some servers (dropbear before
  // 2024.86) lose a channel opened while another one's close is in flight.
  // watch_channel() is called for every new channel; close_channel() sends
  // our close and frees the libssh channel.
  void watch_channel(ssh_channel channel);
  // How many data messages of the kind (standard error or output) libssh
  // has taken into the channel's buffer so far (UINT64_MAX for a channel
  // it does not know). Under the lock.
  std::uint64_t data_arrivals(ssh_channel channel, bool is_stderr) const;
  void close_channel(ssh_channel channel);
  // Whether one of our closes went out since the last opening was answered.
  bool closed_since_last_opening() const { return closes_sent_ != closes_at_last_opening_; }
  void note_opening_answered() { closes_at_last_opening_ = closes_sent_; }
  // Whether the server has closed this channel (one it confirmed).
  bool closed_by_server(ssh_channel channel) const;
  // Our closes not answered yet, those older than kChannelReplyLimit not
  // counted (a server that never answers one must not hold openings back).
  std::size_t closes_in_flight() const;
  // Waits until the socket made progress after `seen`, the connection ended
  // or `deadline` passed (never, at time_point::max()).
  asio::awaitable<void> progress_until(std::uint64_t seen, std::chrono::steady_clock::time_point deadline);

 private:
  struct ChannelWatch {
    ssh_channel_callbacks_struct callbacks{};
    SshConnection* connection = nullptr;
    ssh_channel channel = nullptr;
    bool remote_closed = false;
    bool local_close_sent = false;
    bool freed = false;
    std::chrono::steady_clock::time_point close_sent_at{};
    std::uint64_t arrivals[2] = {0, 0};  // standard output, standard error
  };
  // Counts the message and leaves its bytes in the channel's buffer.
  static int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* userdata);
  // libssh calls it from inside whichever call takes the close in, on
  // the strand or not: it only notes the close, and after_call() wakes.
  static void on_remote_close(ssh_session, ssh_channel, void* userdata);
  void forget_finished_watches();
  // close_channel() of a channel the server never confirmed.
  void forget_unconfirmed_channel(ssh_channel channel, std::list<ChannelWatch>::iterator watch);

  asio::awaitable<void> pump(std::shared_ptr<SshConnection> keep);
  asio::awaitable<void> keep_alive(std::shared_ptr<SshConnection> keep);
  asio::awaitable<Status> connect_on_strand(std::string host, std::uint16_t port, ClientSettings settings);
  void wake_waiters(bool input_moved);
  void kick_pump();
  void free_session();

  Executor strand_;
  KeepAlivePolicy keep_alive_;
  std::mutex session_mutex_;
  bool remote_close_noted_ = false;  // under the lock
  ssh_session session_ = nullptr;
  ssh_counter_struct socket_counter_{};
  std::uint64_t seen_in_ = 0;
  std::uint64_t seen_out_ = 0;
  std::uint64_t progress_count_ = 0;
  std::uint64_t input_count_ = 0;
  std::optional<asio::posix::stream_descriptor> socket_;
  WakeTimer progress_;  // woken whenever the socket made progress
  // Readers waiting for bytes in. Woken by the pump after its turn, on the
  // strand, so a keystroke's echo is shown before the pump waits again
  // rather than after another round of the executor's queue.
  WaitList input_waiters_;
  // While the pump's turn holds libssh's lock: readers woken meanwhile are
  // resumed once it let go (they take the lock themselves).
  bool pump_turn_ = false;
  asio::steady_timer keep_alive_timer_;
  asio::cancellation_signal dial_cancel_;  // emitted by end(): stops the TCP connect
  std::chrono::steady_clock::time_point last_data_at_;
  std::chrono::steady_clock::time_point last_keep_alive_at_;
  unsigned unanswered_ = 0;
  bool keep_alive_outstanding_ = false;
  std::uint64_t in_at_keep_alive_ = 0;
  bool authenticated_ = false;
  // The pump waits for the socket to be readable and not writable: output
  // that comes to be pending must end that wait (kick_pump()).
  bool pump_waits_to_read_ = false;
  std::size_t handed_since_drained_ = 0;
  std::optional<std::string> ended_;
  std::atomic<bool> ended_flag_{false};
  unsigned sent_since_data_ = 0;
  std::atomic<unsigned> unanswered_at_end_{0};
  // One per channel libssh still holds; a watch goes once the channel is
  // freed on both sides (libssh reads its callbacks until then).
  std::list<ChannelWatch> watches_;
  std::uint64_t closes_sent_ = 0;
  std::uint64_t closes_at_last_opening_ = 0;
};

// Keeps one connection alive; the last one to go ends it.
struct ConnectionLease {
  explicit ConnectionLease(std::shared_ptr<SshConnection> c) : connection(std::move(c)) {}
  ~ConnectionLease() { connection->shut_down(); }
  ConnectionLease(const ConnectionLease&) = delete;
  ConnectionLease& operator=(const ConnectionLease&) = delete;
  std::shared_ptr<SshConnection> connection;
};

}  // namespace velnorix::ssh
