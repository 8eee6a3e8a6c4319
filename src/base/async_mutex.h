#pragma once
// A mutex for coroutines on Asio. lock() suspends the calling coroutine
// instead of blocking its worker thread, so a task waiting for a session
// table never takes a runtime thread away from the task that holds it.
// One holder at a time; waiters get the lock in the order they asked for it,
// handed over directly by unlock() so a late-comer can never barge in.
//
// A waiter whose coroutine is cancelled (terminal, partial or total) leaves
// the queue and its lock() fails with asio::error::operation_aborted.
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace velnorix {

namespace detail {

// One suspended asynchronous operation that another thread completes later.
// complete() may be called from any thread; the handler always runs on its
// own executor, never inside the caller, so nobody resumes a coroutine while
// holding a lock of ours.
template <class... Args>
class PendingOp {
 public:
  virtual ~PendingOp() = default;
  virtual void complete(Args... args) = 0;
};

template <class Handler, class... Args>
class PendingOpImpl final : public PendingOp<Args...> {
 public:
  explicit PendingOpImpl(Handler handler)
      : handler_(std::move(handler)), executor_(asio::get_associated_executor(handler_)) {}

  void complete(Args... args) override {
    // The waiting coroutine keeps its own executor busy; no work guard is
    // held here.
    asio::post(executor_, [handler = std::move(handler_), ... args = std::move(args)]() mutable {
      // The cancellation hook installed for this operation must go before
      // the handler runs: the resumed coroutine installs its own next.
      auto slot = asio::get_associated_cancellation_slot(handler);
      if (slot.is_connected()) slot.clear();
      std::move(handler)(std::move(args)...);
    });
  }

 private:
  Handler handler_;
  asio::associated_executor_t<Handler> executor_;
};

// The handler's own executor runs the completion; a coroutine's handler
// always has one.
template <class... Args, class Handler>
std::shared_ptr<PendingOp<Args...>> make_pending_op(Handler&& handler) {
  using H = std::decay_t<Handler>;
  return std::make_shared<PendingOpImpl<H, Args...>>(std::forward<Handler>(handler));
}

inline bool cancels(asio::cancellation_type type) {
  return (type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                  asio::cancellation_type::total)) != asio::cancellation_type::none;
}

}  // namespace detail

class AsyncMutex {
 public:
  // Ownership of the mutex; unlocks when destroyed.
  class [[nodiscard]] Lock {
   public:
    Lock() = default;
    explicit Lock(AsyncMutex* owner) : owner_(owner) {}
    Lock(Lock&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Lock& operator=(Lock&& other) noexcept {
      if (this != &other) {
        unlock();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() { unlock(); }

    bool owns_lock() const { return owner_ != nullptr; }
    // Releases early; the destructor then does nothing.
    void unlock() {
      if (owner_) std::exchange(owner_, nullptr)->release();
    }

   private:
    AsyncMutex* owner_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits until the calling coroutine holds the mutex.
  asio::awaitable<Lock> lock() {
    if (auto held = try_lock()) co_return std::move(*held);
    // The initiation captures nothing that needs destroying: GCC 12
    // destroys a capturing lambda inside a co_await expression twice.
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
        [this](auto handler) { enqueue(std::move(handler)); }, asio::use_awaitable);
    co_return Lock(this);
  }

  // The mutex when it is free and nobody is queued for it.
  std::optional<Lock> try_lock() {
    std::lock_guard guard(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return std::optional<Lock>(std::in_place, this);
  }

 private:
  using Waiter = detail::PendingOp<std::error_code>;

  template <class Handler>
  void enqueue(Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = detail::make_pending_op<std::error_code>(std::move(handler));
    // The hook goes in before the waiter is published: once it is queued,
    // another thread may complete it, and the completion clears the slot.
    if (slot.is_connected()) slot.template emplace<CancelWaiter>(this, std::weak_ptr<Waiter>(waiter));
    {
      std::unique_lock guard(mutex_);
      if (locked_) {
        waiters_.push_back(std::move(waiter));
        return;
      }
      // Freed while the coroutine was suspending.
      locked_ = true;
    }
    waiter->complete(std::error_code());
  }

  struct CancelWaiter {
    CancelWaiter(AsyncMutex* o, std::weak_ptr<Waiter> w) : owner(o), waiter(std::move(w)) {}
    AsyncMutex* owner;
    std::weak_ptr<Waiter> waiter;
    void operator()(asio::cancellation_type type) {
      if (!detail::cancels(type)) return;
      auto w = waiter.lock();
      if (!w) return;
      {
        std::lock_guard guard(owner->mutex_);
        auto it = std::find(owner->waiters_.begin(), owner->waiters_.end(), w);
        // Not queued any more: the lock was already handed over, and the
        // coroutine will get it.
        if (it == owner->waiters_.end()) return;
        owner->waiters_.erase(it);
      }
      w->complete(asio::error::operation_aborted);
    }
  };

  void release() {
    std::shared_ptr<Waiter> next;
    {
      std::lock_guard guard(mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      // Stays locked: ownership passes straight to the first waiter.
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next->complete(std::error_code());
  }

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace velnorix
