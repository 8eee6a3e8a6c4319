#include "ssh/remote_session.h"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "base/as_tuple.h"
#include "json/writer.h"
#include "ssh/remote_command.h"

namespace velnorix::ssh {
namespace {

using namespace asio::experimental::awaitable_operators;

bool is_field_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The first two white-space-separated fields of a line.
std::pair<std::string_view, std::string_view> first_fields(std::string_view line) {
  std::string_view fields[2];
  std::size_t i = 0;
  for (auto& field : fields) {
    while (i < line.size() && is_field_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_field_space(line[i])) ++i;
    field = line.substr(start, i - start);
  }
  return {fields[0], fields[1]};
}

bool has_session_prefix(std::string_view name) { return name.substr(0, kRemoteSessionPrefix.size()) == kRemoteSessionPrefix; }

// tmux reads "=name" as exactly that session, never one it merely begins.
std::string tmux_exact_target(std::string_view name) { return shell_quote("=" + std::string(name)); }

// Sets $target to the "pid.name" of the screen session called exactly
// `name` (attached or not), or to nothing. The listing's session lines are
// tab-separated ("\tpid.name\t(...)"), so a name with blanks stays whole.
// The name reaches awk through its environment, which awk takes byte for
// byte (an -v assignment would interpret backslashes).
std::string screen_lookup_script(std::string_view name) {
  return "target=$(screen -ls 2>/dev/null | name=" + shell_quote(name) +
         " awk -F '\t' '{ i = index($2, \".\"); if (i > 1 && substr($2, i + 1) == ENVIRON[\"name\"]) { print $2; exit } "
         "}')";
}

const char* const kScreenSettings = "'termcapinfo xterm* ti@:te@' 'defscrollback 10000' 'escape ^Bb'";

std::string prompt_event(std::string_view id, std::string_view tool, const std::vector<std::string>& sessions) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("id");
  w.string(id);
  w.key("tool");
  w.string(tool);
  w.key("sessions");
  w.begin_array();
  for (const auto& name : sessions) w.string(name);
  w.end_array();
  w.end_object();
  return out;
}

// Steps 4 and 5 of the selection: ask, and wait for the answer, the queue's
// closing or the time-out. Returns the chosen name, if any.
// `closed` tells whether the question's queue was closed under it: only a
// close or a newer start of the tab removes it.
asio::awaitable<std::optional<std::string>> ask_for_session(const SessionEvents& events, std::string_view tool,
                                                            const std::vector<std::string>& sessions, bool& closed) {
  const std::string& id = events.id();
  auto queue = make_bounded_channel<std::optional<std::string>>(kReconnectChoiceCapacity);
  if (!events.session().put_reconnect_choice_sender(std::move(queue.sender))) {
    closed = true;
    co_return std::nullopt;
  }
  std::optional<std::string> chosen;
  if (events.emit("ssh-reconnect-session-prompt", prompt_event(id, tool, sessions))) {
    asio::steady_timer timeout(co_await asio::this_coro::executor, kSessionChoiceTimeout);
    auto outcome = co_await (queue.receiver.receive() || timeout.async_wait(kAsTuple));
    // A received none, the queue's closing and the time-out all keep the name.
    if (outcome.index() == 0) {
      auto& received = std::get<0>(outcome);
      if (!received) closed = true;
      else if (*received) chosen = std::move(**received);
    }
  }
  events.session().remove_reconnect_choice_sender();
  co_return chosen;
}

}  // namespace

