#pragma once
// The serial side's managed state: the open sessions by session id, and the
// starts still opening their port (so a close can reach them too), both
// behind one asynchronous mutex.
#include <asio/thread_pool.hpp>
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "base/async_mutex.h"
#include "base/emit_gate.h"
#include "platform/serial_port.h"

namespace velnorix::serial {

struct SerialSession {
  // The session's handle of the port, for writes; the reader thread has a
  // second one of its own.
  std::shared_ptr<platform::SerialPort> port;
  // Set once by close; the reader thread looks at it before every read.
  std::shared_ptr<std::atomic<bool>> stop;
  // Where writes wait for the line, away from the runtime's workers.
  asio::thread_pool::executor_type blocking;
  // The reader's events pass through it; closed by stop_session.
  std::shared_ptr<EmitGate> events;
};

// Marks one start in progress; a close or a newer start of the same id
// removes it, and the start then drops the port it opened.
struct PendingOpen {};

class SerialState {
 public:
  static std::shared_ptr<SerialState> create() { return std::make_shared<SerialState>(); }

  AsyncMutex mutex;
  // Both guarded by `mutex`.
  std::map<std::string, SerialSession> sessions;
  std::map<std::string, std::shared_ptr<PendingOpen>> opening;
};

}  // namespace velnorix::serial
