#pragma once
// The Telnet side's managed state: the live sessions by session id, and the
// starts that are still connecting (so a close can reach them too), both
// behind one asynchronous mutex.
#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/async_mutex.h"
#include "base/emit_gate.h"
#include "main/runtime.h"

namespace velnorix::telnet {

class InputQueue;
class PendingConnect;

// Where a session lives: one single-threaded context of the runtime.
using SessionExecutor = Runtime::SessionExecutor;

// What one spawned session task shares with its handle. Touched only on the
// session executor.
struct TaskControl {
  asio::cancellation_signal signal;
  bool done = false;
};

// Stops one task of a session at its next wait; the task then emits nothing
// more. Stopping a task that has ended does nothing.
class TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(SessionExecutor executor, std::shared_ptr<TaskControl> control)
      : executor_(std::move(executor)), control_(std::move(control)) {}
  void abort() const;

 private:
  std::optional<SessionExecutor> executor_;
  std::shared_ptr<TaskControl> control_;
};

struct TelnetSession {
  std::shared_ptr<InputQueue> input_tx;
  TaskHandle reader_task;
  TaskHandle writer_task;
  // Both tasks emit through it; closed by stop_session.
  std::shared_ptr<EmitGate> events;
};

class TelnetState {
 public:
  static std::shared_ptr<TelnetState> create() { return std::make_shared<TelnetState>(); }

  AsyncMutex mutex;
  // Both guarded by `mutex`.
  std::map<std::string, TelnetSession> sessions;
  std::map<std::string, std::shared_ptr<PendingConnect>> connecting;
};

}  // namespace velnorix::telnet