std::optional<std::string> parse_tmux_sessions(std::string_view line) {
  auto [name, attached] = first_fields(line);
  if (attached != "0" || !has_session_prefix(name)) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> parse_screen_sessions(std::string_view line) {
  if (line.find("Detached") == std::string_view::npos) return std::nullopt;
  std::string_view field = first_fields(line).first;
  const std::size_t dot = field.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view name = field.substr(dot + 1);
  if (!has_session_prefix(name)) return std::nullopt;
  return std::string(name);
}

std::vector<std::string> detached_sessions(std::string_view tool, std::string_view listing) {
  std::vector<std::string> names;
  while (!listing.empty()) {
    const std::size_t end = std::min(listing.find('\n'), listing.size());
    std::string_view line = listing.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    listing.remove_prefix(std::min(end + 1, listing.size()));
    auto name = tool == "screen" ? parse_screen_sessions(line) : parse_tmux_sessions(line);
    if (name) names.push_back(std::move(*name));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string multiplexer_list_script(std::string_view tool) {
  if (tool == "screen") return "screen -ls 2>/dev/null || true";
  return "tmux list-sessions -F '#{session_name} #{?session_attached,1,0}' 2>/dev/null || true";
}

std::string tmux_attach_script(std::string_view name) {
  // The mouse setting rides in each form's own command queue ("\;"), so it
  // applies while the client is attached, not after it has left.
  const std::string q = shell_quote(name);
  const std::string mouse = " \\; set -g mouse on";
  return "tmux new-session -A -s " + q + mouse + " 2>/dev/null || tmux attach-session -t " + tmux_exact_target(name) +
         mouse + " 2>/dev/null || tmux new-session -s " + q + mouse + "; true";
}

std::string screen_attach_script(std::string_view name) {
  // An existing session is reattached by its exact "pid.name" and needs no
  // settings file; a new one reads its settings from a temporary file that
  // goes when the script ends, also when the connection drops under it (the
  // shell runs the trap once the screen client has gone).
  std::string s = "name=" + shell_quote(name) + "\n";
  s += screen_lookup_script(name) + "\n";
  s += "printf '\\033[32m[Velnorix] Screen mode: wheel scroll and 10000 lines scrollback enabled. "
       "Escape key is Ctrl+B.\\033[0m\\n'\n";
  s += "if [ -n \"$target\" ]; then\n";
  s += "  screen -S \"$target\" -X eval " + std::string(kScreenSettings) + " >/dev/null 2>&1\n";
  s += "  exec screen -d -r \"$target\"\n";
  s += "fi\n";
  s += "tmp_rc=$(mktemp \"${TMPDIR:-/tmp}/velnorix-screenrc.XXXXXX\" 2>/dev/null || "
       "mktemp -t velnorix-screenrc.XXXXXX) || exit 1\n";
  s += "trap 'rm -f \"$tmp_rc\"' EXIT\n";
  s += "trap 'exit 129' HUP\n";
  s += "trap 'exit 143' TERM\n";
  s += "printf '%s\\n%s\\n%s\\n' " + std::string(kScreenSettings) + " > \"$tmp_rc\"\n";
  s += "screen -c \"$tmp_rc\" -S \"$name\"";
  return s;
}

std::string multiplexer_rename_script(std::string_view tool, std::string_view current, std::string_view next) {
  if (tool == "screen")
    return screen_lookup_script(current) + "; [ -z \"$target\" ] || screen -S \"$target\" -X sessionname " +
           shell_quote(next) + " 2>/dev/null; true";
  return "tmux rename-session -t " + tmux_exact_target(current) + " " + shell_quote(next) + " 2>/dev/null || true";
}

std::string multiplexer_kill_command(std::string_view tool, std::string_view name) {
  if (tool == "screen")
    return screen_lookup_script(name) + "; [ -z \"$target\" ] || screen -S \"$target\" -X quit 2>/dev/null; exit 0";
  return "tmux kill-session -t " + tmux_exact_target(name) + " 2>/dev/null; exit 0";
}

std::optional<std::string> invalid_session_name(std::string_view tool, std::string_view name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return std::string("Session name cannot contain control characters");
  // tmux would store such a name with "_" in place of these characters, and
  // the session would no longer be found under the name the record keeps.
  if (tool == "tmux" && name.find_first_of(":.") != std::string_view::npos)
    return std::string("tmux session names cannot contain \":\" or \".\"");
  return std::nullopt;
}

asio::awaitable<Result<std::string>> select_remote_session(const SessionEvents& events,
                                                           const SshClientHandle& handle, std::string_view tool,
                                                           std::string name) {
  if (co_await remote_command_exists(handle, tool)) {
    auto listing = co_await run_remote_command(handle, posix_shell_command(multiplexer_list_script(tool)));
    if (!listing) co_return std::move(listing).err();
    std::vector<std::string> sessions = detached_sessions(tool, listing.value());
    if (!sessions.empty()) {
      bool closed = false;
      std::optional<std::string> chosen = co_await ask_for_session(events, tool, sessions, closed);
      if (chosen) name = std::move(*chosen);
      // Closed while the question was open: attaching now would leave a
      // remote session behind that no tab will ever end. The queue closes
      // as the close begins, before the session's record goes.
      if (closed || !events.session().record()) co_return error(kSessionClosedText);
    }
  }
  events.session().update_record([&name](SshSessionRecord& record) {
    record.multiplexer_session_name = name;
    record.session_selected = true;
  });
  co_return name;
}

asio::awaitable<RemoteProgram> remote_program(const SshClientHandle& handle, std::string_view tool,
                                              const std::string& name) {
  RemoteProgram program;
  if (!co_await remote_command_exists(handle, tool)) {
    program.multiplexer_missing = true;
    co_return program;
  }
  program.exec_command = posix_shell_command(tool == "screen" ? screen_attach_script(name) : tmux_attach_script(name));
  co_return program;
}

}  // namespace velnorix::ssh
