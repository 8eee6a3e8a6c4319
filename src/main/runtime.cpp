/*
 * Runs the I/O loop on worker threads, beside separate threads for blocking and credential work,
 * until stop ends and joins them all.
 */
#include "main/runtime.h"

#include <algorithm>

#include "main/session_order.h"

namespace velnorix {

Runtime::Runtime(unsigned threads)
    : work_(asio::make_work_guard(io_)),
      blocking_(std::max(2u, threads)),
      credential_worker_(asio::make_strand(credential_thread_.get_executor())),
      session_order_(std::make_unique<SessionOrder>(io_)) {
  // Zero still gives one I/O thread. Workers start only here, once every member exists.
  threads = std::max(1u, threads);
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

// Must not run on a worker, which would join itself.
void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
  blocking_.stop();
  blocking_.join();
  credential_thread_.stop();
  credential_thread_.join();
}

}  // namespace velnorix
