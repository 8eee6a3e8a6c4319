#pragma once
// The asynchronous runtime: one io_context run by one thread per logical
// processor for async commands and network sessions, a separate pool for
// blocking work (file transfers, device writes) so it never stalls the
// workers, and one serial worker for the credential store.
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <memory>
#include <thread>
#include <vector>

namespace velnorix {

class SessionOrder;

class Runtime {
 public:
  explicit Runtime(unsigned threads = std::thread::hardware_concurrency());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking() { return blocking_; }
  // Runs what reaches the credential store, one job at a time in the order
  // handed in, on a thread of its own: a keyring waiting on its unlock
  // prompt holds up only these jobs, never the window or the blocking pool.
  using SerialWorker = asio::strand<asio::thread_pool::executor_type>;
  SerialWorker& credential_worker() { return credential_worker_; }
  // The per-session queue of ordered commands (input and resize).
  SessionOrder& session_order() { return *session_order_; }
  // Stops the workers and waits for them.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  asio::thread_pool credential_thread_{1};
  SerialWorker credential_worker_;
  std::vector<std::thread> workers_;
  std::unique_ptr<SessionOrder> session_order_;
};

}  // namespace velnorix
