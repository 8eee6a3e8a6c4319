#pragma once
// A bounded queue between coroutines: many senders, one receiver, a fixed
// capacity. A sender waits while the queue is full, so a stalled consumer
// slows its producers down instead of letting memory grow.
//
// Ends close as their owners go: when the last copy of a Sender is dropped
// the receiver drains what is queued and then sees the end (nullopt); when
// the Receiver is dropped every pending and later send fails.
//
// Waiting sends and receives leave the queue when their coroutine is
// cancelled (a cancelled receive returns nullopt, a cancelled send false),
// so either can be raced against a timer or another source.
#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async_mutex.h"

namespace velnorix {

namespace detail {

template <class T>
class ChannelCore {
 public:
  explicit ChannelCore(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {}

  // Queues `item`; false when the receiver has gone. Never waits.
  enum class Offer { Taken, Full, Closed };
  Offer offer(T& item) {
    std::shared_ptr<Receive> receiver;
    {
      std::lock_guard guard(mutex_);
      if (receiver_closed_) return Offer::Closed;
      if (receive_waiter_) {
        receiver = std::move(receive_waiter_);
      } else if (items_.size() < capacity_ && send_waiters_.empty()) {
        items_.push_back(std::move(item));
        return Offer::Taken;
      } else {
        return Offer::Full;
      }
    }
    receiver->complete(std::optional<T>(std::move(item)));
    return Offer::Taken;
  }

  asio::awaitable<bool> send(T item) {
    if (auto offered = offer(item); offered != Offer::Full) co_return offered == Offer::Taken;
    // The initiation captures nothing that needs destroying (see AsyncMutex).
    auto pending = std::make_shared<std::optional<T>>(std::move(item));
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        [this, pending](auto handler) { wait_to_send(std::move(handler), pending); }, asio::use_awaitable);
  }

  std::optional<T> try_receive() {
    std::shared_ptr<Send> admitted;
    std::optional<T> front;
    {
      std::lock_guard guard(mutex_);
      if (items_.empty()) return std::nullopt;
      front = std::move(items_.front());
      items_.pop_front();
      admitted = admit_one_sender();
    }
    if (admitted) admitted->complete(true);
    return front;
  }

  asio::awaitable<std::optional<T>> receive() {
    if (auto ready = try_receive()) co_return ready;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
        [this](auto handler) { wait_to_receive(std::move(handler)); }, asio::use_awaitable);
  }

  // Drops everything queued, also what waiting senders hold (their sends
  // count as delivered).
  void clear() {
    std::deque<std::shared_ptr<Send>> released;
    {
      std::lock_guard guard(mutex_);
      items_.clear();
      for (auto& [op, item] : send_waiters_) released.push_back(std::move(op));
      send_waiters_.clear();
    }
    for (auto& op : released) op->complete(true);
  }

  void close_senders() {
    std::shared_ptr<Receive> receiver;
    {
      std::lock_guard guard(mutex_);
      senders_closed_ = true;
      if (items_.empty()) receiver = std::move(receive_waiter_);
    }
    if (receiver) receiver->complete(std::nullopt);
  }

  void close_receiver() {
    std::deque<std::shared_ptr<Send>> refused;
    {
      std::lock_guard guard(mutex_);
      receiver_closed_ = true;
      items_.clear();
      for (auto& [op, item] : send_waiters_) refused.push_back(std::move(op));
      send_waiters_.clear();
    }
    for (auto& op : refused) op->complete(false);
  }

  bool receiver_closed() {
    std::lock_guard guard(mutex_);
    return receiver_closed_;
  }

  // The receiver waits with nothing queued and senders left: everything
  // sent so far has reached it and been dealt with.
  bool receiver_waiting() {
    std::lock_guard guard(mutex_);
    return receive_waiter_ && items_.empty() && send_waiters_.empty() && !senders_closed_ && !receiver_closed_;
  }

 private:
  using Receive = PendingOp<std::optional<T>>;
  using Send = PendingOp<bool>;
  using SendWaiter = std::pair<std::shared_ptr<Send>, std::shared_ptr<std::optional<T>>>;

  // Moves the first waiting sender's item into the room just made. Called
  // with the lock held; the caller completes the returned sender after it.
  std::shared_ptr<Send> admit_one_sender() {
    if (send_waiters_.empty() || items_.size() >= capacity_) return nullptr;
    auto [op, item] = std::move(send_waiters_.front());
    send_waiters_.pop_front();
    items_.push_back(std::move(**item));
    return op;
  }

  template <class Handler>
  void wait_to_receive(Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto op = make_pending_op<std::optional<T>>(std::move(handler));
    if (slot.is_connected()) slot.template emplace<CancelReceive>(this, std::weak_ptr<Receive>(op));
    std::optional<T> ready;
    std::shared_ptr<Send> admitted;
    bool finished = false;
    {
      std::lock_guard guard(mutex_);
      // Something may have arrived while the coroutine was suspending.
      if (!items_.empty()) {
        ready = std::move(items_.front());
        items_.pop_front();
        admitted = admit_one_sender();
        finished = true;
      } else if (senders_closed_) {
        finished = true;
      } else {
        receive_waiter_ = op;
      }
    }
    if (admitted) admitted->complete(true);
    if (finished) op->complete(std::move(ready));
  }

