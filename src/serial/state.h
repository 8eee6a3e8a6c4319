#pragma once
// The serial side's managed state: `SerialState`, the sessions by session
// id, held in the core's session table (core/session_table.h), which keeps
// the rules every kind shares: a start replaces an id's session only once
// its port is open, a close reaches a start still opening its port, and each
// session's state only moves forward. Its output is the core's
// SessionOutput (UTF-8 carry-over, the gate, the one end, back-pressure);
// the gate is also the reader's stop.
//
// What is serial's own is the port: two handles of it (the session's for
// writes, the reader thread's for reads) and the writes. A write is answered
// with what the line made of it (written and flushed, or the error), so it
// is written by its command itself, waiting on the blocking pool; the
// command runner's per-session lane keeps successive writes in order and
// refuses them past the input limit, so the writes need no queue of their
// own.
#include <asio/thread_pool.hpp>
#include <memory>
#include <string>

#include "core/session_output.h"
#include "core/session_table.h"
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
  // write() on blocking(): the write command's answer is what the line made
  // of its input. A port whose peer stopped taking data holds up only this
  // session's own later writes.
  asio::awaitable<Status> send(std::string data) override;
  // Silences the session, stops the reader (at its next read) and any write
  // waiting for the line. Once it returns, no event of the session is
  // emitted any more.
  void close() override;

  // Lets a new start of this session's id open the same port while this
  // session still runs: the port is no longer held for it alone.
  void release_port() { port_->release_claim(); }
  // Where writes wait for the line, away from the runtime's workers.
  const asio::thread_pool::executor_type& blocking() const { return blocking_; }
  const std::shared_ptr<SessionOutput>& output() const { return output_; }

 private:
  // The session's handle of the port, for writes; the reader thread has a
  // second one of its own.
  std::shared_ptr<platform::SerialPort> port_;
  asio::thread_pool::executor_type blocking_;
  std::shared_ptr<SessionOutput> output_;
};

class SerialState {
 public:
  static std::shared_ptr<SerialState> create() { return std::make_shared<SerialState>(); }

  SessionTable<SerialSession> sessions;
};

}  // namespace velnorix::serial
