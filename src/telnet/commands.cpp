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
namespace {

// What an id had, running or still connecting, taken out of the maps under
// the lock so it can be stopped after the lock is released.
struct Taken {
  std::optional<TelnetSession> session;
  std::shared_ptr<PendingConnect> pending;
  void stop() {
    if (session) stop_session(*session);
    if (pending) pending->cancel();
  }
};

Taken take(TelnetState& state, const std::string& id) {
  Taken taken;
  if (auto it = state.sessions.find(id); it != state.sessions.end()) {
    taken.session = std::move(it->second);
    state.sessions.erase(it);
  }
  if (auto it = state.connecting.find(id); it != state.connecting.end()) {
    taken.pending = std::move(it->second);
    state.connecting.erase(it);
  }
  return taken;
}

}  // namespace

AsyncAnswer start_telnet_session(AppHandle& app, TelnetState& state, std::string id, std::string host,
                                 std::uint16_t port) {
  if (auto clean = refuse_nul_bytes(host, "The host name"); !clean) co_return std::move(clean).err();
  auto executor = app.runtime().session_executor();
  auto pending = std::make_shared<PendingConnect>(executor);

  // A session already under this id (its tab is reconnecting) runs on until
  // the new connection stands, so a start that fails leaves it in place. An
  // earlier start of the id still connecting is superseded by this one.
  {
    auto lock = co_await state.mutex.lock();
    std::shared_ptr<PendingConnect> earlier = std::exchange(state.connecting[id], pending);
    lock.unlock();
    if (earlier) earlier->cancel();
  }

  const std::string failure = co_await pending->connect(host, port);

  auto lock = co_await state.mutex.lock();
  auto it = state.connecting.find(id);
  const bool still_wanted = it != state.connecting.end() && it->second == pending;
  if (still_wanted) state.connecting.erase(it);
  if (!failure.empty()) co_return error(failure);
  if (!still_wanted) {
    // Closed (or started again) while connecting: this connection is
    // nobody's any more.
    pending->cancel();
    co_return error(error_text(asio::error::operation_aborted));
  }
  // Silenced before the new session's tasks exist: nothing the old one
  // reads from here on reaches the tab.
  if (auto old = state.sessions.find(id); old != state.sessions.end()) {
    stop_session(old->second);
    state.sessions.erase(old);
  }
  state.sessions[id] = spawn_session(app, id, executor, pending->socket());
  co_return json::json_null();
}

AsyncAnswer write_telnet_input(TelnetState& state, std::string id, std::string data) {
  auto lock = co_await state.mutex.lock();
  auto it = state.sessions.find(id);
  if (it == state.sessions.end()) co_return error("Telnet session not found");
  switch (it->second.input_tx->push(std::move(data))) {
    case InputQueue::Push::Queued:
      break;
    case InputQueue::Push::Full:
      co_return error(input_full_text());
    case InputQueue::Push::Closed:
      co_return error("Failed to send Telnet input");
  }
  co_return json::json_null();
}

AsyncAnswer close_telnet_session(TelnetState& state, std::string id) {
  Taken taken;
  {
    auto lock = co_await state.mutex.lock();
    taken = take(state, id);
  }
  taken.stop();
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
