#include "ssh/authenticate.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "json/writer.h"
#include "core/events.h"
#include "ssh/client_config.h"
#include "ssh/known_hosts.h"
#include "ssh/private_key.h"

namespace velnorix::ssh {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_blank(const std::optional<std::string>& text) {
  return !text || std::all_of(text->begin(), text->end(), is_space);
}

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
  return s;
}

void warn(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Where an attempt's own events go: straight to the page, or through its
// session's output gate.
struct AttemptEvents {
  AppHandle& app;
  const std::string& id;
  SessionOutput* output = nullptr;

  void notice(const std::string& text) const {
    const std::string framed = "\r\n\x1b[33m[" + text + "]\x1b[0m\r\n";
    if (output)
      (void)output->text(framed);
    else
      (void)app.emit_output(id, framed);
  }
  void emit(std::string_view name, std::string payload) const {
    if (output)
      (void)output->pass([&] { (void)app.emit(name, std::move(payload)); });
    else
      (void)app.emit(name, std::move(payload));
  }
};

// The server's host key as known_hosts records it.
Result<HostKey> server_host_key(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK || !key) return error("the server sent no host key");
  HostKey out;
  out.algorithm = ssh_key_type_to_char(ssh_key_type(key));
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK && b64) {
    out.key_base64 = b64;
    ssh_string_free_char(b64);
  }
  unsigned char* hash = nullptr;
  size_t hash_len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len) == SSH_OK) {
    char* fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_len);
    if (fingerprint) {
      out.fingerprint = fingerprint;
      ssh_string_free_char(fingerprint);
    }
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  if (out.key_base64.empty()) return error("the server's host key cannot be read");
  return out;
}

Result<std::filesystem::path> known_hosts_file(AppHandle& app) {
  auto folder = app.data_directory();
  if (!folder)
    return error("the host key cannot be checked: no data folder (" + host_key_safe_cause(folder.err().text) + ")");
  return *folder / std::string(kKnownHostsFileName);
}

asio::awaitable<Status> check_host_key(const AttemptEvents& events, SshConnection& connection,
                                       const HostPort& target, const std::filesystem::path& file) {
  Result<HostKey> key = error("connection closed");
  std::function<void(ssh_session)> read_key = [&](ssh_session s) {
    if (s) key = server_host_key(s);
  };
  co_await connection.with_session(std::move(read_key));
  if (!key) co_return key.err();
  auto verdict = co_await verify_server_host_key(file, target.host, target.port, *key);
  using Kind = HostKeyVerdict::Kind;
  const std::string field = known_host_field(target.host, target.port);
  switch (verdict.kind) {
    case Kind::Known:
      break;
    case Kind::Recorded:
      events.notice("Host key of " + field + " recorded in known_hosts: " + key->algorithm + " " + key->fingerprint);
      break;
    case Kind::NotRecorded:
      warn("Could not record the host key of " + field + " in " + file.string() + ": " + verdict.detail + "\n");
      events.notice("Host key of " + field + " accepted for this connection only: " + key->algorithm + " " +
                    key->fingerprint);
      break;
    case Kind::Refused:
      co_return error(verdict.detail);
  }
  co_return ok_status();
}

struct KbdRequest {
  std::string name;
  std::string instruction;
  std::vector<MfaPrompt> prompts;
};

KbdRequest read_request(ssh_session s) {
  KbdRequest r;
  if (!s) return r;
  const char* name = ssh_userauth_kbdint_getname(s);
  const char* instruction = ssh_userauth_kbdint_getinstruction(s);
  r.name = name ? name : "";
  r.instruction = instruction ? instruction : "";
  const int n = ssh_userauth_kbdint_getnprompts(s);
  for (int i = 0; i < n; ++i) {
    char echo = 0;
    const char* text = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
    r.prompts.push_back({text ? text : "", echo != 0});
  }
  return r;
}

