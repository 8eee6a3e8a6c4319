#pragma once
// The asynchronous runtime: one io_context run by one thread per logical
// processor for async commands and network sessions, and a separate pool for
// blocking work (file transfers, credential-store calls) so it never stalls
// the workers.
#include <asio/io_context.hpp>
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
  // The per-session queue of ordered commands (input and resize).
  SessionOrder& session_order() { return *session_order_; }
  // Stops the workers and waits for them.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  std::unique_ptr<SessionOrder> session_order_;
};

}  // namespace velnorix
