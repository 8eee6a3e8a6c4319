#pragma once
// The completion token of every wait whose error is looked at, or not, by
// the caller instead of thrown: a cancelled timer or a failed socket wait
// hands back its error code as a value.
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace velnorix {

inline constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace velnorix