asio::awaitable<std::string> session_error(SshConnection& connection) {
  std::string text = "connection closed";
  std::function<void(ssh_session)> read_error = [&](ssh_session s) {
    if (connection.ended()) text = *connection.ended();
    else if (s) text = ssh_get_error(s);
  };
  co_await connection.with_session(std::move(read_error));
  co_return text;
}

// `partial`, when given, is set when the server ends the exchange with a
// partial success (it wants another method next).
asio::awaitable<Status> keyboard_interactive(const AttemptEvents& events, SshConnection& connection,
                                             const std::string& user, MfaReceiver& answers,
                                             bool* partial = nullptr) {
  const std::function<int(ssh_session)> kbdint = [&user](ssh_session s) {
    return ssh_userauth_kbdint(s, user.c_str(), nullptr);
  };
  int rc = co_await connection.until_done(kbdint, SSH_AUTH_AGAIN);
  if (rc == SSH_AUTH_ERROR || rc == SSH_AUTH_AGAIN)
    co_return error("Keyboard interactive init failed: " + co_await session_error(connection));
  for (;;) {
    if (rc == SSH_AUTH_SUCCESS) {
      diagnostic("Authentication successful!\n");
      co_return ok_status();
    }
    if (rc == SSH_AUTH_PARTIAL && partial) *partial = true;
    if (rc != SSH_AUTH_INFO) co_return error("Authentication failed");

    KbdRequest request;
    std::function<void(ssh_session)> read = [&](ssh_session s) { request = read_request(s); };
    co_await connection.with_session(std::move(read));
    std::vector<Secret> replies;
    // OpenSSH ends every PAM conversation with an empty request; it needs no
    // question to the user.
    const bool empty = request.prompts.empty() && request.name.empty() && request.instruction.empty();
    if (!empty) {
      // Answers are taken one per prompt in queue order; texts sent beyond
      // an earlier request's prompts (or before this request came) stay
      // queued and answer this one first.
      events.emit("ssh-mfa-prompt", mfa_prompt_event(events.id, request.name, request.instruction, request.prompts));
      for (std::size_t i = 0; i < request.prompts.size(); ++i) {
        auto answer = co_await answers.receive();
        if (!answer) co_return error("Failed to collect MFA response");
        replies.emplace_back(std::move(*answer));
      }
    }
    bool set_failed = false;
    std::function<void(ssh_session)> answer = [&](ssh_session s) {
      for (std::size_t i = 0; s && i < replies.size(); ++i)
        if (ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), replies[i].text()->c_str()) < 0)
          set_failed = true;
    };
    co_await connection.with_session(std::move(answer));
    replies.clear();
    if (set_failed) co_return error("Failed auth step: " + co_await session_error(connection));
    rc = co_await connection.until_done(kbdint, SSH_AUTH_AGAIN);
    if (rc == SSH_AUTH_ERROR || rc == SSH_AUTH_AGAIN)
      co_return error("Failed auth step: " + co_await session_error(connection));
  }
}

// The methods the server lists as able to continue, after a failure or a
// partial success.
asio::awaitable<int> methods_that_can_continue(SshConnection& connection) {
  int methods = 0;
  std::function<void(ssh_session)> look = [&](ssh_session s) { methods = s ? ssh_userauth_list(s, nullptr) : 0; };
  co_await connection.with_session(std::move(look));
  co_return methods;
}

// More steps than any server's list of required methods holds: a server
// that answers every step with another partial success ends the attempt.
constexpr int kMostFurtherSteps = 8;

