#pragma once
// The asynchronous runtime.
//
// Three kinds of executor, each for one kind of work:
//
// - io(): one io_context run by one thread per logical processor. Command
//   tasks run here (the dispatcher spawns every async command on it), and so
//   does anything short-lived that may hop between threads freely.
//
// - session_executor(): the home of one session's I/O. Each call hands out
//   one of a set of single-threaded io_contexts (one per logical processor,
//   chosen in turn), each run by its own thread with a concurrency hint of 1.
//   A session keeps the executor it was given for its whole life and runs its
//   socket or channel, its reader, its writer and its timers on it. A read
//   that completes is then handled on the very thread that waited for it, and
//   the decode and emit that follow happen there too: no second thread is
//   woken per completion, and no strand is needed, because everything posted
//   to the executor runs one handler at a time, in order. Other threads (the
//   commands) reach a session only by posting to its executor or through a
//   thread-safe queue whose waiter resumes on it. Code on a session executor
//   must not block: a blocking call holds up every session sharing the thread.
//
// - blocking(): a pool for work that waits on the operating system for long
//   (file transfers, device writes, opening a device), so it never stalls the
//   two above; credential_worker(): one thread of its own for the credential
//   store, one job at a time; file_worker(): one thread of its own for the
//   writes of the session logs, one job at a time, with room for
//   kFileBacklog jobs (file_room()).
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "core/invocation_order.h"

namespace velnorix {

class SessionOrder;

class Runtime {
 public:
  using SessionExecutor = asio::io_context::executor_type;

  explicit Runtime(unsigned threads = std::thread::hardware_concurrency());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking() { return blocking_; }
  // The executor a new session's I/O lives on, for the whole session; see
  // above. Thread-safe; successive calls spread sessions over the threads.
  SessionExecutor session_executor();
  // Runs what reaches the credential store, one job at a time in the order
  // handed in, on a thread of its own: a keyring waiting on its unlock
  // prompt holds up only these jobs, never the window or the blocking pool.
  using SerialWorker = asio::strand<asio::thread_pool::executor_type>;
  SerialWorker& credential_worker() { return credential_worker_; }
  // Writes files for the commands that append to them, one job at a time in
  // the order handed in, on a thread of its own: a flood of log appends
  // then never holds the thread that delivers invocations (and writes a
  // host's events) for the writes themselves. A job takes a place in
  // file_room() before it is handed in and gives it back once it has
  // answered, so what waits there stays bounded.
  static constexpr std::ptrdiff_t kFileBacklog = 16;
  SerialWorker& file_worker() { return file_worker_; }
  std::counting_semaphore<kFileBacklog>& file_room() { return file_room_; }
  // The per-session queue of ordered commands (input and resize).
  SessionOrder& session_order() { return *session_order_; }
  // The order invocations were handed in (core/invocation_order.h).
  InvocationOrder& invocation_order() { return invocation_order_; }
  // Stops the workers and waits for them.
  void stop();

 private:
  struct SessionThread;

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  asio::thread_pool credential_thread_{1};
  SerialWorker credential_worker_;
  asio::thread_pool file_thread_{1};
  SerialWorker file_worker_;
  std::counting_semaphore<kFileBacklog> file_room_{kFileBacklog};
  std::vector<std::thread> workers_;
  std::vector<std::unique_ptr<SessionThread>> session_threads_;
  std::atomic<std::size_t> next_session_thread_{0};
  std::unique_ptr<SessionOrder> session_order_;
  InvocationOrder invocation_order_;
};

}  // namespace velnorix
