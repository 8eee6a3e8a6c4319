#include "main/session_order.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace velnorix {

bool SessionOrder::submit(const std::string& session_id, Task task, std::size_t input_bytes) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    auto& queue = queues_[session_id];
    if (!input_fits(queue.input_bytes, input_bytes, input_limit_)) {
      if (queue.tasks.empty()) queues_.erase(session_id);
      return false;
    }
    queue.tasks.emplace_back(std::move(task), input_bytes);
    queue.input_bytes += input_bytes;
    start = queue.tasks.size() == 1;
  }
  // The first task of an idle session starts a drainer; later ones wait in
  // the queue for it.
  if (start) asio::co_spawn(io_, drain(session_id), asio::detached);
  return true;
}

asio::awaitable<void> SessionOrder::drain(std::string session_id) {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      task = queues_[session_id].tasks.front().first;
    }
    co_await task();
    std::lock_guard lock(mutex_);
    auto& queue = queues_[session_id];
    // Its bytes are released only now: until it has finished they are
    // still on their way.
    queue.input_bytes -= queue.tasks.front().second;
    queue.tasks.pop_front();
    if (queue.tasks.empty()) {
      queues_.erase(session_id);
      co_return;
    }
  }
}

}  // namespace velnorix
