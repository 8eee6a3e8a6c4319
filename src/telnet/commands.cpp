#include "telnet/commands.h"

#include <asio/error.hpp>
#include <utility>

#include "base/nul_bytes.h"
#include "core/runtime.h"
#include "core/session_commands.h"
#include "telnet/session.h"

namespace velnorix::telnet {

AsyncAnswer start_telnet_session(AppHandle& app, TelnetState& state, InvocationStamp stamp, std::string id,
                                 std::string host, std::uint16_t port) {
  if (auto clean = refuse_nul_bytes(host, "The host name"); !clean) co_return std::move(clean).err();
  auto executor = app.runtime().session_executor();
  auto pending = std::make_shared<PendingConnect>(executor);

  // A session already under this id (its tab is reconnecting) runs on until
  // the new connection stands, so a start that fails leaves it in place. An
  // earlier start of the id still connecting is superseded by this one, and
  // a close cancels this one while it connects, even one that got here
  // before this start did. Closed (or started again) while connecting, the
  // table closes the new session, and with it this connection, which is
  // nobody's any more.
  auto connect = [&](const SessionTable<TelnetSession>::Start& start)
      -> asio::awaitable<Result<std::shared_ptr<TelnetSession>>> {
    const std::string failure = co_await pending->connect(host, port);
    if (!failure.empty()) co_return error(failure);
    co_return std::make_shared<TelnetSession>(app, id, executor, pending->socket(), start.input());
  };
  const std::function<void()> cancel = [pending] { pending->cancel(); };
  const std::string cancelled = error_text(asio::error::operation_aborted);
  auto session = co_await start_session(state.sessions, id, stamp, cancel, cancelled, connect);
  if (!session) co_return std::move(session).err();
  // The old session was closed when this one opened, before the new one's
  // tasks exist: nothing the old one reads from here on reaches the tab.
  session.value()->run();
  co_return json::json_null();
}

AsyncAnswer write_telnet_input(TelnetState& state, std::string id, std::string data) {
  co_return co_await write_session_input(state.sessions, id, std::move(data), "Telnet session not found");
}

AsyncAnswer close_telnet_session(TelnetState& state, InvocationStamp stamp, std::string id) {
  co_return co_await close_session(state.sessions, stamp, id);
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
