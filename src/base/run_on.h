#pragma once
// Running a piece of a coroutine elsewhere and coming back: on another
// strand (a channel's executor) or on the pool for blocking work. The caller
// resumes on its own executor afterwards.
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <utility>

namespace velnorix {

namespace detail {

// co_spawn hands back a default-constructed value on an exception; the
// optional gives every result type one.
template <class T>
asio::awaitable<std::optional<T>> wrap_optional(asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

// A coroutine function, not a capturing lambda: GCC 12 destroys a capturing
// lambda inside a co_await expression twice.
template <class Fn>
asio::awaitable<std::optional<decltype(std::declval<Fn&>()())>> call_once(Fn fn) {
  co_return fn();
}

}  // namespace detail

// Runs `task` on `executor` and resumes the caller with its result.
template <class Executor, class T>
asio::awaitable<T> run_on(Executor executor, asio::awaitable<T> task) {
  auto result = co_await asio::co_spawn(executor, detail::wrap_optional(std::move(task)), asio::use_awaitable);
  co_return std::move(*result);
}

// Runs `fn` (blocking work) on `pool` and resumes the caller with its result.
template <class Executor, class Fn>
auto run_blocking(Executor pool, Fn fn) -> asio::awaitable<decltype(fn())> {
  auto result = co_await asio::co_spawn(pool, detail::call_once(std::move(fn)), asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace velnorix
