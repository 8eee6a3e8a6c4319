#pragma once
// A wake-up call for coroutines of one executor: wait() suspends until the
// next wake() (or until the waiting coroutine is cancelled), and every
// coroutine waiting at that moment resumes. It is a timer that never
// expires, cancelled to wake; a wake() with nobody waiting is lost, so a
// waiter looks at its condition before it waits, on the same executor as
// the waker. wait_until() also ends at a deadline; it moves the timer's
// expiry, which ends the other waits, so it is for a timer with one waiter.
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <utility>

#include "base/as_tuple.h"

namespace velnorix {

class WakeTimer {
 public:
  template <class Executor>
  explicit WakeTimer(Executor&& executor)
      : timer_(std::forward<Executor>(executor), asio::steady_timer::time_point::max()) {}

  asio::awaitable<void> wait() {
    // Left at a deadline by wait_until(): back to never.
    if (timer_.expiry() != asio::steady_timer::time_point::max())
      timer_.expires_at(asio::steady_timer::time_point::max());
    (void)co_await timer_.async_wait(kAsTuple);
  }
  asio::awaitable<void> wait_until(asio::steady_timer::time_point deadline) {
    timer_.expires_at(deadline);
    (void)co_await timer_.async_wait(kAsTuple);
  }
  void wake() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

// Waits until the calling coroutine is cancelled: a source of a `||` that
// has nothing more to give but must not end the others.
inline asio::awaitable<void> wait_forever() {
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  (void)co_await never.async_wait(kAsTuple);
}

}  // namespace velnorix
