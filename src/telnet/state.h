#pragma once
// The Telnet side's managed state: the live sessions by session id, and the
// starts that are still connecting (so a close can reach them too), both
// behind one asynchronous mutex.
#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/async_mutex.h"
#include "base/emit_gate.h"

namespace velnorix::telnet {

class InputQueue;
class PendingConnect;

using Strand = asio::strand<asio::io_context::executor_type>;

// What one spawned session task shares with its handle. Touched only on the
// session's strand.
struct TaskControl {
  asio::cancellation_signal signal;
  bool done = false;
};

// Stops one task of a session at its next wait; the task then emits nothing
// more. Stopping a task that has ended does nothing.
class TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(Strand strand, std::shared_ptr<TaskControl> control)
      : strand_(std::move(strand)), control_(std::move(control)) {}
  void abort() const;

 private:
  std::optional<Strand> strand_;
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
