#include "ssh/supervisor.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "base/as_tuple.h"
#include "ssh/establish.h"
#include "ssh/io_loop.h"

namespace velnorix::ssh {
namespace {

using namespace asio::experimental::awaitable_operators;

// Waits `delay` or until the signal fires; true when it fired.
// Results of co_await are kept in named locals: GCC 12 destroys some
// temporaries of a co_await expression twice.
asio::awaitable<bool> wait_or_signal(std::chrono::steady_clock::duration delay,
                                     const std::shared_ptr<ShutdownSignal>& signal) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await (timer.async_wait(kAsTuple) || signal->wait());
  co_return signal->fired();
}

std::string loss_notice(const std::optional<std::string>& reason) {
  if (!reason) return notice_text(NoticeColour::Yellow, "Disconnected; reconnecting in 5 s...");
  return notice_text(NoticeColour::Red, "Disconnected: " + *reason) +
         notice_text(NoticeColour::Yellow, "Reconnecting in 5 s...").substr(2);
}

enum class Watch { Lost, Closed };

// Twice a second: is the session still connected?
asio::awaitable<Watch> watch_connection(const SshSessionPtr& session, const std::shared_ptr<ShutdownSignal>& signal) {
  for (;;) {
    const bool fired = co_await wait_or_signal(kSessionWatchInterval, signal);
    if (fired) co_return Watch::Closed;
    if (!session->client_handle()) co_return Watch::Lost;
  }
}

asio::awaitable<void> ssh_reconnect_supervisor(SessionEvents events) {
  // Held by value, not by reference: GCC 12 loses a reference local
  // across a suspension.
  const SshSessionPtr session = events.session_ptr();
  // The session's shutdown signal is its stop signal: a close stops an
  // attempt of the supervisor the same way as a manual one.
  const std::shared_ptr<ShutdownSignal> signal = session->stop_signal();
  std::optional<std::string> final_error;
  for (bool first = true;; first = false) {
    if (signal->fired()) break;
    if (!first) {
      std::optional<std::string> reason;
      session->update_record([&reason](SshSessionRecord& record) {
        reason = std::exchange(record.last_disconnect_reason, std::nullopt);
      });
      events.output(loss_notice(reason));
      const bool fired = co_await wait_or_signal(kReconnectDelay, signal);
      if (fired) break;
    }

    // Every attempt reads the record anew: a rename or a resize since the
    // last one counts.
    std::optional<SshSessionRecord> record = session->record();
    if (!record) break;
    AttemptRequest request;
    request.address = record->host + ":" + std::to_string(record->port);
    request.user = record->user;
    request.password = record->password;
    request.private_key = record->private_key;
    request.cols = record->cols;
    request.rows = record->rows;
    request.stored_name = record->multiplexer_session_name;
    if (auto tool = multiplexer_tool(record->reconnect_type)) request.tool = std::string(*tool);
    request.ask = !record->session_selected;
    record.reset();

    auto answers = make_bounded_channel<std::string>(kMfaQueueCapacity);
    // The previous attempt's answer queue closes as its sender is replaced.
    if (!session->put_mfa_sender(std::move(answers.sender))) break;
    auto attempt = co_await establish_ssh_session(events, std::move(request), std::move(answers.receiver));
    if (!attempt) {
      session->remove_channels();
      const std::string failure = attempt.err().text;
      events.notice(NoticeColour::Red, "Reconnect failed: " + failure);
      if (is_final_attempt_failure(failure)) {
        final_error = failure;
        break;
      }
      continue;
    }
    // Answers sent while connected queue here and are never read.
    MfaReceiver kept = std::move(attempt).value();
    if (signal->fired()) {
      // Closed while the attempt ran: what the attempt registered after the
      // close's teardown must not keep a connection open for a closed tab.
      session->remove_channels();
      break;
    }
    const Watch watched = co_await watch_connection(session, signal);
    if (watched == Watch::Closed) co_return;
  }
  session->teardown();
  events.exit(final_error.value_or(kSessionEndedText));
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

void start_ssh_reconnect_supervisor(SessionEvents events) {
  auto& io = events.app().runtime().io();
  asio::co_spawn(io, ssh_reconnect_supervisor(std::move(events)), asio::detached);
}

bool is_final_attempt_failure(std::string_view error_text) {
  return error_text == "Authentication failed" || error_text == "Private key authentication failed" ||
         starts_with(error_text, "Private key parse error: ") ||
         // The host-key check's refusals; a network failure never reads so.
         starts_with(error_text, "Connection error: the host key ") ||
         // libssh's text for the server's answer to an opening it refuses.
         starts_with(error_text, std::string(kChannelErrorPrefix) + "Channel opening failure: ");
}

}  // namespace velnorix::ssh
