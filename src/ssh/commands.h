#pragma once
// The SSH session commands: start, close, input, resize, and the answers to
// the questions a connection attempt asks (keyboard-interactive, which remote
// session to attach).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8_decoder.h"
#include "core/command.h"
#include "core/command_row.h"
#include "ssh/reconnect_type.h"
#include "ssh/state.h"

namespace velnorix::ssh {

// Manual sessions connect here and answer with the attempt's outcome;
// supervised ones ("simple", "screen", "tmux", or autoReconnect without a
// type) store their record, start the supervisor and answer at once. Either
// way the start drops whatever the id had before it registers anything, and
// a failed start leaves nothing behind. The session table orders the starts
// and closes of one id by their stamps, as they were handed in: a start
// that arrives after a close or start handed in after it does nothing, and
// a close leaves a start handed in after it alone.
AsyncAnswer start_ssh_pty(AppHandle& app, SshState& state, InvocationStamp stamp, std::string id, std::string host, std::uint16_t port,
                          std::string user, std::optional<std::string> password,
                          std::optional<std::string> private_key, std::uint32_t cols, std::uint32_t rows,
                          std::optional<bool> auto_reconnect, std::optional<ReconnectType> reconnect_type);

// Stops the supervisor of the id's session and tears everything of the id
// down, then ends the remote tmux or screen session of a supervised one
// without waiting for it. Never fails.
AsyncAnswer close_ssh_pty(SshState& state, InvocationStamp stamp, std::string id);

AsyncAnswer write_ssh_pty_input(SshState& state, std::string id, std::string data);
AsyncAnswer resize_ssh_pty(SshState& state, std::string id, std::uint32_t cols, std::uint32_t rows);

// Queues the answers, one message per answer, in order, holding the
// session's answer lock while it waits for room (so two calls never
// interleave their answers). A manual start's questions are answered while
// it connects, before its session is open.
AsyncAnswer answer_ssh_mfa(SshState& state, std::string id, std::vector<std::string> responses);

// A name made only of white space (or none) keeps the session's own name.
AsyncAnswer answer_ssh_reconnect_choice(SshState& state, std::string id, std::optional<std::string> session_name);

// Renames the remote tmux or screen session of a connected session, then
// its record. The name is trimmed of Unicode white space; no prefix is added.
AsyncAnswer rename_ssh_session(SshState& state, std::string id, std::string new_name);

// The effective type: the one given, else "simple" when autoReconnect is
// true, else "manual".
ReconnectType effective_reconnect_type(std::optional<bool> auto_reconnect, std::optional<ReconnectType> given);

// Whether `text` holds only Unicode white space (or nothing).
using velnorix::is_unicode_blank;

// This subsystem's rows of the command table.
std::vector<CommandRow> command_rows();

}  // namespace velnorix::ssh
