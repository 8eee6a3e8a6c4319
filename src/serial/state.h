#pragma once
// The serial side's managed state: `SerialState`, the sessions by session
// id, held in the core's session table (main/session_table.h), which keeps
// the rules every kind shares: a start replaces an id's session only once
// its port is open, a close reaches a start still opening its port, and each
// session's state only moves forward. What is serial's own is the port.
#include <asio/thread_pool.hpp>
#include <atomic>
#include <memory>
#include <string>

#include "main/session_output.h"
#include "main/session_table.h"
#include "platform/serial_port.h"

namespace velnorix::serial {

class SerialSession final : public SessionLink {
 public:
  SerialSession(std::shared_ptr<platform::SerialPort> port, asio::thread_pool::executor_type blocking,
                std::shared_ptr<SessionOutput> output)
      : port_(std::move(port)), blocking_(std::move(blocking)), output_(std::move(output)) {}

  // Writes and flushes all of `data`, waiting for the line: call it on
  // blocking(), never on a runtime worker.
  Status write(std::string data) override;
  // Silences the session, stops the reader (at its next read) and any write
  // waiting for the line. Once it returns, no event of the session is
  // emitted any more.
  void close() override;

  // Where writes wait for the line, away from the runtime's workers.
  const asio::thread_pool::executor_type& blocking() const { return blocking_; }
  // Set once by close; the reader thread looks at it before every read.
  const std::shared_ptr<std::atomic<bool>>& stop() const { return stop_; }
  const std::shared_ptr<SessionOutput>& output() const { return output_; }

 private:
  // The session's handle of the port, for writes; the reader thread has a
  // second one of its own.
  std::shared_ptr<platform::SerialPort> port_;
  asio::thread_pool::executor_type blocking_;
  std::shared_ptr<SessionOutput> output_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

class SerialState {
 public:
  static std::shared_ptr<SerialState> create() { return std::make_shared<SerialState>(); }

  SessionTable<SerialSession> sessions;
};

}  // namespace velnorix::serial
