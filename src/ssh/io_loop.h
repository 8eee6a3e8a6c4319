#pragma once
// The one task per connected SSH terminal that moves its bytes: channel
// output to the page as "pty-output", queued input to the channel, queued
// sizes to the server as window changes. It runs on the connection's own
// executor. Output, input and resizes proceed side by side: a paste that
// waits for the server's window never stops the output that the server
// needs to get rid of before it can take more input.
//
// Output goes through the session's SessionOutput, standard output and
// standard error each carried over as a UTF-8 stream of its own, and reading
// pauses while the page is behind, so the channel's window holds the server
// back and memory stays bounded.
//
// When the channel ends, or the session is closed or replaced (its stop
// signal fires: the loop ends at once, whatever input waits for the
// server's window, and the queued input is dropped), the loop leaves the reason in the session's record,
// removes its own input, resize and connection entries from the session (a
// later attempt's stay), and reports the end with "pty-exit" unless a
// supervisor watches the session. Everything it shows passes the session's
// output gate, so a replaced session's loop says nothing more.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ssh/channel.h"
#include "ssh/session_events.h"
#include "ssh/state.h"

namespace velnorix::ssh {

inline constexpr const char* kClosedByRemoteText = "SSH connection closed by remote";
inline constexpr const char* kChannelLostText = "SSH channel closed (None)";
inline constexpr const char* kInputEndedText = "Interactive IO loop ended unexpectedly";
inline constexpr const char* kConnectionClosedText = "SSH connection closed";

// Starts the loop as a task of its own on the connection's executor.
void start_ssh_io_loop(SessionEvents events, SshClientHandle handle, std::shared_ptr<SshChannel> channel,
                       std::shared_ptr<SessionInput> input, Receiver<TerminalSize> resizes);

// Write-failure warnings are shown when none was shown yet, or when more than
// one whole second (so at least 2 s) has passed since the last one shown.
bool write_warning_due(std::optional<std::chrono::steady_clock::time_point> last_shown,
                       std::chrono::steady_clock::time_point now);

}  // namespace velnorix::ssh
