#include "telnet/commands.h"

#include <asio/error.hpp>
#include <optional>
#include <utility>

#include "base/nul_bytes.h"

#include "base/input_limit.h"
#include "main/runtime.h"
#include "telnet/input_queue.h"
#include "telnet/session.h"

namespace velnorix::telnet {

void TelnetLink::attach(TelnetSession session) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      session_ = std::move(session);
      return;
    }
  }
  stop_session(session);
}

Status TelnetLink::write(std::string data) {
  std::shared_ptr<InputQueue> queue;
  {
    std::lock_guard lock(mutex_);
    if (session_) queue = session_->input_tx;
  }
  if (!queue) return error("Telnet session not found");
  switch (queue->push(std::move(data))) {
    case InputQueue::Push::Queued:
      return ok_status();
    case InputQueue::Push::Full:
      return error(input_full_text());
    case InputQueue::Push::Closed:
      break;
  }
  return error("Failed to send Telnet input");
}

void TelnetLink::close() {
  std::optional<TelnetSession> taken;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    taken = std::move(session_);
    session_.reset();
  }
  if (taken) stop_session(*taken);
}

AsyncAnswer start_telnet_session(AppHandle& app, TelnetState& state, InvocationStamp stamp, std::string id,
                                 std::string host, std::uint16_t port) {
  if (auto clean = refuse_nul_bytes(host, "The host name"); !clean) co_return std::move(clean).err();
  auto executor = app.runtime().session_executor();
  auto pending = std::make_shared<PendingConnect>(executor);

  // A session already under this id (its tab is reconnecting) runs on until
  // the new connection stands, so a start that fails leaves it in place. An
  // earlier start of the id still connecting is superseded by this one, and
  // a close cancels this one while it connects, even one that got here
  // before this start did.
  auto start = state.sessions.begin(id, [pending] { pending->cancel(); }, stamp);

  const std::string failure = co_await pending->connect(host, port);
  if (!failure.empty()) {
    state.sessions.abandon(start);
    co_return error(failure);
  }
  // The old session is silenced here, before the new one's tasks exist:
  // nothing the old one reads from here on reaches the tab.
  auto link = std::make_shared<TelnetLink>();
  if (!state.sessions.open(start, link)) {
    // Closed (or started again) while connecting: this connection is
    // nobody's any more.
    pending->cancel();
    co_return error(error_text(asio::error::operation_aborted));
  }
  link->attach(spawn_session(app, id, executor, pending->socket()));
  co_return json::json_null();
}

AsyncAnswer write_telnet_input(TelnetState& state, std::string id, std::string data) {
  auto session = state.sessions.find(id);
  if (!session) co_return error("Telnet session not found");
  if (auto written = session->write(std::move(data)); !written) co_return written.err();
  co_return json::json_null();
}

AsyncAnswer close_telnet_session(TelnetState& state, InvocationStamp stamp, std::string id) {
  state.sessions.close(id, stamp);
  co_return json::json_null();
}

std::vector<CommandRow> command_rows() {
  return {
      async_command<&start_telnet_session>("start_telnet_session", {"id", "host", "port"})
          .closed_by("close_telnet_session"),
      async_command<&close_telnet_session>("close_telnet_session", {"id"}),
      async_command<&write_telnet_input>("write_telnet_input", {"id", "data"}).in_session_order(),
  };
}

}  // namespace velnorix::telnet