  template <class Handler>
  void wait_to_send(Handler handler, std::shared_ptr<std::optional<T>> item) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto op = make_pending_op<bool>(std::move(handler));
    if (slot.is_connected()) slot.template emplace<CancelSend>(this, std::weak_ptr<Send>(op));
    std::shared_ptr<Receive> receiver;
    std::optional<bool> outcome;
    {
      std::lock_guard guard(mutex_);
      if (receiver_closed_) {
        outcome = false;
      } else if (receive_waiter_) {
        receiver = std::move(receive_waiter_);
        outcome = true;
      } else if (items_.size() < capacity_ && send_waiters_.empty()) {
        items_.push_back(std::move(**item));
        outcome = true;
      } else {
        send_waiters_.emplace_back(op, item);
      }
    }
    if (receiver) receiver->complete(std::move(*item));
    if (outcome) op->complete(*outcome);
  }

  struct CancelReceive {
    CancelReceive(ChannelCore* o, std::weak_ptr<Receive> p) : owner(o), op(std::move(p)) {}
    ChannelCore* owner;
    std::weak_ptr<Receive> op;
    void operator()(asio::cancellation_type type) {
      if (!cancels(type)) return;
      auto o = op.lock();
      if (!o) return;
      {
        std::lock_guard guard(owner->mutex_);
        if (owner->receive_waiter_ != o) return;  // already handed an item
        owner->receive_waiter_.reset();
      }
      o->complete(std::nullopt);
    }
  };

  struct CancelSend {
    CancelSend(ChannelCore* o, std::weak_ptr<Send> p) : owner(o), op(std::move(p)) {}
    ChannelCore* owner;
    std::weak_ptr<Send> op;
    void operator()(asio::cancellation_type type) {
      if (!cancels(type)) return;
      auto o = op.lock();
      if (!o) return;
      {
        std::lock_guard guard(owner->mutex_);
        auto& waiters = owner->send_waiters_;
        auto it = std::find_if(waiters.begin(), waiters.end(), [&](const auto& w) { return w.first == o; });
        if (it == waiters.end()) return;  // already delivered
        waiters.erase(it);
      }
      o->complete(false);
    }
  };

  std::mutex mutex_;
  const std::size_t capacity_;
  std::deque<T> items_;
  std::shared_ptr<Receive> receive_waiter_;
  std::deque<SendWaiter> send_waiters_;
  bool senders_closed_ = false;
  bool receiver_closed_ = false;
};

// Shared by every copy of one Sender; its end closes the sending side.
template <class T>
struct SenderGroup {
  explicit SenderGroup(std::shared_ptr<ChannelCore<T>> c) : core(std::move(c)) {}
  ~SenderGroup() { core->close_senders(); }
  std::shared_ptr<ChannelCore<T>> core;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::SenderGroup<T>> group) : group_(std::move(group)) {}

  // Queues `item`, waiting for room; false when the receiver has gone (the
  // item is dropped).
  asio::awaitable<bool> send(T item) const {
    if (!group_) co_return false;
    co_return co_await group_->core->send(std::move(item));
  }
  // Queues `item` only when there is room now; never waits.
  enum class TrySend { Taken, Full, Closed };
  TrySend try_send(T item) const {
    if (!group_) return TrySend::Closed;
    switch (group_->core->offer(item)) {
      case detail::ChannelCore<T>::Offer::Taken: return TrySend::Taken;
      case detail::ChannelCore<T>::Offer::Full: return TrySend::Full;
      case detail::ChannelCore<T>::Offer::Closed: break;
    }
    return TrySend::Closed;
  }
  bool is_closed() const { return !group_ || group_->core->receiver_closed(); }
  explicit operator bool() const { return group_ != nullptr; }
  bool same_channel(const Sender& other) const { return group_ == other.group_; }

 private:
  std::shared_ptr<detail::SenderGroup<T>> group_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // The next item, or nullopt once every sender is gone and nothing is left.
  asio::awaitable<std::optional<T>> receive() {
    if (!core_) co_return std::nullopt;
    co_return co_await core_->receive();
  }
  std::optional<T> try_receive() { return core_ ? core_->try_receive() : std::nullopt; }
  // Drops whatever is queued.
  void clear() {
    if (core_) core_->clear();
  }
  // Safe from any thread: the receiving coroutine waits in receive() with
  // nothing queued, nothing on its way to it, and senders still there.
  bool waiting() const { return core_ && core_->receiver_waiting(); }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  void reset() {
    if (core_) std::exchange(core_, nullptr)->close_receiver();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
struct ChannelEnds {
  Sender<T> sender;
  Receiver<T> receiver;
};

template <class T>
ChannelEnds<T> make_bounded_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
  return {Sender<T>(std::make_shared<detail::SenderGroup<T>>(core)), Receiver<T>(core)};
}

}  // namespace velnorix
