#pragma once
// The Telnet side's managed state: `TelnetState`, the sessions by session
// id, held in the core's session table (main/session_table.h), which keeps
// the rules every kind shares: a start replaces an id's session only once
// its connection stands, a close or a newer start reaches a start still
// connecting (its PendingConnect is cancelled), and each session's state
// only moves forward. What is Telnet's own is the socket and its two tasks.
#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/emit_gate.h"
#include "main/runtime.h"
#include "main/session_table.h"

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

// A session as the table holds it. It is opened in the table before its
// tasks run, so the session it replaces is silenced before the new one can
// say a word; the tasks are attached right after.
class TelnetLink final : public SessionLink {
 public:
  // Hands the link its running tasks; a link closed meanwhile stops them at
  // once.
  void attach(TelnetSession session);
  // Queues `data` for the writer task and answers at once.
  Status write(std::string data) override;
  // Stops both tasks; once it returns neither emits anything.
  void close() override;

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::optional<TelnetSession> session_;
};

class TelnetState {
 public:
  static std::shared_ptr<TelnetState> create() { return std::make_shared<TelnetState>(); }

  SessionTable<TelnetLink> sessions;
};

}  // namespace velnorix::telnet
