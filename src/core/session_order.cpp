#include "core/session_order.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <algorithm>

namespace velnorix {

std::string SessionOrder::queue_name(std::string_view lane, std::string_view session_id) {
  if (lane.empty()) return std::string(session_id);
  std::string name(lane);
  name += '\0';
  name += session_id;
  return name;
}

std::uint64_t SessionOrder::set_home(const std::string& queue, asio::any_io_executor home, DirectWriter direct) {
  Home replaced;
  std::lock_guard lock(mutex_);
  const std::uint64_t token = ++next_token_;
  Home& slot = homes_[queue];
  replaced = std::exchange(slot, Home{std::move(home), std::move(direct), token});
  return token;
}

void SessionOrder::clear_home(const std::string& queue, std::uint64_t token) {
  Home cleared;
  std::lock_guard lock(mutex_);
  auto it = homes_.find(queue);
  if (it != homes_.end() && it->second.token == token) {
    cleared = std::move(it->second);
    homes_.erase(it);
  }
}

std::size_t SessionOrder::write_direct(const std::string& queue, std::string_view data) {
  if (data.empty()) return 0;
  // The lock stays held while the writer runs: no task of the queue can
  // start meanwhile, and the home cannot be cleared under it.
  std::lock_guard lock(mutex_);
  if (queues_.contains(queue)) return 0;
  auto it = homes_.find(queue);
  if (it == homes_.end() || !it->second.direct) return 0;
  return std::min(it->second.direct(data), data.size());
}

bool SessionOrder::submit(const std::string& session_id, Task task, std::size_t input_bytes) {
  bool start = false;
  asio::any_io_executor home;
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
    if (start)
      if (auto it = homes_.find(session_id); it != homes_.end()) home = it->second.executor;
  }
  // The first task of an idle session starts a drainer, at the queue's home
  // if it has one; later ones wait in the queue for it, so one drainer at a
  // time keeps the order wherever it runs.
  if (!start) return true;
  if (home)
    asio::co_spawn(home, drain(session_id), asio::detached);
  else
    asio::co_spawn(io_, drain(session_id), asio::detached);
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
