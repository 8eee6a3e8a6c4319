// Ordered commands of one session take effect in the order they were handed
// in, even when each one waits; other sessions are never held back.
#include "main/session_order.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <random>

#include "main/runtime.h"

namespace velnorix {
namespace {

using namespace std::chrono_literals;

// Waits without holding a thread: the coroutine is suspended on its own executor, and other tasks
// can use the thread meanwhile.
asio::awaitable<void> sleep_for(std::chrono::microseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Four threads give tasks of one session every chance to overlap. The tab-a tasks wait for
// differing times, so a later one with a shorter delay would finish first if both ran at once.
TEST(SessionOrder, TasksOfOneSessionRunInOrderOneAtATime) {
  Runtime runtime(4);
  std::mutex m;
  std::vector<int> seen_a, seen_b;
  // Counts the tab-a tasks between their start and their end. A task that finds it above zero has
  // started before an earlier one ended.
  std::atomic<int> running_a{0};
  std::atomic<bool> overlap{false};
  std::promise<void> done;
  // 200 tasks for each of the two sessions. The one that brings this to zero fulfils the promise,
  // which may be set only once.
  std::atomic<int> left{400};
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    const auto delay = std::chrono::microseconds(rng() % 300);
    runtime.session_order().submit("tab-a", [&, i, delay]() -> asio::awaitable<void> {
      if (running_a.fetch_add(1) != 0) overlap = true;
      co_await sleep_for(delay);
      {
        std::lock_guard lock(m);
        seen_a.push_back(i);
      }
      running_a.fetch_sub(1);
      if (--left == 0) done.set_value();
    });
    runtime.session_order().submit("tab-b", [&, i]() -> asio::awaitable<void> {
      {
        std::lock_guard lock(m);
        seen_b.push_back(i);
      }
      if (--left == 0) done.set_value();
      co_return;
    });
  }
  // Each task stores its number before it counts down, so once this is ready both lists are
  // complete and no longer written to.
  ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(overlap);
  ASSERT_EQ(seen_a.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen_a[i], i);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen_b[i], i);
}

// The stuck task polls its gate and sleeps in between instead of blocking, so what is tested is
// the order between sessions and not a shortage of threads.
TEST(SessionOrder, AStuckSessionDoesNotHoldBackAnother) {
  Runtime runtime(2);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> other_ran;
  runtime.session_order().submit("stuck", [released]() -> asio::awaitable<void> {
    while (released.wait_for(0s) != std::future_status::ready) co_await sleep_for(1ms);
  });
  runtime.session_order().submit("free", [&]() -> asio::awaitable<void> {
    other_ran.set_value();
    co_return;
  });
  EXPECT_EQ(other_ran.get_future().wait_for(5s), std::future_status::ready);
  // Lets the stuck task leave its loop, which nothing else would end.
  release.set_value();
}

// Nothing runs until io.run(), so everything submitted before it is still waiting and counts
// towards the limit of 10 bytes.
TEST(SessionOrder, RefusesInputPastTheLimitWhileEarlierInputWaits) {
  asio::io_context io;
  SessionOrder order(io, 10);
  std::vector<std::string> ran;
  auto task = [&](std::string name) {
    // The name is copied into the closure because the coroutine runs long after the outer call has
    // returned.
    return [&ran, name]() -> asio::awaitable<void> {
      ran.push_back(name);
      co_return;
    };
  };
  EXPECT_TRUE(order.submit("tab", task("first"), 6));
  EXPECT_FALSE(order.submit("tab", task("too much"), 5));  // 11 > 10
  // The refused 5 bytes were not counted: 6 + 4 is exactly 10 and fits. A task with no input is
  // accepted even at the full limit.
  EXPECT_TRUE(order.submit("tab", task("fits"), 4));
  EXPECT_TRUE(order.submit("tab", task("no input"), 0));
  EXPECT_TRUE(order.submit("other", task("other tab"), 10));  // each session has its own limit
  io.run();
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_NE(std::find(ran.begin(), ran.end(), "other tab"), ran.end());
  // The other session may run at any point among these, so its entry is taken out before the order
  // within "tab" is compared.
  std::erase(ran, "other tab");
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "fits", "no input"}));
  // Once the tasks have run, their bytes are free again.
  EXPECT_TRUE(order.submit("tab", task("again"), 10));
  // run() returned because it was out of work, which leaves the context stopped. Without a restart
  // the next run() would return at once and the task would not run.
  io.restart();
  io.run();
  EXPECT_EQ(ran.back(), "again");
}

}  // namespace
}  // namespace velnorix
