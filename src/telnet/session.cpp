#include "telnet/session.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <vector>

#include "base/as_tuple.h"
#include "base/cancelled.h"
#include "base/os_error.h"
#include "core/events.h"

namespace velnorix::telnet {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Reads in a row without going back to the event loop.
constexpr std::size_t kReadBurst = 16;

// What input to a session whose writer has gone answers.
const char* const kSendFailedText = "Failed to send Telnet input";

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

asio::awaitable<void> telnet_reader_task(std::shared_ptr<tcp::socket> socket, std::shared_ptr<SessionOutput> output) {
  co_await asio::this_coro::throw_if_cancelled(false);
  std::vector<char> buffer(kReadBufferSize, 0);
  // Reads outside the event loop answer "would block" instead of waiting.
  std::error_code ignored;
  socket->non_blocking(true, ignored);
  for (;;) {
    // While the page is behind, stop reading: TCP's own flow control then
    // holds the peer back and memory stays bounded. The wait leaves this
    // thread to the other sessions until the window takes output.
    co_await output->room();
    if (co_await cancelled()) co_return;
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(buffer), kAsTuple);
    if (co_await cancelled()) co_return;
    // What else has arrived already is read right here, each read still its
    // own event: a busy connection then costs one system call per chunk
    // instead of a round through the event loop, and after a burst the
    // other sessions on this thread get their turn. The burst passes the
    // gate as a whole (nothing in it waits), so a close waits for it and its
    // events are out before the close returns.
    const bool open = output->burst([&](auto&& emit) {
      for (std::size_t burst = 0;; ++burst) {
        if (n > 0) emit(std::string_view(buffer.data(), n));
        if (ec || burst == kReadBurst || output->backlogged()) break;
        n = socket->read_some(asio::buffer(buffer), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
          ec = {};
          break;
        }
      }
    });
    if (!open) co_return;  // closed: nothing of it may get out any more
    if (!ec) continue;
    // A character cut off by the end of the stream is shown as U+FFFD
    // rather than dropped.
    output->end(ec == asio::error::eof ? std::string("Telnet connection closed")
                                       : "Telnet read error: " + error_text(ec));
    co_return;
  }
}

asio::awaitable<void> telnet_writer_task(AppHandle& app, std::shared_ptr<tcp::socket> socket,
                                         std::shared_ptr<SessionInput> input_rx,
                                         std::shared_ptr<SessionOutput> output) {
  co_await asio::this_coro::throw_if_cancelled(false);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto fail = [&](const std::string& message) {
    // Input is refused before the end is told, so a write that follows the
    // "pty-exit" always gets the error.
    input_rx->close(kSendFailedText);
    output->pass_until_retired([&] { (void)app.emit("pty-exit", pty_exit_event(output->id(), message).text); });
  };
  bool aborted = false;
  for (;;) {
    // Input queued from another thread resumes the writer here, on its own
    // executor; nothing once the queue is closed.
    std::optional<std::string> bytes = co_await input_rx->next();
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
      fail("Telnet write error: " + error_text(ec));
    } else {
      fail("Telnet write timed out after " + std::to_string(kWriteTimeout.count()) + " seconds");
    }
    break;
  }
  input_rx->close(kSendFailedText);
  if (!aborted) {
    std::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_send, ignored);
  }
}

namespace {

TaskHandle spawn_task(const SessionExecutor& executor, asio::awaitable<void> task) {
  auto control = std::make_shared<TaskControl>();
  // The completion handler runs on the session's executor and keeps the
  // signal alive for as long as the task can use it.
  asio::co_spawn(executor, std::move(task),
                 asio::bind_cancellation_slot(control->signal.slot(),
                                              [control](std::exception_ptr) { control->done = true; }));
  return TaskHandle(executor, control);
}

}  // namespace

TelnetSession::TelnetSession(AppHandle& app, std::string id, SessionExecutor executor,
                             std::shared_ptr<tcp::socket> socket, std::shared_ptr<SessionInput> input)
    : app_(app),
      executor_(std::move(executor)),
      output_(std::make_shared<SessionOutput>(app, std::move(id))),
      input_tx_(std::move(input)),
      socket_(std::move(socket)) {}

TelnetSession::~TelnetSession() { close(); }

void TelnetSession::run() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  reader_task_ = spawn_task(executor_, telnet_reader_task(socket_, output_));
  writer_task_ = spawn_task(executor_, telnet_writer_task(app_, socket_, input_tx_, output_));
}

Status TelnetSession::write(std::string data) {
  switch (input_tx_->push(std::move(data))) {
    case SessionInput::Push::Queued:
      return ok_status();
    case SessionInput::Push::Full:
      return error(input_full_text());
    case SessionInput::Push::Closed:
    case SessionInput::Push::Failed:
      break;
  }
  return error(kSendFailedText);
}

void TelnetSession::close() {
  // First the gate: it waits for a burst in progress, and nothing of the
  // session gets out after it.
  output_->retire();
  input_tx_->close(kSendFailedText);
  std::shared_ptr<tcp::socket> socket;
  TaskHandle reader, writer;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    socket = std::move(socket_);
    reader = reader_task_;
    writer = writer_task_;
  }
  reader.abort();
  writer.abort();
  // After the stops (the executor runs them in order): the tasks see
  // themselves stopped, not a closed socket, and the connection is gone
  // even where a task never ran.
  asio::post(executor_, [socket = std::move(socket)] {
    std::error_code ignored;
    socket->close(ignored);
  });
}

}  // namespace velnorix::telnet
