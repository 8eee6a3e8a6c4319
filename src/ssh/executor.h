#pragma once
// Where the SSH side runs its work. Every connection gets an executor of its
// own from here, so a different threading policy is a change in this one
// function.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <utility>

#include "core/app_handle.h"
#include "core/runtime.h"

namespace velnorix::ssh {

using Executor = asio::strand<asio::io_context::executor_type>;

// A strand over one of the runtime's single-threaded session contexts: the
// pump, every channel's calls and the work of the commands on its channels
// then run on one thread, so the many hand-offs of a transfer (a write, a
// wake-up of a waiting reader or writer, a reply) are queue entries on that
// thread instead of wake-ups of another worker of the shared pool, and
// libssh's state stays in one processor's cache. Nothing on it blocks: file
// work goes to the blocking pool.
inline Executor connection_executor(AppHandle& app) { return asio::make_strand(app.runtime().session_executor()); }

// Runs `work` on `executor` and resumes the caller on its own executor with
// the result (which need not be default-constructible).
template <class T>
asio::awaitable<T> run_on(const Executor& executor, asio::awaitable<T> work) {
  auto wrapped = [](asio::awaitable<T> w) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(w); };
  auto result = co_await asio::co_spawn(executor, wrapped(std::move(work)), asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace velnorix::ssh
