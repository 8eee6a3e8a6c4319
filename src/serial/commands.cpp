#include "serial/commands.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/nul_bytes.h"
#include "base/os_error.h"
#include "base/run_on.h"
#include "core/events.h"
#include "core/runtime.h"
#include "core/session_commands.h"
#include "platform/serial_port_list.h"
#include "serial/port_list.h"
#include "serial/session.h"

namespace velnorix::serial {
namespace {

struct OpenedPort {
  std::unique_ptr<platform::SerialPort> port;
  std::unique_ptr<platform::SerialPort> reader_port;
};

}  // namespace

Answer list_serial_ports() {
  auto ports = platform::list_serial_ports();
  if (!ports) return std::move(ports).err();
  return serial_port_entries_json(map_serial_ports(*ports));
}

AsyncAnswer start_serial_session(AppHandle& app, SerialState& state, InvocationStamp stamp, std::string id,
                                 std::string port_name, std::uint32_t baud_rate, std::uint8_t data_bits,
                                 std::uint8_t stop_bits, std::string parity, std::string flow_control) {
  auto settings = line_settings(baud_rate, data_bits, stop_bits, parity, flow_control);
  if (!settings) co_return std::move(settings).err();
  if (auto clean = refuse_nul_bytes(port_name, "The port name"); !clean) co_return std::move(clean).err();

  // A session already under this id (its tab is being reconnected) runs on
  // until the new port is open, so a start that fails leaves it in place.
  // An earlier start of the id still opening is superseded by this one.
  const auto pool = app.runtime().blocking().get_executor();
  auto output = std::make_shared<SessionOutput>(app, id);
  std::unique_ptr<platform::SerialPort> reader_port;
  auto open = [&](const SessionTable<SerialSession>::Start& start)
      -> asio::awaitable<Result<std::shared_ptr<SerialSession>>> {
    // A close handed in after this start got to the table first: the port
    // is not even opened.
    if (!state.sessions.wanted(start)) co_return error(os_error_text(ECANCELED));
    // The session being replaced may hold this very port; it is silenced
    // once the new one is open, so its claim goes first.
    if (auto replaced = state.sessions.find(id)) replaced->release_port();
    auto open_port = [&]() -> Result<OpenedPort> {
      auto port = platform::SerialPort::open(port_name, *settings);
      if (!port) return std::move(port).err();
      auto clone = (*port)->try_clone();
      if (!clone) return std::move(clone).err();
      return OpenedPort{std::move(*port), std::move(*clone)};
    };
    auto opened = co_await run_blocking(pool, open_port);
    if (!opened) co_return std::move(opened).err();
    reader_port = std::move(opened->reader_port);
    co_return std::make_shared<SerialSession>(std::move(opened->port), pool, output);
  };
  // Closed, or started again, while the port was opening: the port is
  // nobody's, so it closes here. Otherwise the old session is silenced
  // before the new one says a word: nothing it reads from here on reaches
  // the tab.
  const std::function<void()> no_cancel;
  const std::string cancelled = os_error_text(ECANCELED);
  auto opened = co_await start_session(state.sessions, id, stamp, no_cancel, cancelled, open);
  if (!opened) co_return std::move(opened).err();
  std::shared_ptr<SerialSession> session = std::move(opened).value();

  output->pass([&] { (void)app.emit("serial-connected", session_connected_event(id).text); });

  std::string thread_failure;
  try {
    std::thread(serial_reader_thread, std::move(reader_port), output).detach();
  } catch (const std::system_error& e) {
    thread_failure = e.what();
  }
  if (!thread_failure.empty()) {
    state.sessions.close_if(id, session);
    co_return error("Failed to start the serial reader thread: " + thread_failure);
  }
  co_return json::json_null();
}

AsyncAnswer write_serial_input(SerialState& state, std::string id, std::string data) {
  co_return co_await write_session_input(state.sessions, id, std::move(data), "Serial session not found");
}

AsyncAnswer close_serial_session(SerialState& state, InvocationStamp stamp, std::string id) {
  co_return co_await close_session(state.sessions, stamp, id);
}

std::vector<CommandRow> command_rows() {
  return {
      sync_command<&list_serial_ports>("list_serial_ports"),
      async_command<&start_serial_session>(
          "start_serial_session", {"id", "portName", "baudRate", "dataBits", "stopBits", "parity", "flowControl"})
          .closed_by("close_serial_session"),
      async_command<&close_serial_session>("close_serial_session", {"id"}),
      async_command<&write_serial_input>("write_serial_input", {"id", "data"}).in_session_order(),
  };
}

}  // namespace velnorix::serial
