#pragma once
// A latched one-shot signal: firing it wakes every task waiting on it, and
// every later check or wait sees it fired at once. Shared by reference
// between the session table and the task that watches it.
#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "base/async_mutex.h"

namespace velnorix::ssh {

class ShutdownSignal {
 public:
  void fire() {
    std::vector<std::shared_ptr<Waiter>> woken;
    {
      std::lock_guard guard(mutex_);
      if (fired_) return;
      fired_ = true;
      woken.swap(waiters_);
    }
    for (auto& w : woken) w->complete();
  }

  bool fired() const {
    std::lock_guard guard(mutex_);
    return fired_;
  }

  // Returns once the signal has fired, or when the waiting coroutine is
  // cancelled (check fired() to tell which).
  asio::awaitable<void> wait() {
    if (fired()) co_return;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) { enqueue(std::move(handler)); }, asio::use_awaitable);
  }

 private:
  using Waiter = detail::PendingOp<>;

  template <class Handler>
  void enqueue(Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = detail::make_pending_op<>(std::move(handler));
    if (slot.is_connected()) slot.template emplace<CancelWait>(this, std::weak_ptr<Waiter>(waiter));
    {
      std::lock_guard guard(mutex_);
      if (!fired_) {
        waiters_.push_back(waiter);
        return;
      }
    }
    waiter->complete();
  }

  struct CancelWait {
    CancelWait(ShutdownSignal* o, std::weak_ptr<Waiter> w) : owner(o), waiter(std::move(w)) {}
    ShutdownSignal* owner;
    std::weak_ptr<Waiter> waiter;
    void operator()(asio::cancellation_type type) {
      if (!detail::cancels(type)) return;
      auto w = waiter.lock();
      if (!w) return;
      {
        std::lock_guard guard(owner->mutex_);
        auto it = std::find(owner->waiters_.begin(), owner->waiters_.end(), w);
        if (it == owner->waiters_.end()) return;
        owner->waiters_.erase(it);
      }
      w->complete();
    }
  };

  mutable std::mutex mutex_;
  bool fired_ = false;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace velnorix::ssh
