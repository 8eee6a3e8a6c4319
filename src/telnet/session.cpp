#include "telnet/session.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <vector>

#include "base/os_error.h"
#include "base/utf8_decoder.h"
#include "main/events.h"

namespace velnorix::telnet {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// How often a reader looks again while the page is behind on output.
constexpr auto kBacklogPause = 5ms;
// Reads in a row without going back to the event loop.
constexpr std::size_t kReadBurst = 16;

asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

void emit_output(AppHandle& app, EmitGate& events, const std::string& id, const std::string& text) {
  if (!text.empty()) events.pass([&] { (void)app.emit_output(id, text); });
}

void emit_exit(AppHandle& app, EmitGate& events, const std::string& id, const std::string& message) {
  events.pass([&] { (void)app.emit("pty-exit", pty_exit_event(id, message).text); });
}

}  // namespace

std::string error_text(const std::error_code& ec) {
  // Asio reports socket errors as errno values in a category of its own,
  // with wording of its own for some; the system's text reads the same as
  // everywhere else in the program.
  if (ec.category() == asio::system_category() || ec.category() == std::system_category() ||
      ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

void TaskHandle::abort() const {
  if (!control_ || !executor_) return;
  // The signal belongs to the session's executor; once the task has
  // finished its slot may point at freed handler memory, hence the check of
  // `done` there too.
  asio::post(*executor_, [control = control_] {
    if (!control->done) control->signal.emit(asio::cancellation_type::terminal);
  });
}

PendingConnect::PendingConnect(SessionExecutor executor)
    : executor_(executor), resolver_(executor), socket_(std::make_shared<tcp::socket>(executor)) {}

asio::awaitable<std::string> PendingConnect::connect(std::string host, std::uint16_t port) {
  auto self = shared_from_this();
  co_return co_await asio::co_spawn(executor_, self->connect_here(std::move(host), port), asio::use_awaitable);
}

asio::awaitable<std::string> PendingConnect::connect_here(std::string host, std::uint16_t port) {
  const std::string cancelled_text = error_text(asio::error::operation_aborted);
  if (cancelled_) co_return cancelled_text;

  std::vector<tcp::endpoint> endpoints;
  std::error_code parse_error;
  const auto address = asio::ip::make_address(host, parse_error);
  if (host.empty()) {
    // The resolver would take an empty name for this machine; it names no host.
  } else if (!parse_error) {
    endpoints.emplace_back(address, port);
  } else {
    auto [ec, results] = co_await resolver_.async_resolve(host, std::to_string(port),
                                                          tcp::resolver::numeric_service, kAsTuple);
    if (cancelled_) co_return cancelled_text;
    // Any failure to look the name up leaves no address to try.
    if (!ec)
      for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  if (endpoints.empty()) co_return "could not resolve to any address";

  std::error_code last;
  for (const auto& endpoint : endpoints) {
    std::error_code ignored;
    socket_->close(ignored);
    socket_->open(endpoint.protocol(), last);
    if (last) continue;
    auto [ec] = co_await socket_->async_connect(endpoint, kAsTuple);
    if (cancelled_) {
      socket_->close(ignored);
      co_return cancelled_text;
    }
    if (!ec) co_return std::string();
    last = ec;
  }
  std::error_code ignored;
  socket_->close(ignored);
  co_return error_text(last);
}

void PendingConnect::cancel() {
  asio::post(executor_, [self = shared_from_this()] {
    self->cancelled_ = true;
    self->resolver_.cancel();
    std::error_code ignored;
    self->socket_->close(ignored);
  });
}

asio::awaitable<void> telnet_reader_task(AppHandle& app, std::string id, std::shared_ptr<tcp::socket> socket,
                                         std::shared_ptr<EmitGate> events) {
  co_await asio::this_coro::throw_if_cancelled(false);
  std::vector<char> buffer(kReadBufferSize, 0);
  Utf8StreamDecoder decoder;
  // Only for chunks that are not valid text as they stand.
  std::string decoded;
  // Reads outside the event loop answer "would block" instead of waiting.
  std::error_code ignored;
  socket->non_blocking(true, ignored);
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  for (;;) {
    // While the page is behind, stop reading: TCP's own flow control then
    // holds the peer back and memory stays bounded.
    while (app.output_backlogged()) {
      pause.expires_after(kBacklogPause);
      co_await pause.async_wait(kAsTuple);
      if (co_await cancelled()) co_return;
    }
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(buffer), kAsTuple);
    if (co_await cancelled()) co_return;
    // What else has arrived already is read right here, each read still its
    // own event: a busy connection then costs one system call per chunk
    // instead of a round through the event loop, and after a burst the
    // other sessions on this thread get their turn. The burst passes the
    // gate as a whole (nothing in it waits), so a stop waits for it and its
    // events are out before the stop returns.
    const bool open = events->pass([&] {
      AppHandle::EventBurst burst_events(app);
      for (std::size_t burst = 0;; ++burst) {
        if (n > 0) {
          const std::string_view text = decoder.decode_view(std::string_view(buffer.data(), n), decoded);
          if (!text.empty()) (void)app.emit_output(id, text);
        }
        if (ec || burst == kReadBurst || app.output_backlogged()) break;
        n = socket->read_some(asio::buffer(buffer), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
          ec = {};
          break;
        }
      }
    });
    if (!open) co_return;  // stopped: nothing of it may get out any more
    if (!ec) continue;
    // A character cut off by the end of the stream is shown as U+FFFD
    // rather than dropped.
    emit_output(app, *events, id, decoder.finish());
    if (ec == asio::error::eof) emit_exit(app, *events, id, "Telnet connection closed");
    else emit_exit(app, *events, id, "Telnet read error: " + error_text(ec));
    co_return;
  }
}

asio::awaitable<void> telnet_writer_task(AppHandle& app, std::string id, std::shared_ptr<tcp::socket> socket,
                                         std::shared_ptr<InputQueue> input_rx, std::shared_ptr<EmitGate> events) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  bool aborted = false;
  for (;;) {
    auto bytes = co_await input_rx->pop();
    if (co_await cancelled()) {
      aborted = true;
      break;
    }
    if (!bytes) break;
    timer.expires_after(kWriteTimeout);
    auto outcome =
        co_await (asio::async_write(*socket, asio::buffer(*bytes), kAsTuple) || timer.async_wait(kAsTuple));
    if (co_await cancelled()) {
      aborted = true;
      break;
    }
    if (outcome.index() == 0) {
      const auto ec = std::get<0>(std::get<0>(outcome));
      if (!ec) {
        input_rx->written(bytes->size());
        continue;
      }
      // Input is refused before the end is told, so a write that follows
      // the "pty-exit" always gets the error.
      input_rx->close_receiver();
      emit_exit(app, *events, id, "Telnet write error: " + error_text(ec));
    } else {
      input_rx->close_receiver();
      emit_exit(app, *events, id, "Telnet write timed out after " + std::to_string(kWriteTimeout.count()) + " seconds");
    }
    break;
  }
  input_rx->close_receiver();
  if (!aborted) {
    std::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_send, ignored);
  }
}

TelnetSession spawn_session(AppHandle& app, const std::string& id, const SessionExecutor& executor,
                            std::shared_ptr<tcp::socket> socket) {
  auto queue = std::make_shared<InputQueue>();
  auto events = std::make_shared<EmitGate>();
  auto reader = std::make_shared<TaskControl>();
  auto writer = std::make_shared<TaskControl>();
  // The completion handlers run on the session's executor and keep the
  // signals alive for as long as the tasks can use them.
  asio::co_spawn(executor, telnet_reader_task(app, id, socket, events),
                 asio::bind_cancellation_slot(reader->signal.slot(), [reader](std::exception_ptr) { reader->done = true; }));
  asio::co_spawn(executor, telnet_writer_task(app, id, socket, queue, events),
                 asio::bind_cancellation_slot(writer->signal.slot(), [writer](std::exception_ptr) { writer->done = true; }));
  return TelnetSession{queue, TaskHandle(executor, reader), TaskHandle(executor, writer), events};
}

void stop_session(TelnetSession& session) {
  if (session.events) session.events->close();
  session.reader_task.abort();
  session.writer_task.abort();
  if (session.input_tx) session.input_tx->close_sender();
}

}  // namespace velnorix::telnet
