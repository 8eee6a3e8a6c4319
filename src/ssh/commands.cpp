#include "ssh/commands.h"

#include <algorithm>
#include <unordered_map>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ssh/authenticate.h"
#include "ssh/establish.h"
#include "ssh/remote_command.h"
#include "ssh/remote_session.h"
#include "ssh/session_events.h"
#include "ssh/supervisor.h"

namespace velnorix::ssh {
namespace {

constexpr const char* kConnectionNotFound = "Connection not found";
constexpr const char* kInputLostText = "SSH connection lost; input was not sent";

// Under the table's lock: drops the ids whose tasks have all ended and whose
// stamps no start still on its way can be older than.
void forget_ended(std::unordered_map<std::string, StartOrder>& entries, std::uint64_t horizon) {
  std::erase_if(entries, [&](const auto& entry) {
    const StartOrder& order = entry.second;
    return order.generation.expired() && std::max(order.started, order.closed) < horizon;
  });
}

// Makes `generation` the id's latest start and retires the one before it,
// before anything of the new start touches a table. False, with
// `generation` retired (a newer start got here first) or stopped (a close
// handed in after it did), when the start was overtaken.
asio::awaitable<bool> replace_generation(const SshState& state, const std::string& id,
                                         const GenerationPtr& generation, InvocationStamp stamp) {
  GenerationPtr earlier;
  bool current = false;
  {
    auto lock = co_await state.generations->mutex.lock();
    auto& entries = state.generations->entries;
    StartOrder& order = entries[id];
    if (stamp.value < order.started) {
      generation->retire();
    } else if (stamp.value < order.closed) {
      generation->stop();
    } else {
      current = true;
      order.started = stamp.value;
      earlier = std::exchange(order.generation, generation).lock();
    }
    // Compared: the stamps that waited only for this start can go.
    stamp.arrived();
    forget_ended(entries, stamp.horizon());
  }
  if (earlier) earlier->retire();
  co_return current;
}

// Notes the close in the id's order and hands back the id's latest start,
// for the close to stop. None when a start handed in after the close owns
// the id: that one stays.
asio::awaitable<std::optional<GenerationPtr>> close_generation(const SshState& state, const std::string& id,
                                                                InvocationStamp stamp) {
  auto lock = co_await state.generations->mutex.lock();
  auto& entries = state.generations->entries;
  const std::uint64_t horizon = stamp.horizon();
  forget_ended(entries, horizon);
  auto it = entries.find(id);
  if (it == entries.end()) {
    // Only worth remembering while an older start may still arrive.
    if (horizon < stamp.value) entries[id].closed = stamp.value;
    co_return GenerationPtr();
  }
  if (stamp.value < it->second.started) co_return std::nullopt;
  it->second.closed = std::max(it->second.closed, stamp.value);
  co_return it->second.generation.lock();
}

// Removes the id's shutdown signal and fires it.
asio::awaitable<void> fire_shutdown_signal(const SshState& state, const std::string& id) {
  std::optional<std::shared_ptr<ShutdownSignal>> signal;
  {
    auto lock = co_await state.shutdown_signals->mutex.lock();
    auto& entries = state.shutdown_signals->entries;
    if (auto it = entries.find(id); it != entries.end()) {
      signal = std::move(it->second);
      entries.erase(it);
    }
  }
  if (signal && *signal) (*signal)->fire();
}

asio::awaitable<void> end_remote_multiplexer(const SshState& state, const std::string& id) {
  std::optional<SshSessionRecord> record = co_await find_entry(state.sessions, id);
  if (!record) co_return;
  auto tool = multiplexer_tool(record->reconnect_type);
  if (!tool) co_return;
  std::string command = posix_shell_command(multiplexer_kill_command(*tool, record->multiplexer_session_name));
  auto handle = co_await get_session_handle(state, id);
  if (!handle) co_return;
  // Every failure passes silently: the session goes anyway. The time limit
  // keeps a hung remote tmux from holding the connection's lock, and the
  // close, for good.
  auto outcome = co_await run_remote_command(handle.value(), std::move(command), ConnectionLock::Throughout);
  (void)outcome;
}

// Decodes one UTF-8 sequence at `i`; false for bytes that form none.
bool next_code_point(std::string_view text, std::size_t& i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) return false;
  out = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    out = (out << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return true;
}

// The characters of Unicode's White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `text` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    if (!next_code_point(text, i, c) || !is_unicode_space(c)) break;
    begin = i;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    char32_t c = 0;
    const bool decoded = next_code_point(text, i, c);
    if (!decoded) ++i;
    if (!decoded || !is_unicode_space(c)) end = i;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

ReconnectType effective_reconnect_type(std::optional<bool> auto_reconnect, std::optional<ReconnectType> given) {
  if (given) return *given;
  return auto_reconnect.value_or(false) ? ReconnectType::Simple : ReconnectType::Manual;
}

bool is_unicode_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    if (!next_code_point(text, i, c) || !is_unicode_space(c)) return false;
  }
  return true;
}

