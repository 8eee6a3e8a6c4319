#pragma once
// Runs a coroutine on a runtime and waits for its result on the test thread.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <optional>
#include <utility>

namespace velnorix::testing {

template <class T>
T run_coroutine(asio::io_context& io, asio::awaitable<T> work) {
  auto wrapped = [](asio::awaitable<T> w) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(w); };
  return std::move(*asio::co_spawn(io, wrapped(std::move(work)), asio::use_future).get());
}

inline void run_coroutine(asio::io_context& io, asio::awaitable<void> work) {
  asio::co_spawn(io, std::move(work), asio::use_future).get();
}

}  // namespace velnorix::testing
