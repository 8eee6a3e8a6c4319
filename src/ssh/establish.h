#pragma once
// One connection attempt of an SSH terminal session, first or later, manual
// or supervised: connect and authenticate, settle the remote multiplexer
// session, check for the multiplexer, open the interactive channel with a
// PTY (or without one where the server refuses it), start the shell (or the
// multiplexer), register the session's input, resize and connection entries,
// announce "ssh-connected" and hand the channel to a new I/O loop.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "ssh/session_events.h"
#include "ssh/state.h"

namespace velnorix::ssh {

inline constexpr const char* kTerminalType = "xterm-256color";
// Starts the error of an attempt whose interactive channel could not be
// opened.
inline constexpr const char* kChannelErrorPrefix = "Channel error: ";
// Shown after "ssh-connected" when the server refused the PTY.
inline constexpr const char* kNoTerminalNotice = "PTY allocation request failed: the session runs without a terminal";

struct AttemptRequest {
  std::string address;  // "{host}:{port}"
  std::string user;
  // The password (also the passphrase of the key) and the whole key text.
  std::shared_ptr<const SshCredentials> credentials;
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;
  std::optional<std::string> stored_name;  // the record's multiplexer session name
  std::optional<std::string> tool;         // "screen" or "tmux"
  bool ask = false;                        // settle the remote session first
  // Makes the session stand once its pieces are registered, before
  // "ssh-connected" tells the page it may type: false when the session was
  // closed or replaced meanwhile (a manual start opens it in the table here).
  std::function<bool()> stand;
};

// The attempt registers its pieces in `events`' session. On success the
// answer receiver is handed back (the supervisor keeps it for the life of
// the connection); on failure one error text.
asio::awaitable<Result<MfaReceiver>> establish_ssh_session(SessionEvents events, AttemptRequest request,
                                                           MfaReceiver mfa_answers);

}  // namespace velnorix::ssh
