#pragma once
// The remote side of a session that keeps its shell in tmux or screen
// between connections: the scripts that list, attach, rename and end remote
// sessions, the parsers of the two listings, which remote session a first
// attempt attaches (asking the user when there is a choice), and the program
// the interactive channel starts.
//
// Both tools match a session named on their command line by prefix ("vn-tab-1"
// would also reach "vn-tab-12"), so every script here targets one session
// exactly: tmux through "=name", screen through the "pid.name" that its
// listing shows for exactly that name.
#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ssh/client_handle.h"
#include "ssh/session_events.h"
#include "ssh/shell_quote.h"
#include "ssh/state.h"

namespace velnorix::ssh {

inline constexpr std::string_view kRemoteSessionPrefix = "vn-";
inline constexpr std::chrono::seconds kSessionChoiceTimeout{120};

// One line of `tmux list-sessions -F '#{session_name} #{?session_attached,1,0}'`
// (line end removed): the name of a detached "vn-" session, else none.
std::optional<std::string> parse_tmux_sessions(std::string_view line);
// One line of `screen -ls`: the name after "pid." of a detached "vn-" session.
std::optional<std::string> parse_screen_sessions(std::string_view line);
// Every detached "vn-" session in a listing's output, ascending by bytes,
// without repeats.
std::vector<std::string> detached_sessions(std::string_view tool, std::string_view listing);

// Shell scripts (run with posix_shell_command). `name` is the raw session
// name; the scripts quote it themselves.
std::string multiplexer_list_script(std::string_view tool);
std::string tmux_attach_script(std::string_view name);
std::string screen_attach_script(std::string_view name);
std::string multiplexer_rename_script(std::string_view tool, std::string_view current, std::string_view next);
// Ends the session `name` of `tool` ("screen" or "tmux"); always exits 0.
std::string multiplexer_kill_command(std::string_view tool, std::string_view name);

// Why `name` cannot be a session name of `tool`, or none when it can.
std::optional<std::string> invalid_session_name(std::string_view tool, std::string_view name);

// Settles which remote session this attempt attaches (asking the user when
// there is a choice) and records it as selected. Returns the name to run
// under, or the listing's error text.
asio::awaitable<Result<std::string>> select_remote_session(const SessionEvents& events,
                                                           const SshClientHandle& handle, std::string_view tool,
                                                           std::string name);

// What the interactive channel runs for a session of `tool` named `name`.
struct RemoteProgram {
  std::optional<std::string> exec_command;  // none: the login shell
  bool multiplexer_missing = false;         // the tool was asked for but is not there
};
asio::awaitable<RemoteProgram> remote_program(const SshClientHandle& handle, std::string_view tool,
                                              const std::string& name);

}  // namespace velnorix::ssh
