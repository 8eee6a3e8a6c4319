#pragma once
// The program's SSH client configuration, applied to each new libssh
// session: host and port, libssh's own logging off, the algorithm lists in
// order of preference, and the re-key limits.
//
// Nothing of the OS user's own SSH setup takes part: libssh would otherwise
// read ~/.ssh/config and /etc/ssh/ssh_config, and it orders the host-key
// algorithms by the keys it finds for the host in ~/.ssh/known_hosts and
// /etc/ssh/ssh_known_hosts (finding the home through the password
// database, so not even $HOME keeps it out). Its own and its global
// known-hosts files and its SSH folder are all pointed at the program's
// data folder, and the configuration files are not processed.
//
// libssh 0.10 drops the names it does not implement from each list (the
// ML-KEM hybrid and Diffie-Hellman groups 15 and 17), and it has no setting
// for the channel window, the packet size or the group-exchange sizes; those
// stay libssh's own.
#include <libssh/libssh.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace velnorix::ssh {

inline constexpr const char* kKeyExchangeAlgorithms =
    "mlkem768x25519-sha256,curve25519-sha256,curve25519-sha256@libssh.org,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group18-sha512,diffie-hellman-group17-sha512,"
    "diffie-hellman-group16-sha512,diffie-hellman-group15-sha512,diffie-hellman-group14-sha256";
inline constexpr const char* kHostKeyAlgorithms =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
// The signature types a user key may sign with. libssh 0.10 leaves the
// legacy "ssh-rsa" (SHA-1) out of its own list, which is where an RSA key
// lands on a server that announces no "server-sig-algs" (older servers) or
// announces only "ssh-rsa": the attempt would then fail without asking.
inline constexpr const char* kPublicKeyAlgorithms =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
inline constexpr const char* kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
inline constexpr const char* kMacs =
    "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256,"
    "hmac-sha1-etm@openssh.com,hmac-sha1";
inline constexpr const char* kCompression = "none,zlib,zlib@openssh.com";
inline constexpr std::uint64_t kRekeyBytes = 1ull << 30;
inline constexpr std::uint32_t kRekeySeconds = 3600;

// Once per process: libssh initialised, its logging silenced (it would
// otherwise print protocol details to standard error).
void init_libssh();

// What differs per connection beyond host and port.
struct ClientSettings {
  // The program's known_hosts file; libssh's folder is the one holding it.
  std::filesystem::path known_hosts_file;
  // The host-key algorithms to offer; empty means kHostKeyAlgorithms.
  std::string host_key_algorithms;
};

// The error is libssh's description of the first setting it refused.
Status apply_client_config(ssh_session session, const std::string& host, std::uint16_t port,
                           const ClientSettings& settings);

}  // namespace velnorix::ssh
