#pragma once
// Whether the calling coroutine has been asked to stop. Loops that turn
// off throw_if_cancelled ask this after each wait, so an abandoned wait (one
// branch of `||` that lost) ends the loop instead of going round again.
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/this_coro.hpp>

namespace velnorix {

inline asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace velnorix
