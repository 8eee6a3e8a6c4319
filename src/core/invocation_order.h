#pragma once
// The order in which invocations were handed in, carried to the bodies that
// need it. Async commands run as tasks on a multi-threaded runtime, so a
// close handed in right after a start may reach the session table before
// the start does; the table compares the stamps instead of trusting the
// order it sees things in (core/session_table.h).
//
// The runner stamps every invocation on the thread that delivers them, in
// their order. A start (a row `closed_by` a close) is also noted as on its
// way until its body reports that it reached its table (`arrived`) or its
// task ends. A table keeps what it remembers of a close only while some
// start handed in before that close may still arrive (`horizon`), so its
// memory stays bounded.
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>

namespace velnorix {

class InvocationOrder;

// One invocation's place in the order. A default stamp (0) is older than or
// as old as every other: code that calls a body directly, and the window's
// own synchronous commands, are already in order and compare as equals.
struct InvocationStamp {
  std::uint64_t value = 0;
  InvocationOrder* order = nullptr;

  // The start this stamps has reached its table; idempotent.
  void arrived() const;
  // The oldest stamp of a start that has not arrived yet; the maximum when
  // none is on its way.
  std::uint64_t horizon() const;
};

class InvocationOrder {
 public:
  // On the delivering thread, in invocation order. A start stays on its way
  // until arrived(its value).
  InvocationStamp stamp(bool start) {
    std::lock_guard lock(mutex_);
    const std::uint64_t value = ++last_;
    if (start) on_the_way_.insert(value);
    return InvocationStamp{value, this};
  }
  void arrived(std::uint64_t value) {
    std::lock_guard lock(mutex_);
    on_the_way_.erase(value);
  }
  std::uint64_t horizon() const {
    std::lock_guard lock(mutex_);
    return on_the_way_.empty() ? std::numeric_limits<std::uint64_t>::max() : *on_the_way_.begin();
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t last_ = 0;
  std::set<std::uint64_t> on_the_way_;
};

inline void InvocationStamp::arrived() const {
  if (order) order->arrived(value);
}
inline std::uint64_t InvocationStamp::horizon() const {
  return order ? order->horizon() : std::numeric_limits<std::uint64_t>::max();
}

}  // namespace velnorix
