/*
 * Turns a host and port into one connected socket, or into an error text that names the cause. The
 * endpoints are gathered first, then tried one after another in the resolver's order, so a slow
 * address delays those behind it. Failures come back as error codes, not exceptions, and the two
 * helpers above the coroutine put them into words.
 */
#include "ssh/tcp_connect.h"

#include <netdb.h>

#include <asio/use_awaitable.hpp>
#include <vector>

#include "base/as_tuple.h"
#include "base/os_error.h"

namespace velnorix::ssh {
namespace {

using asio::ip::tcp;

std::string cause(const std::error_code& ec) {
  if (ec.category() == asio::system_category() || ec.category() == std::system_category() ||
      ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

// The resolver's failure as getaddrinfo words it: Asio turns its EAI_ codes
// into error codes of its own whose texts differ from the system's.
std::string resolver_cause(const std::error_code& ec) {
  int eai = 0;
  if (ec == asio::error::host_not_found) eai = EAI_NONAME;
  else if (ec == asio::error::host_not_found_try_again) eai = EAI_AGAIN;
  else if (ec == asio::error::no_recovery) eai = EAI_FAIL;
  else if (ec == asio::error::service_not_found) eai = EAI_SERVICE;
  else if (ec == asio::error::no_memory) eai = EAI_MEMORY;
  // Zero means no resolver code matched, so an ordinary system error still gets its own text.
  return eai ? std::string(::gai_strerror(eai)) : cause(ec);
}

}  // namespace

asio::awaitable<Result<tcp::socket>> tcp_connect(Executor executor, std::string host, std::uint16_t port) {
  std::vector<tcp::endpoint> endpoints;
  std::error_code not_numeric;
  const auto address = asio::ip::make_address(host, not_numeric);
  // A numeric host gives exactly one endpoint and skips the resolver.
  if (!not_numeric) {
    endpoints.emplace_back(address, port);
  } else {
    tcp::resolver resolver(executor);
    auto [ec, results] =
        co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service, kAsTuple);
    if (ec) co_return error(std::string(kNoAddressText) + " (" + resolver_cause(ec) + ")");
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  if (endpoints.empty()) co_return error(std::string(kNoAddressText));

  std::error_code last;
  for (const auto& endpoint : endpoints) {
    // Each try gets a fresh socket; a failed one closes as the pass ends.
    tcp::socket socket(executor);
    auto [ec] = co_await socket.async_connect(endpoint, kAsTuple);
    if (ec) {
      last = ec;
      continue;
    }
    // A refused option is no reason to drop a working connection.
    std::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    co_return std::move(socket);
  }
  // The list was not empty, so `last` holds a real failure: with three dead endpoints, the
  // third's.
  co_return error(cause(last));
}

}  // namespace velnorix::ssh
