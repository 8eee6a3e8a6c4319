#pragma once
// The task that owns one supervised SSH session ("simple", "screen",
// "tmux"): it makes every connection attempt from the stored record, watches
// the connection twice a second, and after a lost connection or a failed
// attempt tells the user in the terminal, waits 5 seconds and tries again,
// until the session is closed or replaced.
//
// An attempt that fails on the credentials or on the server's host key is
// not retried: the same stored password would fail every 5 seconds (locking
// accounts on servers that count failures) and the cause would scroll away.
// The session then ends with "pty-exit" carrying that error, which lets the
// page offer a new password. Network failures are retried without limit.
#include <chrono>
#include <memory>
#include <string_view>

#include "ssh/session_events.h"
#include "ssh/shutdown_signal.h"
#include "ssh/state.h"

namespace velnorix::ssh {

inline constexpr std::chrono::seconds kReconnectDelay{5};
inline constexpr std::chrono::milliseconds kSessionWatchInterval{500};

inline constexpr const char* kSessionEndedText = "SSH session ended";

// Spawns the supervisor of `events`' session as a task of its own; nothing
// waits for it. Its shutdown signal is the session's stop signal.
void start_ssh_reconnect_supervisor(SessionEvents events);

// Whether an attempt's error says that trying again with the same record
// cannot succeed: the server refused the credentials, the key text cannot be
// decoded, the host key was refused, or the server refused the interactive
// channel (the only channel of a fresh connection then, so it refuses it to
// every attempt).
bool is_final_attempt_failure(std::string_view error_text);

}  // namespace velnorix::ssh