// After a partial success (a server that wants two methods, as sshd's
// "AuthenticationMethods publickey,password" or "publickey,
// keyboard-interactive"), the login goes on with the methods the server
// names next, as OpenSSH's client does: the password, when one is given and
// not used yet, then keyboard-interactive; either may be a partial success
// again.
// One password request: the server's answer, or the error text when the
// request itself failed or the connection went.
asio::awaitable<Result<int>> password_request(SshConnection& connection, const std::string& user,
                                              const std::string& password) {
  std::function<int(ssh_session)> call = [&user, &password](ssh_session s) {
    return ssh_userauth_password(s, user.c_str(), password.c_str());
  };
  const int rc = co_await connection.until_done(std::move(call), SSH_AUTH_AGAIN);
  if (rc == SSH_AUTH_ERROR || rc == SSH_AUTH_AGAIN)
    co_return error("Password auth error: " + co_await session_error(connection));
  co_return rc;
}

asio::awaitable<Status> continue_after_partial(const AttemptEvents& events, SshConnection& connection,
                                               const std::string& user, const std::optional<std::string>& password,
                                               bool password_used, MfaReceiver& answers) {
  for (int step = 0; step < kMostFurtherSteps; ++step) {
    const int methods = co_await methods_that_can_continue(connection);
    if ((methods & SSH_AUTH_METHOD_PASSWORD) && password && !password->empty() && !password_used) {
      password_used = true;
      diagnostic("Partial success, continuing with password\n");
      auto rc = co_await password_request(connection, user, *password);
      if (!rc) co_return std::move(rc).err();
      if (*rc == SSH_AUTH_SUCCESS) {
        diagnostic("Password authentication successful!\n");
        co_return ok_status();
      }
      // Refused or partial: the server's list says what may follow.
      continue;
    }
    if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
      diagnostic("Partial success, continuing with keyboard-interactive\n");
      bool partial = false;
      auto done = co_await keyboard_interactive(events, connection, user, answers, &partial);
      if (done || !partial) co_return done;
      continue;
    }
    break;
  }
  co_return error("Authentication failed");
}

asio::awaitable<Status> authenticate(const AttemptEvents& events, SshConnection& connection,
                                     const std::string& user, const std::optional<std::string>& password,
                                     const std::optional<std::string>& private_key, MfaReceiver& answers) {
  const bool have_password = password && !password->empty();
  switch (choose_auth_method(password, private_key)) {
    case AuthMethod::PrivateKey: {
      auto key = decode_private_key(*private_key, have_password ? password : std::nullopt);
      if (!key) co_return error("Private key parse error: " + key.err().text);
      // libssh picks the RSA signature hash itself from the server's
      // "server-sig-algs" (which OpenSSH sends before accepting the user-auth
      // service, and libssh requests that service before choosing); all that
      // can fail here is a connection that is already gone.
      if (connection.has_ended())
        co_return error("Failed to determine RSA hash algorithm: " + co_await session_error(connection));
      ssh_key raw = key->get();
      std::function<int(ssh_session)> call = [&user, raw](ssh_session s) {
        return ssh_userauth_publickey(s, user.c_str(), raw);
      };
      const int rc = co_await connection.until_done(std::move(call), SSH_AUTH_AGAIN);
      if (rc == SSH_AUTH_ERROR || rc == SSH_AUTH_AGAIN)
        co_return error("Private key auth error: " + co_await session_error(connection));
      // A server that wants a second step (key, then a password or a
      // one-time code) accepted the key.
      if (rc == SSH_AUTH_PARTIAL)
        co_return co_await continue_after_partial(events, connection, user, password, false, answers);
      if (rc != SSH_AUTH_SUCCESS) co_return error("Private key authentication failed");
      diagnostic("Public key authentication successful!\n");
      co_return ok_status();
    }
    case AuthMethod::Password: {
      auto rc = co_await password_request(connection, user, *password);
      if (!rc) co_return std::move(rc).err();
      if (*rc == SSH_AUTH_SUCCESS) {
        diagnostic("Password authentication successful!\n");
        co_return ok_status();
      }
      if (*rc == SSH_AUTH_PARTIAL)
        co_return co_await continue_after_partial(events, connection, user, password, true, answers);
      diagnostic("Password auth failed, falling back to keyboard-interactive\n");
      co_return co_await keyboard_interactive(events, connection, user, answers);
    }
    case AuthMethod::KeyboardInteractive:
      co_return co_await keyboard_interactive(events, connection, user, answers);
  }
  co_return error("Authentication failed");
}

}  // namespace

