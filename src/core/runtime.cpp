#include "core/runtime.h"

#include <algorithm>

#include "core/session_order.h"

namespace velnorix {

// One single-threaded io_context and the thread that runs it.
struct Runtime::SessionThread {
  // The hint of 1 tells the scheduler that one thread runs it: a completion
  // goes to that thread's private queue instead of waking another thread.
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread;
};

Runtime::Runtime(unsigned threads)
    : work_(asio::make_work_guard(io_)),
      blocking_(std::max(2u, threads)),
      credential_worker_(asio::make_strand(credential_thread_.get_executor())),
      file_worker_(asio::make_strand(file_thread_.get_executor())),
      session_order_(std::make_unique<SessionOrder>(io_)) {
  threads = std::max(1u, threads);
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { io_.run(); });
  session_threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    auto session_thread = std::make_unique<SessionThread>();
    session_thread->thread = std::thread([io = &session_thread->io] { io->run(); });
    session_threads_.push_back(std::move(session_thread));
  }
}

Runtime::~Runtime() { stop(); }

Runtime::SessionExecutor Runtime::session_executor() {
  const std::size_t i = next_session_thread_.fetch_add(1, std::memory_order_relaxed) % session_threads_.size();
  return session_threads_[i]->io.get_executor();
}

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
  for (auto& s : session_threads_) {
    s->work.reset();
    s->io.stop();
    if (s->thread.joinable()) s->thread.join();
  }
  blocking_.stop();
  blocking_.join();
  credential_thread_.stop();
  credential_thread_.join();
  file_thread_.stop();
  file_thread_.join();
}

}  // namespace velnorix
