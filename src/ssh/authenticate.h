#pragma once
// One SSH connection attempt: connect, check the server's host key against
// known_hosts, then authenticate by exactly one of private key, password
// (falling back to keyboard-interactive when rejected) or
// keyboard-interactive; a partial success (a server that wants two methods)
// goes on with the methods the server names next. Keyboard-interactive
// questions go to the page as
// "ssh-mfa-prompt" events; the answers come back through the attempt's
// answer queue.
//
// Every failure is one error text; two of them ("Private key authentication
// failed", "Authentication failed") read as a wrong password to the page.
// No password, passphrase, key text or answer is ever written anywhere.
#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"
#include "core/app_handle.h"
#include "core/session_output.h"
#include "ssh/client_handle.h"
#include "ssh/state.h"

namespace velnorix::ssh {

enum class AuthMethod { PrivateKey, Password, KeyboardInteractive };

// The branch the chain takes: a key that is not blank, else a password that
// is not empty, else keyboard-interactive.
AuthMethod choose_auth_method(const std::optional<std::string>& password,
                              const std::optional<std::string>& private_key);

// Splits "host:port" at its last colon.
struct HostPort {
  std::string host;
  std::uint16_t port = 22;
};
Result<HostPort> split_address(std::string_view address);

struct MfaPrompt {
  std::string text;
  bool echo = false;
};
// {"id":…,"name":…,"instruction":…,"prompts":[{"text":…,"echo":…},…]}
std::string mfa_prompt_event(std::string_view id, std::string_view name, std::string_view instruction,
                             const std::vector<MfaPrompt>& prompts);

// Where diagnostic lines go: standard output unless a host redirects them
// (the headless host keeps its standard output for its own protocol).
void set_diagnostic_sink(std::function<void(std::string_view)> sink);
void diagnostic(std::string_view line);

struct ConnectOptions {
  KeepAlivePolicy keep_alive;
  // Told of the attempt's connection as soon as it exists, before anything
  // is sent, by a caller that may have to abandon the attempt midway.
  std::function<void(const std::shared_ptr<SshConnection>&)> on_connection;
  // The session's output gate, when the attempt is a terminal session's:
  // its own events (host-key notices, keyboard-interactive questions) then
  // pass only while that session has not been replaced.
  std::shared_ptr<SessionOutput> output;
};

asio::awaitable<Result<SshClientHandle>> connect_and_authenticate(AppHandle& app, std::string id,
                                                                  std::string address, std::string user,
                                                                  Secret password, Secret private_key,
                                                                  MfaReceiver& mfa_answers,
                                                                  ConnectOptions options = {});

}  // namespace velnorix::ssh
