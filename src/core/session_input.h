#pragma once
// The input side of one session: one bounded queue that keeps the order of
// the writes. Past the bound a write is refused whole (base/input_limit.h),
// so what was taken still reaches the peer complete and in order.
//
// A write with nothing waiting before it may go straight to the peer, as far
// as the peer takes it without waiting (`write_now`); the rest queues. The
// kind's writer takes everything queued at once and counts it as pending
// until it reports it written, so no later write overtakes it. Safe from any
// thread; take() blocks, for a writer thread of its own.
//
// A writer that must not block (a task on a session executor) takes one
// write at a time with try_take_one() and, when nothing waits, lets
// on_ready() tell it when to look again.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/input_limit.h"

namespace velnorix {

class SessionInput {
 public:
  enum class Push { Queued, Full, Closed, Failed };

  explicit SessionInput(std::size_t limit = kPendingInputLimit) : limit_(limit) {}
  SessionInput(const SessionInput&) = delete;
  SessionInput& operator=(const SessionInput&) = delete;

  // Queues `data` behind the earlier input.
  Push push(std::string data) {
    return push(std::move(data), [](std::string_view) -> std::optional<std::size_t> { return 0; });
  }
  // As push(data), but with nothing waiting before it `write_now` is tried
  // first: it returns how many bytes the peer took at once, or nothing when
  // the write failed (then nothing is queued and Failed is answered).
  template <class WriteNow>
  Push push(std::string data, WriteNow&& write_now) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return Push::Closed;
      if (data.empty()) return Push::Queued;
      if (!input_fits(pending_, data.size(), limit_)) return Push::Full;
      std::size_t written = 0;
      if (pending_ == 0) {
        const std::optional<std::size_t> now = write_now(std::string_view(data));
        if (!now) return Push::Failed;
        written = *now;
      }
      if (written < data.size()) {
        data.erase(0, written);
        pending_ += data.size();
        // A writer finds a queue that was not empty on its own next look.
        if (queue_.empty()) wake = on_ready_;
        queue_.push_back(std::move(data));
        ready_.notify_one();
      }
    }
    if (wake) wake();
    return Push::Queued;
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
    return chunk;
  }
  // The writer's side when it must not block: the oldest write on its own,
  // as it was pushed, or nothing when none waits or the queue is closed
  // (closed() tells which). It counts as pending until written() reports it.
  std::optional<std::string> try_take_one() {
    std::lock_guard lock(mutex_);
    if (closed_ || queue_.empty()) return std::nullopt;
    std::string chunk = std::move(queue_.front());
    queue_.pop_front();
    return chunk;
  }
  // `wake` runs, on the thread that pushes or closes and outside the
  // queue's lock, whenever try_take_one() may have something new to say:
  // a write queued while none waited, or the close. A copy may still run
  // just after it is replaced, so it should hold what it reaches weakly.
  void on_ready(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    on_ready_ = std::move(wake);
  }

  // `size` bytes of what take() or try_take_one() gave are with the peer now.
  void written(std::size_t size) {
    std::lock_guard lock(mutex_);
    if (!closed_) pending_ -= size;
  }

  // Refuses all further input with `reason` and drops what waits. The first
  // reason stays.
  void close(std::string reason) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      if (!closed_) {
        closed_ = true;
        reason_ = std::move(reason);
        queue_.clear();
        pending_ = 0;
        wake = on_ready_;
      }
      ready_.notify_all();
    }
    if (wake) wake();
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
  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  std::size_t pending_ = 0;  // queued plus what the writer is writing
  bool closed_ = false;
  std::string reason_;
  std::function<void()> on_ready_;
};

}  // namespace velnorix