AsyncAnswer start_ssh_pty(AppHandle& app, SshState& state, InvocationStamp stamp, std::string id, std::string host,
                          std::uint16_t port, std::string user, std::optional<std::string> password,
                          std::optional<std::string> private_key, std::uint32_t cols, std::uint32_t rows,
                          std::optional<bool> auto_reconnect, std::optional<ReconnectType> reconnect_type) {
  diagnostic("Starting SSH connection to " + user + "@" + host + ":" + std::to_string(port) + "\n");
  const ReconnectType type = effective_reconnect_type(auto_reconnect, reconnect_type);
  auto generation = std::make_shared<SessionGeneration>();
  if (!co_await replace_generation(state, id, generation, stamp)) {
    // Overtaken by a close or a start handed in after it: the id is theirs,
    // so this start touches no table and answers as one stopped during its
    // attempt does.
    if (is_supervised(type)) co_return json::json_null();
    co_return error(generation->live() ? kSessionClosedText : kReplacedText);
  }
  // Whatever ran under this id stops, and all of it goes, before anything
  // new is registered.
  co_await fire_shutdown_signal(state, id);
  co_await teardown_ssh_session(state, id);

  SessionEvents events(app, id, generation);
  if (!is_supervised(type)) {
    auto answers = make_bounded_channel<std::string>(kMfaQueueCapacity);
    // Closed already: the attempt below ends at once.
    (void)co_await put_entry_if_live(state.mfa_senders, id, std::move(answers.sender), *generation);
    AttemptRequest request;
    request.address = host + ":" + std::to_string(port);
    request.user = std::move(user);
    request.password = std::move(password);
    request.private_key = std::move(private_key);
    request.cols = cols;
    request.rows = rows;
    auto attempt = co_await establish_ssh_session(events, state, std::move(request), std::move(answers.receiver));
    if (attempt) co_return json::json_null();
    // Nothing of a failed start stays behind (unless a newer start owns the
    // id by now).
    co_await remove_entry_if_live(state.input_senders, id, *generation);
    co_await remove_entry_if_live(state.resize_senders, id, *generation);
    co_await remove_entry_if_live(state.mfa_senders, id, *generation);
    co_await remove_entry_if_live(state.client_handles, id, *generation);
    co_await remove_entry_if_live(state.reconnect_choice_senders, id, *generation);
    co_await remove_entry_if_live(state.sessions, id, *generation);
    co_return std::move(attempt).err();
  }

  SshSessionRecord record = new_session_record(id, std::move(host), std::move(user), std::move(password),
                                               std::move(private_key), cols, rows, port, type);
  if (!co_await put_entry_if_live(state.sessions, id, std::move(record), *generation)) co_return json::json_null();
  // The session's shutdown signal is its start's stop signal: a close stops
  // an attempt of the supervisor the same way as a manual one.
  std::shared_ptr<ShutdownSignal> signal = generation->stop_signal();
  if (!co_await put_entry_if_live(state.shutdown_signals, id, signal, *generation)) co_return json::json_null();
  start_ssh_reconnect_supervisor(std::move(events), state, std::move(signal));
  co_return json::json_null();
}

AsyncAnswer close_ssh_pty(SshState& state, InvocationStamp stamp, std::string id) {
  // A start handed in after this close got here first: it is the tab's.
  std::optional<GenerationPtr> latest = co_await close_generation(state, id, stamp);
  if (!latest) co_return json::json_null();
  co_await end_remote_multiplexer(state, id);
  // A start still under way ends here, manual or supervised.
  if (*latest) (*latest)->stop();
  co_await fire_shutdown_signal(state, id);
  // With its entries gone the I/O loop stops, its channel closes, and the
  // connection ends with its last holder.
  co_await teardown_ssh_session(state, id);
  co_return json::json_null();
}

