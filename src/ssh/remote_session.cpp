#include "ssh/remote_session.h"

namespace velnorix::ssh {

std::string multiplexer_kill_command(std::string_view tool, std::string_view name) {
  if (tool == "screen") return "screen -S " + shell_quote(name) + " -X quit 2>/dev/null; exit 0";
  return "tmux kill-session -t " + shell_quote(name) + " 2>/dev/null; exit 0";
}

asio::awaitable<Result<std::string>> select_remote_session(const SessionEvents& events, const SshState& state,
                                                           const SshClientHandle&, std::string_view,
                                                           std::string name) {
  // No listing and no question yet: the session's own name is the choice.
  std::string chosen = name;
  auto settle = [chosen](SshSessionRecord& record) {
    record.multiplexer_session_name = chosen;
    record.session_selected = true;
  };
  co_await update_record_if_live(state.sessions, events.id(), events.generation(), std::move(settle));
  co_return name;
}

asio::awaitable<RemoteProgram> remote_program(const SshClientHandle&, std::string_view, const std::string&) {
  co_return RemoteProgram{};
}

}  // namespace velnorix::ssh
