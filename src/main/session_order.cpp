#include "main/session_order.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace velnorix {

void SessionOrder::submit(const std::string& session_id, Task task) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    auto& queue = queues_[session_id];
    queue.push_back(std::move(task));
    start = queue.size() == 1;
  }
  // The first task of an idle session starts a drainer; later ones wait in
  // the queue for it.
  if (start) asio::co_spawn(io_, drain(session_id), asio::detached);
}

asio::awaitable<void> SessionOrder::drain(std::string session_id) {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      task = queues_[session_id].front();
    }
    co_await task();
    std::lock_guard lock(mutex_);
    auto& queue = queues_[session_id];
    queue.pop_front();
    if (queue.empty()) {
      queues_.erase(session_id);
      co_return;
    }
  }
}

}  // namespace velnorix
