/*
 * Prepares a libssh session before it connects. Each configuration call first makes sure the
 * process-wide setup has run, then turns the caller's values into locals, lists them in one table
 * and hands that table to libssh entry by entry. The first refusal ends the walk and becomes the
 * returned error.
 */
#include "ssh/client_config.h"

#include <libssh/callbacks.h>

#include <mutex>

namespace velnorix::ssh {
namespace {

void discard_log(int, const char*, const char*, void*) {}

}  // namespace

void init_libssh() {
  static std::once_flag once;
  // Concurrent first callers wait here until the setup has finished, so none goes on with a
  // half-initialised library.
  std::call_once(once, [] {
    ssh_init();
    ssh_set_log_level(SSH_LOG_NOLOG);
    ssh_set_log_callback(discard_log);
  });
}

Status apply_client_config(ssh_session session, const std::string& host, std::uint16_t port,
                           const ClientSettings& client) {
  init_libssh();
  const int no = 0;
  const int no_log = SSH_LOG_NOLOG;
  // libssh reads the port through a pointer to unsigned int; pointing it at the 16-bit `port`
  // would make it read past the variable.
  const unsigned int port_value = port;
  const std::uint64_t rekey_bytes = kRekeyBytes;
  const std::uint32_t rekey_seconds = kRekeySeconds;
  const std::string known_hosts = client.known_hosts_file.string();
  const std::string ssh_dir = client.known_hosts_file.parent_path().string();
  const char* host_keys = client.host_key_algorithms.empty() ? kHostKeyAlgorithms : client.host_key_algorithms.c_str();
  if (known_hosts.empty()) return error("no known_hosts file for the connection");
  struct Setting {
    ssh_options_e option;
    const void* value;
  };
  // The entries only borrow their values, so the locals above must outlive the loop.
  const Setting settings[] = {
      {SSH_OPTIONS_LOG_VERBOSITY, &no_log},
      {SSH_OPTIONS_PROCESS_CONFIG, &no},
      {SSH_OPTIONS_HOST, host.c_str()},
      {SSH_OPTIONS_PORT, &port_value},
      {SSH_OPTIONS_KEY_EXCHANGE, kKeyExchangeAlgorithms},
      {SSH_OPTIONS_SSH_DIR, ssh_dir.c_str()},
      {SSH_OPTIONS_KNOWNHOSTS, known_hosts.c_str()},
      {SSH_OPTIONS_GLOBAL_KNOWNHOSTS, known_hosts.c_str()},
      {SSH_OPTIONS_HOSTKEYS, host_keys},
      {SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, kPublicKeyAlgorithms},
      {SSH_OPTIONS_CIPHERS_C_S, kCiphers},
      {SSH_OPTIONS_CIPHERS_S_C, kCiphers},
      {SSH_OPTIONS_HMAC_C_S, kMacs},
      {SSH_OPTIONS_HMAC_S_C, kMacs},
      {SSH_OPTIONS_COMPRESSION_C_S, kCompression},
      {SSH_OPTIONS_COMPRESSION_S_C, kCompression},
      {SSH_OPTIONS_REKEY_DATA, &rekey_bytes},
      {SSH_OPTIONS_REKEY_TIME, &rekey_seconds},
  };
  // A refusal midway leaves the earlier entries set on the session.
  for (const auto& s : settings)
    if (ssh_options_set(session, s.option, s.value) != SSH_OK) return error(ssh_get_error(session));
  return ok_status();
}

}  // namespace velnorix::ssh
