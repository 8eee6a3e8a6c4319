#pragma once
// The TCP part of an SSH connection: resolve (unless the host is a numeric
// address), try each address in turn, and hand back the first connected
// socket with TCP_NODELAY set, as interactive SSH wants (without it every
// keystroke and each small packet waits on delayed acknowledgements).
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ssh/executor.h"

namespace velnorix::ssh {

inline constexpr std::string_view kNoAddressText = "could not resolve to any address";

// The error is the cause: "could not resolve to any address" when the name
// yields none, followed by the resolver's reason in parentheses when it
// failed ("... (Name or service not known)"), else the last address's
// failure in the system's words.
asio::awaitable<Result<asio::ip::tcp::socket>> tcp_connect(Executor executor, std::string host,
                                                           std::uint16_t port);

}  // namespace velnorix::ssh
