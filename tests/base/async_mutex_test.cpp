// The coroutine mutex, on real io_contexts. Tasks that must wait for each
// other take turns on one thread, so each step follows the one it needs.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "base/async_mutex.h"

namespace velnorix {
namespace {

// Lets the other tasks of a single-threaded context run until `done` holds:
// each of them runs up to its next wait before this task resumes. False when
// it never comes to hold while the others make their moves.
asio::awaitable<bool> others_run_until(std::function<bool()> done) {
  for (int turn = 0; turn < 100000; ++turn) {
    if (done()) co_return true;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  co_return done();
}

TEST(AsyncMutex, WaitersGetTheLockInTheOrderTheyAsked) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<int> order;
  int asked = 0;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto lock = co_await mutex.lock();
    // Everybody else queues meanwhile.
    EXPECT_TRUE(co_await others_run_until([&] { return asked == 5; }));
    order.push_back(0);
  }, asio::detached);
  for (int i = 1; i <= 5; ++i) {
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      ++asked;
      auto lock = co_await mutex.lock();
      order.push_back(i);
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }, asio::detached);
  }
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(AsyncMutex, OneHolderAtATimeAcrossThreads) {
  asio::io_context io;
  AsyncMutex mutex;
  int inside = 0, most_inside = 0, count = 0;  // guarded by the mutex itself
  std::atomic<int> finished{0};
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto lock = co_await mutex.lock();
      most_inside = std::max(most_inside, ++inside);
      // Give other workers a chance to barge in while the lock is held.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      ++count;
      --inside;
      ++finished;
    }, asio::detached);
  }
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) workers.emplace_back([&] { io.run(); });
  for (auto& w : workers) w.join();
  EXPECT_EQ(finished.load(), kTasks);
  EXPECT_EQ(count, kTasks);
  EXPECT_EQ(most_inside, 1);
}

TEST(AsyncMutex, CancelledWaiterLeavesTheQueueWithoutTheLock) {
  asio::io_context io;
  AsyncMutex mutex;
  asio::cancellation_signal cancel;
  std::vector<std::string> log;
  int asked = 0;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto lock = co_await mutex.lock();
    EXPECT_TRUE(co_await others_run_until([&] { return asked == 2; }));
    cancel.emit(asio::cancellation_type::terminal);
    // The cancelled waiter hears of it while the lock is still held.
    EXPECT_TRUE(co_await others_run_until([&] { return !log.empty(); }));
    log.push_back("holder done");
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    ++asked;
    try {
      auto lock = co_await mutex.lock();
      log.push_back("cancelled one got the lock");
    } catch (const std::system_error& e) {
      log.push_back(e.code() == asio::error::operation_aborted ? "cancelled" : e.what());
    }
  }, asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    ++asked;
    auto lock = co_await mutex.lock();
    log.push_back("next got the lock");
  }, asio::detached);
  io.run();
  EXPECT_EQ(log, (std::vector<std::string>{"cancelled", "holder done", "next got the lock"}));
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace velnorix
