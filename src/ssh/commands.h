#pragma once
// SSH commands. The session commands that start, feed and close a terminal
// build on the connection actor; what is routed so far is the answer to a
// keyboard-interactive question.
#include <string>
#include <vector>

#include "main/command.h"
#include "main/command_row.h"
#include "ssh/state.h"

namespace velnorix::ssh {

// Queues the answers, one message per answer, in order, holding the table's
// lock while it waits for room (so two calls never interleave their answers).
AsyncAnswer answer_ssh_mfa(SshState& state, std::string id, std::vector<std::string> responses);

// This subsystem's rows of the command table.
std::vector<CommandRow> command_rows();

}  // namespace velnorix::ssh
