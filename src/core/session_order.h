#pragma once
// Runs the ordered commands of each session one after another, in the order
// they were handed in, while different sessions (and all other commands) run
// freely. Only commands that never wait for another command go through here,
// so nothing queued here can wait for something queued behind it.
//
// Each task carries the number of input bytes it holds. A session whose
// queued and running tasks hold more than the input limit refuses further
// tasks: a line that stopped taking data must not let its waiting writes
// grow without end.
//
// A queue may be given a home: the executor its tasks then run on instead
// of the shared io context. A session whose I/O lives on one thread gives
// its input queue that thread, so a keystroke is handed from the thread
// that received it straight to the thread that writes it, without waking a
// worker of the shared pool in between. Tasks run there must not block.
//
// A home may also bring a direct writer: the submitting thread then hands a
// task's input to it at once when the queue has nothing waiting or running,
// so nothing handed in earlier can still be on its way. It writes what it
// can without waiting (none at all when its session is busy) and says how
// much it took; only the rest becomes a task. Input it took whole stands for
// the task: the lane's commands answer null for input they have sent.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/input_limit.h"

namespace velnorix {

class SessionOrder {
 public:
  using Task = std::function<asio::awaitable<void>()>;
  // Called with the queue's lock held, on the submitting thread: must only
  // try, never wait.
  using DirectWriter = std::function<std::size_t(std::string_view data)>;

  explicit SessionOrder(asio::io_context& io, std::size_t input_limit = kPendingInputLimit)
      : io_(io), input_limit_(input_limit) {}
  // Queues `task` behind the session's earlier ones. False, with nothing
  // queued, when its `input_bytes` would take the session past the limit.
  bool submit(const std::string& session_id, Task task, std::size_t input_bytes = 0);

  // The queue name of a session's lane (the empty lane is the id itself).
  static std::string queue_name(std::string_view lane, std::string_view session_id);

  // Runs the tasks of `queue` submitted from now on on `home`. The returned
  // token clears exactly this home; a newer one set meanwhile stays.
  std::uint64_t set_home(const std::string& queue, asio::any_io_executor home, DirectWriter direct = {});
  // Once this returns, the home's direct writer is not running and will
  // not run again.
  void clear_home(const std::string& queue, std::uint64_t token);

  // How many leading bytes of `data` the queue's direct writer took at once:
  // 0 without one, while tasks of the queue wait or run, or when it could
  // not write now.
  std::size_t write_direct(const std::string& queue, std::string_view data);

 private:
  asio::awaitable<void> drain(std::string session_id);

  struct Queue {
    std::deque<std::pair<Task, std::size_t>> tasks;  // with their input bytes
    std::size_t input_bytes = 0;
  };

  asio::io_context& io_;
  const std::size_t input_limit_;
  std::mutex mutex_;
  std::unordered_map<std::string, Queue> queues_;
  struct Home {
    asio::any_io_executor executor;
    DirectWriter direct;
    std::uint64_t token = 0;
  };
  std::unordered_map<std::string, Home> homes_;
  std::uint64_t next_token_ = 0;
};

}  // namespace velnorix
