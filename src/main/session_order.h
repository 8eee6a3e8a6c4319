#pragma once
// Runs the ordered commands of each session one after another, in the order
// they were handed in, while different sessions (and all other commands) run
// freely. Only commands that never wait for another command go through here,
// so nothing queued here can wait for something queued behind it.
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velnorix {

class SessionOrder {
 public:
  using Task = std::function<asio::awaitable<void>()>;

  explicit SessionOrder(asio::io_context& io) : io_(io) {}
  void submit(const std::string& session_id, Task task);

 private:
  asio::awaitable<void> drain(std::string session_id);

  asio::io_context& io_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Task>> queues_;
};

}  // namespace velnorix
