#include "ssh/io_loop.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <span>

#include "base/as_tuple.h"
#include "base/cancelled.h"
#include "base/wake_timer.h"
#include "core/session_order.h"

namespace velnorix::ssh {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// What the three sources of one loop share. They all run on the
// connection's strand, one step at a time, so nothing here needs a lock.
struct Loop {
  SessionEvents events;
  SshClientHandle handle;
  std::shared_ptr<SshChannel> channel;
  std::shared_ptr<SessionInput> input;
  Receiver<TerminalSize> resizes;
  std::optional<Clock::time_point> last_write_warning_at;
  std::optional<std::string> end_reason;
  // The session's input lane runs its commands on this loop's executor
  // while the loop lives.
  std::string input_queue;
  std::uint64_t input_home = 0;

  void end_with(std::string reason) {
    if (!end_reason) end_reason = std::move(reason);
  }
};

asio::awaitable<void> read_channel(std::shared_ptr<Loop> loop) {
  using Kind = ChannelMessage::Kind;
  co_await asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    // Output the page has not taken yet stays with the server: the channel
    // is not read, its window is not widened, and the server waits until
    // the window takes output.
    co_await loop->events.session().output().room();
    if (co_await cancelled()) co_return;
    ChannelMessage message = co_await loop->channel->next_message();
    if (co_await cancelled()) co_return;
    switch (message.kind) {
      case Kind::Data:
        (void)loop->events.session().output().bytes(message.data);
        break;
      case Kind::ExtendedData:
        (void)loop->events.session().output().bytes(message.data, SessionOutput::Stream::Error);
        break;
      case Kind::Eof:
      case Kind::Closed:
        loop->end_with(kClosedByRemoteText);
        co_return;
      case Kind::Lost:
        loop->end_with(kChannelLostText);
        co_return;
    }
  }
}

asio::awaitable<void> write_input(std::shared_ptr<Loop> loop) {
  co_await asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    std::optional<std::string> chunk = co_await loop->input->next();
    if (co_await cancelled()) co_return;
    if (!chunk) {
      // The queue was closed: the session was closed or replaced.
      loop->end_with(kInputEndedText);
      co_return;
    }
    const auto bytes = std::as_bytes(std::span(chunk->data(), chunk->size()));
    Status written = co_await loop->channel->write_all(bytes);
    if (co_await cancelled()) co_return;
    // Written or dropped, the chunk no longer waits.
    loop->input->written(chunk->size());
    if (written) continue;
    // On a lost connection nothing more can be sent: the loop ends here, so
    // input still waiting for room is refused as lost rather than taken in
    // and dropped chunk by chunk.
    if (loop->handle->connection().has_ended()) {
      loop->end_with(kChannelLostText);
      co_return;
    }
    // The chunk is dropped, never retried; the warning is rate-limited so a
    // dead channel under fast typing does not flood the terminal.
    const auto now = Clock::now();
    if (!write_warning_due(loop->last_write_warning_at, now)) continue;
    loop->last_write_warning_at = now;
    loop->events.notice(NoticeColour::Yellow, "SSH write failed: " + written.err().text + "; input dropped");
  }
}

asio::awaitable<void> apply_resizes(std::shared_ptr<Loop> loop) {
  co_await asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    std::optional<TerminalSize> size = co_await loop->resizes.receive();
    if (co_await cancelled()) co_return;
    if (!size) break;
    // A refused window change still counts as the size asked for.
    Status changed = co_await loop->channel->window_change(size->cols, size->rows);
    (void)changed;
    const TerminalSize asked = *size;
    loop->events.session().update_record([asked](SshSessionRecord& record) {
      record.cols = asked.cols;
      record.rows = asked.rows;
    });
  }
  // No more sizes will come; the other sources go on.
  co_await wait_forever();
}

// A close or a replacement fires the session's stop signal: the loop ends
// then, whatever the other sources wait on. Closing the input queue is not
// enough, since a write waiting for room in the server's window never looks
// at the queue again.
asio::awaitable<void> until_stopped(std::shared_ptr<Loop> loop) {
  co_await asio::this_coro::throw_if_cancelled(false);
  std::shared_ptr<ShutdownSignal> stop = loop->events.session().stop_signal();
  co_await stop->wait();
  if (co_await cancelled()) co_return;
  // What was queued and not yet written is dropped with the loop, as a
  // close drops queued input.
  loop->end_with(kInputEndedText);
}

void finish(const std::shared_ptr<Loop>& loop) {
  loop->events.app().runtime().session_order().clear_home(loop->input_queue, loop->input_home);
  // A character cut off by the end shows as U+FFFD rather than vanishing.
  (void)loop->events.session().output().flush();
  // Input still waiting to be queued is refused from here on.
  loop->input->close(kInputLostText);
  loop->resizes = Receiver<TerminalSize>();

  SshSession& session = loop->events.session();
  // The reason is in the record before the connection's entry goes: the
  // supervisor takes it as soon as it sees the entry gone.
  if (loop->end_reason) {
    const std::string reason = *loop->end_reason;
    session.update_record([&reason](SshSessionRecord& record) { record.last_disconnect_reason = reason; });
  }
  // This loop's input, resize and connection entries, in one step.
  session.drop_connection(loop->handle);
  // A supervised session's supervisor tells the loss; a closed one no
  // longer has its shutdown signal.
  if (!session.shutdown_signal()) loop->events.exit(loop->end_reason.value_or(kConnectionClosedText));

  // The channel and this loop's hold on the connection go now; the
  // connection ends once its last holder is gone.
  loop->channel.reset();
  loop->handle.reset();
}

asio::awaitable<void> ssh_io_loop(std::shared_ptr<Loop> loop) {
  co_await (read_channel(loop) || write_input(loop) || apply_resizes(loop) || until_stopped(loop));
  finish(loop);
}

}  // namespace

bool write_warning_due(std::optional<Clock::time_point> last_shown, Clock::time_point now) {
  if (!last_shown) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *last_shown).count() > 1;
}

void start_ssh_io_loop(SessionEvents events, SshClientHandle handle, std::shared_ptr<SshChannel> channel,
                       std::shared_ptr<SessionInput> input, Receiver<TerminalSize> resizes) {
  auto strand = handle->connection().strand();
  auto loop = std::make_shared<Loop>(Loop{std::move(events), std::move(handle), std::move(channel),
                                          std::move(input), std::move(resizes), std::nullopt, std::nullopt});
  // A keystroke's command then runs on the thread that writes it to the
  // channel: handed over from the window's thread once, with no worker of
  // the shared pool woken in between. The command only waits (for the
  // session table, for room in the input queue), never blocks.
  loop->input_queue = SessionOrder::queue_name(kInputOrderLane, loop->events.id());
  // A keystroke that finds the input side idle (nothing queued in the lane,
  // the loop's writer waiting for input, the connection not inside libssh)
  // goes to the channel from the thread that received it, with no thread
  // woken at all; anything else takes the lane. finish() clears the home
  // before it lets go of the receiver and the channel.
  std::weak_ptr<Loop> weak = loop;
  auto direct = [weak](std::string_view data) -> std::size_t {
    const auto live = weak.lock();
    if (!live || !live->channel || !live->input->writer_idle()) return 0;
    return live->channel->try_write_now(std::as_bytes(std::span(data.data(), data.size())));
  };
  loop->input_home =
      loop->events.app().runtime().session_order().set_home(loop->input_queue, strand, std::move(direct));
  asio::co_spawn(strand, ssh_io_loop(std::move(loop)), asio::detached);
}

}  // namespace velnorix::ssh
