#pragma once
// The program's known_hosts file: the server host keys it has accepted, one
// OpenSSH known-hosts line per key ("{host field} {algorithm} {base64}\n").
// The host field is the host as written for port 22, else "[host]:port";
// hosts compare exactly as written. Blank lines, comments and lines that do
// not read as entries are skipped.
//
// A host seen for the first time has its key recorded (trust on first use);
// a host whose recorded keys all differ from the one presented is refused
// until the stale line is removed by hand.
//
// A server may hold keys of several types. The algorithms offered to a host
// with recorded keys put the recorded types first (as OpenSSH's client
// does), so a server that adds a key of a type preferred by default still
// presents the recorded one and only a key that really changed is refused.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velnorix::ssh {

inline constexpr std::string_view kKnownHostsFileName = "known_hosts";

struct KnownHostEntry {
  std::string host_field;
  std::string algorithm;
  std::string key_base64;
  friend bool operator==(const KnownHostEntry&, const KnownHostEntry&) = default;
};

std::string known_host_field(std::string_view host, std::uint16_t port);
std::vector<KnownHostEntry> parse_known_hosts(std::string_view text);
std::string known_hosts_line(const KnownHostEntry& entry);

struct HostKey {
  std::string algorithm;   // such as "ssh-ed25519"
  std::string key_base64;  // the public-key blob
  std::string fingerprint;  // "SHA256:..." as OpenSSH prints it
};

struct HostKeyVerdict {
  enum class Kind {
    Known,         // a recorded key matches
    Recorded,      // first key for this host: written to the file
    NotRecorded,   // first key, accepted for this connection only (`detail`: why not written)
    Refused,       // recorded keys differ (`detail`: the reason to show)
  };
  Kind kind;
  std::string detail;
};

// `offered` (comma-separated host-key algorithms, in order of preference)
// with the algorithms that present a key type recorded for `host_field`
// moved to the front, each group keeping its order. An RSA key ("ssh-rsa")
// is presented by all three RSA signature algorithms.
std::string host_key_algorithms_for(std::string_view offered, const std::vector<KnownHostEntry>& entries,
                                    std::string_view host_field);

// The same for host and port with the file's entries, under the file's lock.
// A file that cannot be read leaves `offered` as it is: the check after the
// key exchange refuses then anyway.
asio::awaitable<std::string> preferred_host_key_algorithms(std::filesystem::path file, std::string host,
                                                           std::uint16_t port, std::string offered);

// An operating system's description of why the file failed, put so that no
// part of it reads as a refused login ("Permission denied" becomes "access
// not permitted"): the page offers a password retry for such texts, and a
// host-key failure is never one.
std::string host_key_safe_cause(std::string cause);

// Checks `key` for host and port against the file, recording it when the
// host has no entry. One check at a time in the whole process, so two
// connections to one new host record its key once.
asio::awaitable<HostKeyVerdict> verify_server_host_key(std::filesystem::path file, std::string host,
                                                       std::uint16_t port, HostKey key);

}  // namespace velnorix::ssh
