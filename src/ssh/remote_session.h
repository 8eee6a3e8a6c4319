#pragma once
// The remote side of a session that keeps its shell in tmux or screen
// between connections: which remote session to attach, and the program the
// interactive channel starts. Until remote multiplexer sessions are built,
// every session starts the plain login shell; the connection attempt
// already calls through these seams at the points where they belong.
#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ssh/client_handle.h"
#include "ssh/session_events.h"
#include "ssh/shell_quote.h"
#include "ssh/state.h"

namespace velnorix::ssh {

// The remote command that ends the multiplexer session `name` of `tool`
// ("screen" or "tmux") and always exits 0.
std::string multiplexer_kill_command(std::string_view tool, std::string_view name);

// Settles which remote session this attempt attaches (asking the user when
// there is a choice) and records it as selected. Returns the name to run
// under, or the listing's error text.
asio::awaitable<Result<std::string>> select_remote_session(const SessionEvents& events, const SshState& state,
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
