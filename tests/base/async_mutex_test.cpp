// The coroutine mutex, on real io_contexts.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <thread>
#include <vector>

#include "base/async_mutex.h"

namespace velnorix {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(AsyncMutex, WaitersGetTheLockInTheOrderTheyAsked) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<int> order;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto lock = co_await mutex.lock();
    co_await sleep_for(20ms);  // everybody else queues meanwhile
    order.push_back(0);
  }, asio::detached);
  for (int i = 1; i <= 5; ++i) {
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      auto lock = co_await mutex.lock();
      order.push_back(i);
      co_await sleep_for(1ms);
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
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto lock = co_await mutex.lock();
    co_await sleep_for(20ms);
    cancel.emit(asio::cancellation_type::terminal);
    co_await sleep_for(20ms);
    log.push_back("holder done");
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    try {
      auto lock = co_await mutex.lock();
      log.push_back("cancelled one got the lock");
    } catch (const std::system_error& e) {
      log.push_back(e.code() == asio::error::operation_aborted ? "cancelled" : e.what());
    }
  }, asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto lock = co_await mutex.lock();
    log.push_back("next got the lock");
  }, asio::detached);
  io.run();
  EXPECT_EQ(log, (std::vector<std::string>{"cancelled", "holder done", "next got the lock"}));
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace velnorix
