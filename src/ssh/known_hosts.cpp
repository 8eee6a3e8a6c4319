#include "ssh/known_hosts.h"

#include "base/async_mutex.h"
#include "platform/files.h"

namespace velnorix::ssh {
namespace {

AsyncMutex& known_hosts_mutex() {
  static AsyncMutex mutex;
  return mutex;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next field of `line` starting at `pos`, skipping leading blanks.
std::string_view next_field(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && !is_blank(line[pos])) ++pos;
  return line.substr(start, pos - start);
}

bool is_base64(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return false;
  return true;
}

}  // namespace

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
    start = end + 1;
    std::size_t pos = 0;
    const auto host = next_field(line, pos);
    if (host.empty() || host.front() == '#') continue;
    const auto algorithm = next_field(line, pos);
    const auto key = next_field(line, pos);
    if (algorithm.empty() || !is_base64(key)) continue;
    entries.push_back({std::string(host), std::string(algorithm), std::string(key)});
  }
  return entries;
}

std::string known_hosts_line(const KnownHostEntry& entry) {
  return entry.host_field + " " + entry.algorithm + " " + entry.key_base64 + "\n";
}

asio::awaitable<HostKeyVerdict> verify_server_host_key(std::filesystem::path file, std::string host,
                                                       std::uint16_t port, HostKey key) {
  using Kind = HostKeyVerdict::Kind;
  auto lock = co_await known_hosts_mutex().lock();
  const std::string field = known_host_field(host, port);
  auto content = platform::read_file_if_exists(file);
  if (!content)
    co_return HostKeyVerdict{Kind::Refused, "the host key of " + field + " cannot be checked: " + file.string() +
                                                " is unreadable (" + content.err().text + ")"};
  const std::string text = content->value_or(std::string());
  bool host_known = false;
  for (const auto& entry : parse_known_hosts(text)) {
    if (entry.host_field != field) continue;
    host_known = true;
    if (entry.algorithm == key.algorithm && entry.key_base64 == key.key_base64) co_return HostKeyVerdict{Kind::Known, {}};
  }
  if (host_known)
    co_return HostKeyVerdict{Kind::Refused, "the host key of " + field + " (" + key.algorithm + " " + key.fingerprint +
                                                ") does not match the key recorded for it in " + file.string() +
                                                "; remove the stale line there to accept the new key"};
  // The file is rewritten whole through a temporary file, so a crash never
  // leaves a half-written line behind.
  std::string updated = text;
  if (!updated.empty() && updated.back() != '\n') updated += '\n';
  updated += known_hosts_line({field, key.algorithm, key.key_base64});
  if (auto written = platform::replace_file_atomically(file, updated); !written)
    co_return HostKeyVerdict{Kind::NotRecorded, written.err().text};
  co_return HostKeyVerdict{Kind::Recorded, {}};
}

}  // namespace velnorix::ssh
