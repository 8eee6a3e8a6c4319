#pragma once
// libssh's texts for a connection it ended, in words a user can act on
// where libssh's own would leave them guessing.
#include <string>
#include <string_view>

namespace velnorix::ssh {

// libssh ends a connection with "Packet filter: rejected packet (type N)"
// when the server sends a message its state does not allow; for a channel
// message (types 90 to 100) on a working connection that is a server that
// went on with its channels during a key re-exchange, which RFC 4253
// forbids. Any other text is returned as it is.
std::string readable_connection_error(std::string_view libssh_text);

}  // namespace velnorix::ssh
