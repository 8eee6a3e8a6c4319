#pragma once
// The input side of one session, the one queue type every kind's input
// goes through: ordered, bounded, and safe from any thread. What differs
// between the kinds is what a write finds past the bound (InputBound):
//
// - refused whole (local, Telnet): past kPendingInputLimit bytes that the
//   peer has not taken yet a write is refused (base/input_limit.h), so what
//   was taken still reaches the peer complete and in order;
// - held back (SSH): past 512 queued writes push_or_wait() waits for room,
//   so a stalled connection slows the sender instead of dropping input.
//
// A write with nothing waiting before it may go straight to the peer, as far
// as the peer takes it without waiting (`write_now`); the rest queues. The
// kind's writer takes what is queued and counts it as pending until it
// reports it written, so no later write overtakes it. A writer on a thread
// of its own takes everything queued at once with take(), which blocks; one
// that must not block (a task on a session executor) awaits next(), one
// write at a time, which resumes it on its own executor.
#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async_mutex.h"
#include "base/input_limit.h"

namespace velnorix {

// What a write meets once a session's input is full.
struct InputBound {
  enum class WhenFull { Refuse, Wait };
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

  WhenFull when_full = WhenFull::Refuse;
  std::size_t bytes = kPendingInputLimit;  // taken and not yet with the peer
  std::size_t writes = kNoLimit;           // queued, not yet taken by the writer

  // Past `bytes` pending, a write is refused whole.
  static InputBound refuse_past_bytes(std::size_t bytes) { return {WhenFull::Refuse, bytes, kNoLimit}; }
  // Past `writes` queued, a write waits for the writer to take one.
  static InputBound wait_past_writes(std::size_t writes) {
    return {WhenFull::Wait, kNoLimit, std::max<std::size_t>(1, writes)};
  }
};

class SessionInput {
 public:
  enum class Push { Queued, Full, Closed, Failed };

  explicit SessionInput(std::size_t limit = kPendingInputLimit) : SessionInput(InputBound::refuse_past_bytes(limit)) {}
  explicit SessionInput(InputBound bound) : bound_(bound) {}
  SessionInput(const SessionInput&) = delete;
  SessionInput& operator=(const SessionInput&) = delete;
  ~SessionInput() { close(""); }

  // Queues `data` behind the earlier input; Full, with nothing taken, when
  // it does not fit now.
  Push push(std::string data) {
    return push(std::move(data), [](std::string_view) -> std::optional<std::size_t> { return 0; });
  }
  // As push(data), but with nothing waiting before it `write_now` is tried
  // first: it returns how many bytes the peer took at once, or nothing when
  // the write failed (then nothing is queued and Failed is answered).
  template <class WriteNow>
  Push push(std::string data, WriteNow&& write_now) {
    std::lock_guard lock(mutex_);
    if (closed_) return Push::Closed;
    if (data.empty()) return Push::Queued;
    if (!fits_locked(data.size())) return Push::Full;
    std::size_t written = 0;
    if (pending_ == 0) {
      const std::optional<std::size_t> now = write_now(std::string_view(data));
      if (!now) return Push::Failed;
      written = *now;
    }
    if (written < data.size()) {
      data.erase(0, written);
      queue_locked(std::move(data));
    }
    return Push::Queued;
  }
  // The bound's own way: as push(data) where a full queue refuses; where
  // it waits (InputBound::wait_past_writes), waits for room, in the order
  // the writes came. Closed when the queue closes first, or when the
  // waiting coroutine is cancelled (then nothing of `data` is taken).
  asio::awaitable<Push> push_or_wait(std::string data) {
    // With room now (or refusing), no wait and no turn of the executor.
    if (Push now = push(data); now != Push::Full || bound_.when_full == InputBound::WhenFull::Refuse) co_return now;
    // The initiation captures nothing that needs destroying (see
    // AsyncMutex): `data` stays in this frame while the push waits.
    std::string* item = &data;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Push)>(
        [this, item](auto handler) { wait_to_push(std::move(handler), item); }, asio::use_awaitable);
  }

