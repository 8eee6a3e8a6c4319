#pragma once
// Lets the events of one session through until the session is stopped.
// close() waits for an emit in progress, so once it returns nothing more of
// that session gets out: a new session under the same id never has the old
// one's output or end mixed into its own.
#include <mutex>

namespace velnorix {

class EmitGate {
 public:
  // Runs `emit` unless the gate is closed; false when it was.
  template <class Emit>
  bool pass(Emit&& emit) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    emit();
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace velnorix
