#include "ssh/protocol_error_text.h"

#include <charconv>

namespace velnorix::ssh {

std::string readable_connection_error(std::string_view libssh_text) {
  constexpr std::string_view kRejected = "Packet filter: rejected packet (type ";
  const auto at = libssh_text.find(kRejected);
  if (at == std::string_view::npos) return std::string(libssh_text);
  const auto number = libssh_text.substr(at + kRejected.size());
  int type = 0;
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), type);
  if (parsed.ec != std::errc() || type < 90 || type > 100) return std::string(libssh_text);
  return "The server broke the SSH protocol: it sent channel data during a key re-exchange (message type " +
         std::to_string(type) +
         "), so the connection was closed. Reconnect to go on; if it happens again, the server's SSH software needs "
         "fixing (or a larger re-key limit)";
}

}  // namespace velnorix::ssh