  // The writer's side: waits for input and returns all of it joined, in
  // order; nothing once the queue is closed.
  std::optional<std::string> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (closed_) return std::nullopt;
    std::string chunk = std::move(queue_.front());
    queue_.pop_front();
    while (!queue_.empty()) {
      chunk += queue_.front();
      queue_.pop_front();
    }
    admit_waiting_locked();
    return chunk;
  }
  // The writer's side when it must not block: the oldest write on its own,
  // as it was pushed, or nothing when none waits or the queue is closed
  // (closed() tells which). It counts as pending until written() reports it.
  std::optional<std::string> try_take_one() {
    std::lock_guard lock(mutex_);
    return take_one_locked();
  }
  // As try_take_one(), waiting for a write while none is queued: nothing
  // once the queue is closed, or when the waiting coroutine is cancelled
  // (one branch of a `||` that lost). One writer awaits it at a time.
  asio::awaitable<std::optional<std::string>> next() {
    if (auto ready = try_take_one()) co_return ready;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::string>)>(
        [this](auto handler) { wait_to_take(std::move(handler)); }, asio::use_awaitable);
  }
  // Safe from any thread: the writer waits in next() with nothing queued
  // and nothing pending, so everything written so far is with the peer.
  bool writer_idle() const {
    std::lock_guard lock(mutex_);
    return taker_ && queue_.empty() && pending_ == 0 && !closed_;
  }
  // `size` bytes of what the writer took are with the peer now.
  void written(std::size_t size) {
    std::lock_guard lock(mutex_);
    if (!closed_) pending_ -= size;
  }

  // Refuses all further input with `reason` and drops what waits, also
  // what waiting pushes hold (they answer Closed). The first reason stays.
  void close(std::string reason) {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      closed_ = true;
      reason_ = std::move(reason);
      queue_.clear();
      pending_ = 0;
      if (taker_) std::exchange(taker_, nullptr)->complete(std::nullopt);
      for (auto& waiter : std::exchange(push_waiters_, {})) waiter.op->complete(Push::Closed);
    }
    ready_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::string reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
  }
  // Taken but not yet with the peer.
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
  }

 private:
  using TakeOp = detail::PendingOp<std::optional<std::string>>;
  using PushOp = detail::PendingOp<Push>;
  struct PushWaiter {
    std::shared_ptr<PushOp> op;
    std::string* data;  // in the waiting coroutine's frame
  };

  // Under the lock. Waiting pushes go first: nothing overtakes them.
  bool fits_locked(std::size_t size) const {
    return push_waiters_.empty() && queue_.size() < bound_.writes && input_fits(pending_, size, bound_.bytes);
  }
  // Under the lock: `data` counts as pending and goes to the writer waiting
  // in next(), else into the queue for the writer's next look.
  void queue_locked(std::string data) {
    pending_ += data.size();
    if (taker_) {
      std::exchange(taker_, nullptr)->complete(std::move(data));
      return;
    }
    queue_.push_back(std::move(data));
    ready_.notify_one();
  }
  std::optional<std::string> take_one_locked() {
    if (closed_ || queue_.empty()) return std::nullopt;
    std::string chunk = std::move(queue_.front());
    queue_.pop_front();
    admit_waiting_locked();
    return chunk;
  }
  // Under the lock: the writer took some; waiting pushes move in while
  // they fit, oldest first.
  void admit_waiting_locked() {
    while (!push_waiters_.empty() && queue_.size() < bound_.writes &&
           input_fits(pending_, push_waiters_.front().data->size(), bound_.bytes)) {
      PushWaiter waiter = std::move(push_waiters_.front());
      push_waiters_.pop_front();
      pending_ += waiter.data->size();
      queue_.push_back(std::move(*waiter.data));
      waiter.op->complete(Push::Queued);
    }
  }

  template <class Handler>
  void wait_to_push(Handler handler, std::string* data) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto op = detail::make_pending_op<Push>(std::move(handler));
    std::lock_guard lock(mutex_);
    if (closed_) {
      op->complete(Push::Closed);
    } else if (data->empty()) {
      op->complete(Push::Queued);
    } else if (fits_locked(data->size())) {
      queue_locked(std::move(*data));
      op->complete(Push::Queued);
    } else {
      // The hook goes in before the waiter is published; it takes the lock,
      // so it cannot run before the waiter is in the list.
      if (slot.is_connected()) slot.template emplace<CancelPush>(this, std::weak_ptr<PushOp>(op));
      push_waiters_.push_back(PushWaiter{op, data});
    }
  }

  template <class Handler>
  void wait_to_take(Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto op = detail::make_pending_op<std::optional<std::string>>(std::move(handler));
    std::lock_guard lock(mutex_);
    if (closed_ || !queue_.empty()) {
      op->complete(take_one_locked());
      return;
    }
    if (slot.is_connected()) slot.template emplace<CancelTake>(this, std::weak_ptr<TakeOp>(op));
    taker_ = op;
  }

  struct CancelPush {
    CancelPush(SessionInput* o, std::weak_ptr<PushOp> p) : owner(o), op(std::move(p)) {}
    SessionInput* owner;
    std::weak_ptr<PushOp> op;
    void operator()(asio::cancellation_type type) {
      if (!detail::cancels(type)) return;
      auto o = op.lock();
      if (!o) return;
      std::lock_guard lock(owner->mutex_);
      auto& waiters = owner->push_waiters_;
      auto it = std::find_if(waiters.begin(), waiters.end(), [&](const PushWaiter& w) { return w.op == o; });
      if (it == waiters.end()) return;  // already taken in or refused
      waiters.erase(it);
      o->complete(Push::Closed);
    }
  };
  struct CancelTake {
    CancelTake(SessionInput* o, std::weak_ptr<TakeOp> p) : owner(o), op(std::move(p)) {}
    SessionInput* owner;
    std::weak_ptr<TakeOp> op;
    void operator()(asio::cancellation_type type) {
      if (!detail::cancels(type)) return;
      auto o = op.lock();
      if (!o) return;
      std::lock_guard lock(owner->mutex_);
      if (owner->taker_ != o) return;  // already handed a write
      owner->taker_.reset();
      o->complete(std::nullopt);
    }
  };

  const InputBound bound_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  std::size_t pending_ = 0;  // queued plus what the writer is writing
  bool closed_ = false;
  std::string reason_;
  std::shared_ptr<TakeOp> taker_;        // the writer waiting in next()
  std::deque<PushWaiter> push_waiters_;  // pushes waiting for room, in order
};

}  // namespace velnorix
