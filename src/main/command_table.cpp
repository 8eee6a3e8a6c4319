/*
 * Holds the commands the page can invoke and finds them by name. The dispatcher looks up a row,
 * reads the arguments its specs name and hands them to the row's body, which takes them out by
 * position. The kind at a position and the type passed to arg for it must therefore agree, which
 * the compiler cannot check. Table and index are each built once, on first use, and stay
 * unchanged, so pointers to rows remain valid.
 */
#include "main/command_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "local/commands.h"
#include "logs/commands.h"
#include "main/app_state.h"
#include "main/events.h"
#include "serial/commands.h"
#include "store/commands.h"
#include "telnet/commands.h"

namespace velnorix {
namespace {

using K = ArgKind;
using Args = std::vector<std::any>;

// Moves argument `i` out as its kind's C++ type.
template <class T>
T arg(Args& a, std::size_t i) {
  // `T` must be exactly the type the kind is read as: U16 comes out as std::uint16_t, and asking
  // for int would throw std::bad_any_cast. The element is left moved-from, so a body takes each
  // index once.
  return std::any_cast<T&&>(std::move(a[i]));
}

using Text = std::string;
using OptText = std::optional<std::string>;

// Sync rows fill the fourth member of CommandSpec; async rows leave it as {} and fill the fifth. A
// row that names no order gets Order::Free.
std::vector<CommandSpec> build_table() {
  return {
      // Local side: state look-ups, local shells, settings, bookmarks, logs, version, port list.
      {"get_startup_dir", Run::Sync, {},
       [](AppHandle& app, Args&) { return local::get_startup_dir(app.state<AppState>()); }},
      {"start_pty", Run::Sync, {{"cols", K::U16}, {"rows", K::U16}, {"id", K::Text}, {"cwd", K::OptionalText}},
       [](AppHandle& app, Args& a) {
         // The spec order also decides which error is shown: with both "cols" and "id" missing,
         // "cols" is reported. The arg calls themselves may run in any order, as each takes a
         // different index.
         return local::start_pty(app, app.state<AppState>(), arg<std::uint16_t>(a, 0), arg<std::uint16_t>(a, 1),
                                 arg<Text>(a, 2), arg<OptText>(a, 3));
       }},
      {"write_pty_input", Run::Sync, {{"id", K::Text}, {"data", K::Text}},
       [](AppHandle& app, Args& a) {
         // Needs no queue: a sync body finishes before dispatch_command returns, so input keeps
         // the order of the calls.
         return local::write_pty_input(app.state<AppState>(), arg<Text>(a, 0), arg<Text>(a, 1));
       }},
      {"resize_pty", Run::Sync, {{"id", K::Text}, {"cols", K::U16}, {"rows", K::U16}},
       [](AppHandle& app, Args& a) {
         // Here the id comes first, unlike in start_pty, so the indexes differ.
         return local::resize_pty(app.state<AppState>(), arg<Text>(a, 0), arg<std::uint16_t>(a, 1),
                                  arg<std::uint16_t>(a, 2));
       }},
      {"close_pty", Run::Sync, {{"id", K::Text}},
       [](AppHandle& app, Args& a) { return local::close_pty(app.state<AppState>(), arg<Text>(a, 0)); }},
      {"get_settings", Run::Sync, {}, [](AppHandle& app, Args&) { return store::get_settings_command(app); }},
      {"save_settings", Run::Sync, {{"settings", K::Settings}},
       [](AppHandle& app, Args& a) { return store::save_settings_command(app, arg<store::Settings>(a, 0)); }},
      {"get_connections", Run::Sync, {}, [](AppHandle& app, Args&) { return store::get_connections_command(app); }},
      {"save_connection", Run::Sync, {{"connection", K::SavedConnection}},
       [](AppHandle& app, Args& a) {
         // The connection is already converted when the body runs; one that cannot be read is
         // answered as an argument error and does not reach the store.
         return store::save_connection_command(app, arg<store::SavedConnection>(a, 0));
       }},
      {"delete_connection", Run::Sync, {{"id", K::Text}},
       [](AppHandle& app, Args& a) { return store::delete_connection_command(app, arg<Text>(a, 0)); }},
      {"touch_connection", Run::Sync, {{"id", K::Text}, {"timestamp", K::U64}},
       [](AppHandle& app, Args& a) {
         return store::touch_connection_command(app, arg<Text>(a, 0), arg<std::uint64_t>(a, 1));
       }},
      {"save_terminal_log", Run::Sync, {{"content", K::Text}, {"tabName", K::Text}},
       [](AppHandle&, Args& a) { return logs::save_terminal_log(arg<Text>(a, 0), arg<Text>(a, 1)); }},
      {"append_to_log", Run::Sync, {{"path", K::Text}, {"content", K::Text}},
       [](AppHandle&, Args& a) { return logs::append_to_log(arg<Text>(a, 0), arg<Text>(a, 1)); }},
      {"get_version_info", Run::Sync, {}, [](AppHandle&, Args&) -> Answer { return version_info(); }},
      {"list_serial_ports", Run::Sync, {}, [](AppHandle&, Args&) { return serial::list_serial_ports(); }},

      // Serial sessions.
      {"start_serial_session", Run::Async,
       {{"id", K::Text},
        {"portName", K::Text},
        {"baudRate", K::U32},
        {"dataBits", K::U8},
        {"stopBits", K::U8},
        {"parity", K::Text},
        {"flowControl", K::Text}},
       {},
       [](AppHandle& app, Args& a) {
         // The lambda is no coroutine itself: it moves the arguments into the call and returns the
         // awaitable, which run_async then awaits.
         return serial::start_serial_session(app, app.state<serial::SerialState>(), arg<Text>(a, 0),
                                             arg<Text>(a, 1), arg<std::uint32_t>(a, 2), arg<std::uint8_t>(a, 3),
                                             arg<std::uint8_t>(a, 4), arg<Text>(a, 5), arg<Text>(a, 6));
       }},
      {"close_serial_session", Run::Async, {{"id", K::Text}}, {},
       [](AppHandle& app, Args& a) {
         // Has no PerSession order, so it runs as a task of its own and does not wait for input
         // queued under the same id.
         return serial::close_serial_session(app.state<serial::SerialState>(), arg<Text>(a, 0));
       }},
      {"write_serial_input", Run::Async, {{"id", K::Text}, {"data", K::Text}}, {},
       [](AppHandle& app, Args& a) {
         // For PerSession rows the dispatcher looks for the keys "id" and "data" by name, to
         // choose the queue and to count the waiting bytes. Under another id key the command would
         // run as an unordered task.
         return serial::write_serial_input(app.state<serial::SerialState>(), arg<Text>(a, 0), arg<Text>(a, 1));
       },
       Order::PerSession},

      // Telnet sessions.
      {"start_telnet_session", Run::Async, {{"id", K::Text}, {"host", K::Text}, {"port", K::U16}}, {},
       [](AppHandle& app, Args& a) {
         return telnet::start_telnet_session(app, app.state<telnet::TelnetState>(), arg<Text>(a, 0),
                                             arg<Text>(a, 1), arg<std::uint16_t>(a, 2));
       }},
      {"close_telnet_session", Run::Async, {{"id", K::Text}}, {},
       [](AppHandle& app, Args& a) {
         return telnet::close_telnet_session(app.state<telnet::TelnetState>(), arg<Text>(a, 0));
       }},
      {"write_telnet_input", Run::Async, {{"id", K::Text}, {"data", K::Text}}, {},
       [](AppHandle& app, Args& a) {
         // Queued like serial input: "a" and then "b" sent for one id take effect in that order.
         return telnet::write_telnet_input(app.state<telnet::TelnetState>(), arg<Text>(a, 0), arg<Text>(a, 1));
       },
       Order::PerSession},
  };
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // A local static is built by the first caller even when several threads arrive together, and the
  // others wait for it.
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandSpec*> m;
    // The index points into the table, so the table must not grow or be reordered afterwards.
    // emplace keeps the first row of a name; a second row with the same name would never be found.
    for (const auto& c : command_table()) m.emplace(c.name, &c);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace velnorix
