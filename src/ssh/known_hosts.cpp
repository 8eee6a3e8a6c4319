/*
 * Checks a server's host key against a known-hosts text file and appends the key of a host that
 * has no entry there yet. Ahead of that check, the offered host-key algorithms can be reordered so
 * that those matching a recorded key come first, which steers the server towards a key the check
 * will accept. Both coroutines read the file anew under one shared mutex, so no parsed entries
 * outlive a call. Both find a host by comparing the whole host field as text.
 */
#include "ssh/known_hosts.h"

#include <cctype>

#include "base/async_mutex.h"
#include "platform/files.h"

namespace velnorix::ssh {
namespace {

// One mutex for the whole process, built on first use. It is held from the read to the rewrite, so
// two attempts cannot both start from the old text and lose one of the new lines.
AsyncMutex& known_hosts_mutex() {
  static AsyncMutex mutex;
  return mutex;
}

// The carriage return counts as a blank so that a file with CRLF line ends yields keys without a
// trailing '\r', which is_base64 would reject.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next field of `line` starting at `pos`, skipping leading blanks.
std::string_view next_field(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && !is_blank(line[pos])) ++pos;
  // At the end of the line this is an empty view, which the parser takes as a missing field.
  return line.substr(start, pos - start);
}

// Checks the alphabet only, not the length or where the padding stands.
bool is_base64(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return false;
  return true;
}

}  // namespace

// Port 22 gives "host", port 2222 gives "[host]:2222". Lookups and new lines must both use this
// form to match.
std::string known_host_field(std::string_view host, std::uint16_t port) {
  if (port == 22) return std::string(host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::vector<KnownHostEntry> parse_known_hosts(std::string_view text) {
  std::vector<KnownHostEntry> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // For a last line without a newline this is one past the size, which ends the loop.
    start = end + 1;
    std::size_t pos = 0;
    const auto host = next_field(line, pos);
    if (host.empty() || host.front() == '#') continue;
    const auto algorithm = next_field(line, pos);
    const auto key = next_field(line, pos);
    // A malformed line is skipped without an error; text after the key is ignored.
    if (algorithm.empty() || !is_base64(key)) continue;
    entries.push_back({std::string(host), std::string(algorithm), std::string(key)});
  }
  return entries;
}

std::string known_hosts_line(const KnownHostEntry& entry) {
  return entry.host_field + " " + entry.algorithm + " " + entry.key_base64 + "\n";
}

namespace {

// The views point into the caller's text. Empty items vanish: "a,,b" gives a and b.
std::vector<std::string_view> split_list(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto item = list.substr(0, comma);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// The key type a host-key algorithm presents.
std::string_view key_type_of(std::string_view algorithm) {
  // Both RSA signature algorithms use a key recorded as "ssh-rsa"; compared by their own names
  // they would never match an entry.
  if (algorithm == "rsa-sha2-512" || algorithm == "rsa-sha2-256") return "ssh-rsa";
  return algorithm;
}

}  // namespace

// Keeps the offered order within each group: "ssh-ed25519,rsa-sha2-512" with only an ssh-rsa key
// recorded becomes "rsa-sha2-512,ssh-ed25519".
std::string host_key_algorithms_for(std::string_view offered, const std::vector<KnownHostEntry>& entries,
                                    std::string_view host_field) {
  std::vector<std::string_view> recorded_first, rest;
  for (auto algorithm : split_list(offered)) {
    bool recorded = false;
    for (const auto& entry : entries)
      if (entry.host_field == host_field && entry.algorithm == key_type_of(algorithm)) recorded = true;
    (recorded ? recorded_first : rest).push_back(algorithm);
  }
  std::string out;
  for (const auto* group : {&recorded_first, &rest})
    for (auto algorithm : *group) {
      if (!out.empty()) out += ',';
      out += algorithm;
    }
  return out;
}

asio::awaitable<std::string> preferred_host_key_algorithms(std::filesystem::path file, std::string host,
                                                           std::uint16_t port, std::string offered) {
  auto lock = co_await known_hosts_mutex().lock();
  auto content = platform::read_file_if_exists(file);
  // An unreadable or absent file leaves the order as offered; verify_server_host_key reports the
  // read error.
  if (!content || !*content) co_return offered;
  co_return host_key_algorithms_for(offered, parse_known_hosts(**content), known_host_field(host, port));
}

std::string host_key_safe_cause(std::string cause) {
  static constexpr std::string_view kDenied = "permission denied";
  static constexpr std::string_view kInstead = "access not permitted";
  std::string lower = cause;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Matches are found in the lowercase copy and replaced in both strings, so offsets stay equal
  // although the replacement is longer (20 characters for 17).
  for (std::size_t at = lower.find(kDenied); at != std::string::npos; at = lower.find(kDenied, at)) {
    cause.replace(at, kDenied.size(), kInstead);
    lower.replace(at, kDenied.size(), kInstead);
    at += kInstead.size();
  }
  return cause;
}

asio::awaitable<HostKeyVerdict> verify_server_host_key(std::filesystem::path file, std::string host,
                                                       std::uint16_t port, HostKey key) {
  using Kind = HostKeyVerdict::Kind;
  auto lock = co_await known_hosts_mutex().lock();
  const std::string field = known_host_field(host, port);
  auto content = platform::read_file_if_exists(file);
  if (!content)
    co_return HostKeyVerdict{Kind::Refused, "the host key of " + field + " cannot be checked: " + file.string() +
                                                " is unreadable (" + host_key_safe_cause(content.err().text) + ")"};
  // An absent file counts as empty, so the host is new and its key gets recorded.
  const std::string text = content->value_or(std::string());
  bool host_known = false;
  for (const auto& entry : parse_known_hosts(text)) {
    if (entry.host_field != field) continue;
    host_known = true;
    if (entry.algorithm == key.algorithm && entry.key_base64 == key.key_base64) co_return HostKeyVerdict{Kind::Known, {}};
  }
  // Reached when none of the host's entries matched, even if they are of another key type.
  if (host_known)
    co_return HostKeyVerdict{Kind::Refused, "the host key of " + field + " (" + key.algorithm + " " + key.fingerprint +
                                                ") does not match the key recorded for it in " + file.string() +
                                                ". Someone may be intercepting the connection: only if the "
                                                "server's administrator confirms that its key changed to this "
                                                "fingerprint, remove the old line for " + field +
                                                " from that file"};
  // The file is rewritten whole through a temporary file, so a crash never
  // leaves a half-written line behind.
  std::string updated = text;
  // Without this, a new entry would run on from an unterminated last line.
  if (!updated.empty() && updated.back() != '\n') updated += '\n';
  updated += known_hosts_line({field, key.algorithm, key.key_base64});
  if (auto written = platform::replace_file_atomically(file, updated); !written)
    co_return HostKeyVerdict{Kind::NotRecorded, written.err().text};
  co_return HostKeyVerdict{Kind::Recorded, {}};
}

}  // namespace velnorix::ssh
