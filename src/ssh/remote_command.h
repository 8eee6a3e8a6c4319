#pragma once
// One-off commands run on their own exec channel of a live connection, beside
// the interactive shell: the multiplexer checks, listings, renames and kills.
#include <asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ssh/client_handle.h"

namespace velnorix::ssh {

// Longest a one-off command may run before its channel is closed: a remote
// tmux or screen that hangs must not stall a connection attempt or a close.
inline constexpr std::chrono::seconds kRemoteCommandLimit{15};

inline constexpr const char* kRemoteChannelOpenFailed = "Failed to open remote command channel";
inline constexpr const char* kRemoteCommandTimedOut = "Remote command timed out";

// `script` as one command line for the server: run by a POSIX shell, whatever
// the user's login shell is (fish and csh parse "$(...)", "||" and "2>" their
// own way or not at all).
std::string posix_shell_command(std::string_view script);

// Runs `command` on a new exec channel (the connection's lock is held only
// while it opens) and collects its standard output and
// standard error (each message decoded as UTF-8, bad bytes as U+FFFD) until
// end of file or close. The exit status is not looked at. Errors:
// kRemoteChannelOpenFailed, "Remote command failed: {e}", or
// kRemoteCommandTimedOut once `limit` has passed (the channel is closed then).
asio::awaitable<Result<std::string>> run_remote_command(const SshClientHandle& handle, std::string command,
                                                        std::chrono::steady_clock::duration limit = kRemoteCommandLimit);

// Whether `tool` is installed on the host (any output holding "__EXISTS__");
// a command that cannot run counts as not installed.
asio::awaitable<bool> remote_command_exists(const SshClientHandle& handle, std::string_view tool);

}  // namespace velnorix::ssh
