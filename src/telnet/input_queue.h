#pragma once
// The input queue of one Telnet session: order-preserving, many senders (the
// write commands, from any worker) and one receiver (the session's writer
// task). Either end can be closed: a closed sending end lets the receiver
// drain what is queued and then see the end; a closed receiving end makes
// every later push fail. Bytes count as pending from their push until the
// receiver reports them written; a push that would take the pending bytes
// past the limit is refused whole, so a peer that stops reading cannot make
// the queue grow without end.
#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async_mutex.h"
#include "base/input_limit.h"

namespace velnorix::telnet {

class InputQueue {
 public:
  enum class Push { Queued, Full, Closed };

  explicit InputQueue(std::size_t limit = kPendingInputLimit) : limit_(limit) {}

  // Closed when the receiver has gone, Full when the bytes would not fit;
  // either way nothing is queued.
  Push push(std::string bytes) {
    std::shared_ptr<Pop> waiter;
    {
      std::lock_guard guard(mutex_);
      if (receiver_closed_) return Push::Closed;
      if (!input_fits(pending_, bytes.size(), limit_)) return Push::Full;
      pending_ += bytes.size();
      if (waiter_) {
        waiter = std::move(waiter_);
      } else {
        items_.push_back(std::move(bytes));
        return Push::Queued;
      }
    }
    waiter->complete(std::optional<std::string>(std::move(bytes)));
    return Push::Queued;
  }

  // The receiver has written `bytes` of what it took.
  void written(std::size_t bytes) {
    std::lock_guard guard(mutex_);
    pending_ -= std::min(bytes, pending_);
  }

  // No more pushes will come from the session's owner.
  void close_sender() {
    std::shared_ptr<Pop> waiter;
    {
      std::lock_guard guard(mutex_);
      sender_closed_ = true;
      waiter = std::move(waiter_);
    }
    if (waiter) waiter->complete(std::nullopt);
  }

  // The receiver has stopped; later pushes fail.
  void close_receiver() {
    std::lock_guard guard(mutex_);
    receiver_closed_ = true;
    items_.clear();
    pending_ = 0;
  }

  // The next queued bytes, or nothing once the sending end is closed and the
  // queue is empty, or when the waiting coroutine is cancelled. One receiver
  // only.
  asio::awaitable<std::optional<std::string>> pop() {
    {
      std::lock_guard guard(mutex_);
      if (!items_.empty()) {
        std::string front = std::move(items_.front());
        items_.pop_front();
        co_return front;
      }
      if (sender_closed_) co_return std::nullopt;
    }
    // The initiation captures nothing that needs destroying (see AsyncMutex).
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::string>)>(
        [this](auto handler) { wait(std::move(handler)); }, asio::use_awaitable);
  }

 private:
  using Pop = detail::PendingOp<std::optional<std::string>>;

  template <class Handler>
  void wait(Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto op = detail::make_pending_op<std::optional<std::string>>(std::move(handler));
    if (slot.is_connected()) slot.template emplace<CancelPop>(this, std::weak_ptr<Pop>(op));
    std::optional<std::string> ready;
    bool finished = false;
    {
      std::lock_guard guard(mutex_);
      // Something may have arrived while the coroutine was suspending.
      if (!items_.empty()) {
        ready = std::move(items_.front());
        items_.pop_front();
        finished = true;
      } else if (sender_closed_) {
        finished = true;
      } else {
        waiter_ = op;
      }
    }
    if (finished) op->complete(std::move(ready));
  }

  struct CancelPop {
    CancelPop(InputQueue* o, std::weak_ptr<Pop> p) : owner(o), op(std::move(p)) {}
    InputQueue* owner;
    std::weak_ptr<Pop> op;
    void operator()(asio::cancellation_type type) {
      if (!detail::cancels(type)) return;
      auto o = op.lock();
      if (!o) return;
      {
        std::lock_guard guard(owner->mutex_);
        if (owner->waiter_ != o) return;  // already handed its bytes
        owner->waiter_.reset();
      }
      o->complete(std::nullopt);
    }
  };

  const std::size_t limit_;
  std::mutex mutex_;
  std::deque<std::string> items_;
  std::size_t pending_ = 0;  // pushed and not yet reported written
  std::shared_ptr<Pop> waiter_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

}  // namespace velnorix::telnet
