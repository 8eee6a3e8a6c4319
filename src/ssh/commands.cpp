#include "ssh/commands.h"

namespace velnorix::ssh {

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

std::vector<CommandRow> command_rows() {
  return {
      async_command<&answer_ssh_mfa>("answer_ssh_mfa", {"id", "responses"}),
  };
}

}  // namespace velnorix::ssh
