#pragma once
// One Telnet session: a plain TCP byte stream. No option negotiation: the
// byte 255 means nothing special in either direction.
//
// What is Telnet's own: the connect (PendingConnect), the socket and its
// two tasks, both on the session's executor (one thread, see Runtime).
// Everything else is the core's session contract: the table by tab id
// (telnet/state.h), the session's input queue (SessionInput, the table's)
// and its output (SessionOutput: UTF-8 carry-over, the gate, the end,
// back-pressure).
//
// - telnet_reader_task: socket to "pty-output", through the output. While
//   the page is behind it does not read, so TCP's own flow control holds the
//   peer back; it must not block its executor, so it awaits the output's
//   room, which wakes it once the window takes output.
// - telnet_writer_task: the input queue to the socket, one queued write at
//   a time, each within kWriteTimeout. It awaits the queue's next write
//   (SessionInput::next()), which resumes it on its executor.
//
// A session is made once its connection stands, opened in the table (which
// closes the session it replaces first), and only then run(); close()
// retires the output, closes the input, stops both tasks and closes the
// socket, whether or not they ever ran: that is the one way a session's
// connection is let go of.
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "core/app_handle.h"
#include "core/runtime.h"
#include "core/session_input.h"
#include "core/session_output.h"
#include "core/session_table.h"

namespace velnorix::telnet {

inline constexpr std::chrono::seconds kWriteTimeout{10};
// One read takes what a busy connection has queued in one go: a loopback or
// LAN flood delivers 64 KiB at a time, and every read costs a system call,
// a decoder pass and an event of its own.
inline constexpr std::size_t kReadBufferSize = 64 * 1024;

// Where a session lives: one single-threaded context of the runtime.
using SessionExecutor = Runtime::SessionExecutor;

// The text of an I/O error as the user sees it: the system's message and
// number for operating-system errors, the plain message otherwise.
std::string error_text(const std::error_code& ec);

// A start that is still resolving or connecting. Everything in it lives on
// its executor; cancel() may be called from anywhere.
class PendingConnect : public std::enable_shared_from_this<PendingConnect> {
 public:
  explicit PendingConnect(SessionExecutor executor);

  // Resolves `host` (unless it is an IP address) and tries each address in
  // turn. On success `socket()` is connected and "" is returned; otherwise
  // the error text.
  asio::awaitable<std::string> connect(std::string host, std::uint16_t port);
  // Abandons the attempt: a wait in progress ends at once and the socket is
  // closed, whether or not it had connected.
  void cancel();

  const SessionExecutor& executor() const { return executor_; }
  const std::shared_ptr<asio::ip::tcp::socket>& socket() const { return socket_; }

 private:
  asio::awaitable<std::string> connect_here(std::string host, std::uint16_t port);

  SessionExecutor executor_;
  asio::ip::tcp::resolver resolver_;
  std::shared_ptr<asio::ip::tcp::socket> socket_;
  bool cancelled_ = false;
};

// What one spawned session task shares with its handle. Touched only on the
// session executor.
struct TaskControl {
  asio::cancellation_signal signal;
  bool done = false;
};

// Stops one task of a session at its next wait; the task then emits nothing
// more. Stopping a task that has ended (or never ran) does nothing.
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

// The reader tells the output's end ("Telnet connection closed", "Telnet
// read error: …"). The writer's failure is a "pty-exit" of its own beside
// it, and the reader runs on: the peer may still send, and its close is
// told too.
asio::awaitable<void> telnet_reader_task(std::shared_ptr<asio::ip::tcp::socket> socket,
                                         std::shared_ptr<SessionOutput> output);
asio::awaitable<void> telnet_writer_task(AppHandle& app, std::shared_ptr<asio::ip::tcp::socket> socket,
                                         std::shared_ptr<SessionInput> input_rx,
                                         std::shared_ptr<SessionOutput> output);

// `TelnetSession` as the table holds it.
class TelnetSession final : public SessionLink {
 public:
  // A session of the connected `socket` on `executor`; its input is the
  // table's queue of its start.
  TelnetSession(AppHandle& app, std::string id, SessionExecutor executor,
                std::shared_ptr<asio::ip::tcp::socket> socket, std::shared_ptr<SessionInput> input);
  // Dropping a session closes it.
  ~TelnetSession() override;
  TelnetSession(const TelnetSession&) = delete;
  TelnetSession& operator=(const TelnetSession&) = delete;

  // Spawns the reader and the writer; a session closed meanwhile spawns
  // nothing.
  void run();
  // Queues `data` for the writer task and answers at once.
  Status write(std::string data) override;
  // Once it returns neither task emits anything; the socket closes at once.
  void close() override;

 private:
  AppHandle& app_;
  const SessionExecutor executor_;
  const std::shared_ptr<SessionOutput> output_;
  // The sending end of the session's input queue.
  const std::shared_ptr<SessionInput> input_tx_;
  std::mutex mutex_;
  std::shared_ptr<asio::ip::tcp::socket> socket_;  // guarded by mutex_, until close()
  TaskHandle reader_task_;                         // guarded by mutex_
  TaskHandle writer_task_;                         // guarded by mutex_
  bool closed_ = false;                            // guarded by mutex_
};

}  // namespace velnorix::telnet