AsyncAnswer write_ssh_pty_input(AppHandle& app, SshState& state, std::string id, std::string data) {
  std::optional<InputSender> sender = co_await find_entry(state.input_senders, id);
  if (!sender) co_return error(kConnectionNotFound);
  if (co_await sender->send(std::move(data))) {
    // The loop that writes the input was resumed by the send on this very
    // executor (at home, see the input lane): one turn lets the keystroke
    // reach the socket before its answer goes out.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return json::json_null();
  }
  (void)app.emit_output(id, notice_text(NoticeColour::Red, kInputLostText));
  co_return error(kInputLostText);
}

AsyncAnswer resize_ssh_pty(SshState& state, std::string id, std::uint32_t cols, std::uint32_t rows) {
  auto& map = *state.resize_senders;
  auto lock = co_await map.mutex.lock();
  auto it = map.entries.find(id);
  if (it == map.entries.end()) co_return error(kConnectionNotFound);
  const ResizeSender sender = it->second;
  // A loop that has ended drops the size without error.
  (void)co_await sender.send(TerminalSize{cols, rows});
  co_return json::json_null();
}

AsyncAnswer answer_ssh_mfa(SshState& state, std::string id, std::vector<std::string> responses) {
  auto& map = *state.mfa_senders;
  auto lock = co_await map.mutex.lock();
  auto it = map.entries.find(id);
  if (it == map.entries.end()) co_return error("Auth response channel not found");
  const MfaSender sender = it->second;
  for (auto& response : responses)
    if (!co_await sender.send(std::move(response))) co_return error("Failed to send MFA response");
  co_return json::json_null();
}

AsyncAnswer answer_ssh_reconnect_choice(SshState& state, std::string id, std::optional<std::string> session_name) {
  std::optional<ReconnectChoiceSender> sender = co_await find_entry(state.reconnect_choice_senders, id);
  if (!sender) co_return error("Reconnect prompt channel not found");
  std::optional<std::string> choice;
  if (session_name && !is_unicode_blank(*session_name)) choice = std::move(session_name);
  if (!co_await sender->send(std::move(choice))) co_return error("Failed to send reconnect choice");
  co_return json::json_null();
}

AsyncAnswer rename_ssh_session(SshState& state, std::string id, std::string new_name) {
  const std::string name(trim_unicode_space(new_name));
  if (name.empty()) co_return error("New session name cannot be empty");
  std::optional<SshSessionRecord> record = co_await find_entry(state.sessions, id);
  if (!record) co_return error("SSH session not found or not in reconnect mode");
  const std::string current = std::move(record->multiplexer_session_name);
  const ReconnectType type = record->reconnect_type;
  record.reset();
  if (current == name) co_return json::json_null();
  auto tool = multiplexer_tool(type);
  if (!tool) co_return error("Session is not in screen/tmux mode");
  if (auto invalid = invalid_session_name(*tool, name)) co_return error(std::move(*invalid));
  auto handle = co_await get_session_handle(state, id);
  if (!handle) co_return std::move(handle).err();
  auto renamed =
      co_await run_remote_command(handle.value(), posix_shell_command(multiplexer_rename_script(*tool, current, name)));
  if (!renamed) co_return std::move(renamed).err();
  co_await update_session_record(state, id, name, std::nullopt);
  co_return json::json_null();
}

std::vector<CommandRow> command_rows() {
  return {
      async_command<&start_ssh_pty>("start_ssh_pty", {"id", "host", "port", "user", "password", "privateKey", "cols",
                                                      "rows", "autoReconnect", "reconnectType"})
          .closed_by("close_ssh_pty"),
      async_command<&close_ssh_pty>("close_ssh_pty", {"id"}),
      async_command<&write_ssh_pty_input>("write_ssh_pty_input", {"id", "data"}).in_session_order(kInputOrderLane),
      // Sizes keep their order among themselves but never wait behind input
      // that waits for room.
      async_command<&resize_ssh_pty>("resize_ssh_pty", {"id", "cols", "rows"}).in_session_order("resize"),
      async_command<&answer_ssh_mfa>("answer_ssh_mfa", {"id", "responses"}),
      async_command<&answer_ssh_reconnect_choice>("answer_ssh_reconnect_choice", {"id", "sessionName"}),
      async_command<&rename_ssh_session>("rename_ssh_session", {"id", "newName"}),
  };
}

}  // namespace velnorix::ssh