AuthMethod choose_auth_method(const std::optional<std::string>& password,
                              const std::optional<std::string>& private_key) {
  if (!is_blank(private_key)) return AuthMethod::PrivateKey;
  if (password && !password->empty()) return AuthMethod::Password;
  return AuthMethod::KeyboardInteractive;
}

Result<HostPort> split_address(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return error("invalid address " + std::string(address));
  const auto port_text = address.substr(colon + 1);
  unsigned long port = 0;
  if (port_text.empty() || port_text.size() > 5) return error("invalid port in " + std::string(address));
  for (char c : port_text) {
    if (c < '0' || c > '9') return error("invalid port in " + std::string(address));
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (port > 65535) return error("invalid port in " + std::string(address));
  std::string host(address.substr(0, colon));
  // A bracketed IPv6 literal is dialled without its brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return HostPort{std::move(host), static_cast<std::uint16_t>(port)};
}

std::string mfa_prompt_event(std::string_view id, std::string_view name, std::string_view instruction,
                             const std::vector<MfaPrompt>& prompts) {
  std::string out = "{\"id\":";
  json::append_quoted(out, id);
  out += ",\"name\":";
  json::append_quoted(out, name);
  out += ",\"instruction\":";
  json::append_quoted(out, instruction);
  out += ",\"prompts\":[";
  for (std::size_t i = 0; i < prompts.size(); ++i) {
    if (i) out += ',';
    out += "{\"text\":";
    json::append_quoted(out, prompts[i].text);
    out += prompts[i].echo ? ",\"echo\":true}" : ",\"echo\":false}";
  }
  out += "]}";
  return out;
}

void set_diagnostic_sink(std::function<void(std::string_view)> s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

void diagnostic(std::string_view line) {
  std::lock_guard lock(sink_mutex());
  if (sink()) sink()(line);
}

asio::awaitable<Result<SshClientHandle>> connect_and_authenticate(AppHandle& app, std::string id,
                                                                  std::string address, std::string user,
                                                                  Secret password, Secret private_key,
                                                                  MfaReceiver& mfa_answers, ConnectOptions options) {
  auto target = split_address(address);
  if (!target) co_return error("Connection error: " + target.err().text);
  const AttemptEvents events{app, id, options.output.get()};
  auto connection = std::make_shared<SshConnection>(connection_executor(app), options.keep_alive);
  // From here on, dropping the lease on any failure ends the connection.
  auto lease = std::make_shared<ConnectionLease>(connection);
  auto file = known_hosts_file(app);
  if (!file) co_return error("Connection error: " + file.err().text);
  // A co_await inside a braced initializer miscompiles with GCC 12.
  std::string host_keys = co_await preferred_host_key_algorithms(*file, target->host, target->port, kHostKeyAlgorithms);
  ClientSettings settings;
  settings.known_hosts_file = *file;
  settings.host_key_algorithms = std::move(host_keys);
  if (options.on_connection) options.on_connection(connection);
  if (auto connected = co_await connection->connect(target->host, target->port, std::move(settings)); !connected)
    co_return error("Connection error: " + connected.err().text);
  // libssh has no callback during the key exchange, so the key is checked
  // right after it, before anything of authentication is sent.
  if (auto checked = co_await check_host_key(events, *connection, *target, *file); !checked)
    co_return error("Connection error: " + checked.err().text);

  diagnostic("Authenticating as " + user + "...\n");
  if (auto authed = co_await authenticate(events, *connection, user, password.text(), private_key.text(), mfa_answers);
      !authed)
    co_return authed.err();
  connection->set_authenticated();
  co_return std::make_shared<ClientHandle>(std::move(lease));
}

}  // namespace velnorix::ssh
