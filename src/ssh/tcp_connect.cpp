#include "ssh/tcp_connect.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <vector>

#include "base/os_error.h"

namespace velnorix::ssh {
namespace {

using asio::ip::tcp;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string cause(const std::error_code& ec) {
  if (ec.category() == asio::system_category() || ec.category() == std::system_category() ||
      ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

}  // namespace

asio::awaitable<Result<tcp::socket>> tcp_connect(Executor executor, std::string host, std::uint16_t port) {
  std::vector<tcp::endpoint> endpoints;
  std::error_code not_numeric;
  const auto address = asio::ip::make_address(host, not_numeric);
  if (!not_numeric) {
    endpoints.emplace_back(address, port);
  } else {
    tcp::resolver resolver(executor);
    auto [ec, results] =
        co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service, kAsTuple);
    if (!ec)
      for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  if (endpoints.empty()) co_return error("could not resolve to any address");

  std::error_code last;
  for (const auto& endpoint : endpoints) {
    tcp::socket socket(executor);
    auto [ec] = co_await socket.async_connect(endpoint, kAsTuple);
    if (ec) {
      last = ec;
      continue;
    }
    std::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    co_return std::move(socket);
  }
  co_return error(cause(last));
}

}  // namespace velnorix::ssh
