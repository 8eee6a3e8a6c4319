// Ordered commands of one session take effect in the order they were handed
// in, even when each one waits; other sessions are never held back.
#include "core/session_order.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "core/runtime.h"

namespace velnorix {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> sleep_for(std::chrono::microseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(SessionOrder, TasksOfOneSessionRunInOrderOneAtATime) {
  Runtime runtime(4);
  std::mutex m;
  std::vector<int> seen_a, seen_b;
  std::atomic<int> running_a{0};
  std::atomic<bool> overlap{false};
  std::promise<void> done;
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
  ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(overlap);
  ASSERT_EQ(seen_a.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen_a[i], i);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen_b[i], i);
}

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
  release.set_value();
}

TEST(SessionOrder, RefusesInputPastTheLimitWhileEarlierInputWaits) {
  asio::io_context io;
  SessionOrder order(io, 10);
  std::vector<std::string> ran;
  auto task = [&](std::string name) {
    return [&ran, name]() -> asio::awaitable<void> {
      ran.push_back(name);
      co_return;
    };
  };
  EXPECT_TRUE(order.submit("tab", task("first"), 6));
  EXPECT_FALSE(order.submit("tab", task("too much"), 5));  // 11 > 10
  EXPECT_TRUE(order.submit("tab", task("fits"), 4));
  EXPECT_TRUE(order.submit("tab", task("no input"), 0));
  EXPECT_TRUE(order.submit("other", task("other tab"), 10));  // each session has its own limit
  io.run();
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_NE(std::find(ran.begin(), ran.end(), "other tab"), ran.end());
  std::erase(ran, "other tab");
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "fits", "no input"}));
  // Once the tasks have run, their bytes are free again.
  EXPECT_TRUE(order.submit("tab", task("again"), 10));
  io.restart();
  io.run();
  EXPECT_EQ(ran.back(), "again");
}


TEST(SessionOrder, AQueueWithAHomeRunsThereInOrderUntilItsHomeIsCleared) {
  asio::io_context shared;  // stands for the pool: never run on the home's thread
  asio::io_context home_io(1);
  auto home_work = asio::make_work_guard(home_io);
  auto shared_work = asio::make_work_guard(shared);
  SessionOrder order(shared);
  const std::string queue = SessionOrder::queue_name("lane", "tab");
  EXPECT_EQ(queue, std::string("lane\0tab", 8));
  EXPECT_EQ(SessionOrder::queue_name("", "tab"), "tab");

  // What ran is counted where it is recorded, under one lock: a count kept
  // beside it while the tasks are still being created would reach zero as
  // soon as an early task outran the creation of the next.
  std::mutex m;
  std::condition_variable changed;
  std::vector<std::pair<int, bool>> ran;  // (task, ran on the home's thread)
  auto task = [&](int i) {
    return [&, i]() -> asio::awaitable<void> {
      // A task that waits keeps its place: the next starts only after it.
      co_await sleep_for(std::chrono::microseconds(100 * (i % 3)));
      std::lock_guard lock(m);
      ran.emplace_back(i, home_io.get_executor().running_in_this_thread());
      changed.notify_all();
    };
  };
  // Waits until `count` tasks have run, then for their drainer to finish the
  // turn it ran the last one in (each context has one thread, so a handler
  // posted after it runs after it): the queue is idle then.
  auto wait_all = [&](std::size_t count) {
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return ran.size() >= count; })) << ran.size();
    }
    for (asio::io_context* io : {&shared, &home_io}) {
      std::promise<void> flushed;
      asio::post(*io, [&] { flushed.set_value(); });
      ASSERT_EQ(flushed.get_future().wait_for(10s), std::future_status::ready);
    }
  };

  // Declared after what the tasks touch, so a failed assertion that leaves
  // early stops both threads before those are gone.
  struct Threads {
    asio::io_context& shared;
    asio::io_context& home;
    std::thread shared_thread{[this] { shared.run(); }};
    std::thread home_thread{[this] { home.run(); }};
    ~Threads() {
      shared.stop();
      home.stop();
      shared_thread.join();
      home_thread.join();
    }
  } threads{shared, home_io};

  for (int i = 0; i < 5; ++i) order.submit(queue, task(i));
  const auto first = order.set_home(queue, home_io.get_executor());
  // Queued behind tasks still draining on the shared context.
  for (int i = 5; i < 10; ++i) order.submit(queue, task(i));
  wait_all(10);
  for (int i = 10; i < 15; ++i) order.submit(queue, task(i));
  wait_all(15);
  // A stale token leaves the newer home alone; the right one clears it.
  const auto second = order.set_home(queue, home_io.get_executor());
  order.clear_home(queue, first);
  for (int i = 15; i < 20; ++i) order.submit(queue, task(i));
  wait_all(20);
  order.clear_home(queue, second);
  for (int i = 20; i < 25; ++i) order.submit(queue, task(i));
  wait_all(25);

  ASSERT_EQ(ran.size(), 25u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(ran[i].first, i);
  // Tasks of an idle queue with a home start there; without one, they never do.
  for (int i = 10; i < 20; ++i) EXPECT_TRUE(ran[i].second) << i;
  for (int i = 20; i < 25; ++i) EXPECT_FALSE(ran[i].second) << i;
}

// A home's direct writer takes input only while nothing of its queue waits
// or runs, takes only what it says it took, and never runs once its home
// has been cleared or replaced.
TEST(SessionOrder, ADirectWriterTakesInputOnlyWhileItsQueueIsIdle) {
  asio::io_context io;
  SessionOrder order(io);
  const std::string queue = SessionOrder::queue_name("lane", "s");
  std::vector<std::string> direct;
  std::size_t take = SIZE_MAX;  // how much the writer takes of each
  auto writer = [&](std::string_view data) {
    direct.emplace_back(data);
    return std::min(take, data.size());
  };
  EXPECT_EQ(order.write_direct(queue, "no home"), 0u);
  const auto home = order.set_home(queue, io.get_executor(), writer);
  EXPECT_EQ(order.write_direct(queue, "ab"), 2u);
  EXPECT_EQ(order.write_direct(queue, ""), 0u);  // nothing to hand over
  take = 1;
  EXPECT_EQ(order.write_direct(queue, "cd"), 1u);
  take = SIZE_MAX;
  // A task queued (not yet run): input must wait behind it, and so must
  // input after it until the queue is idle again.
  bool ran = false;
  ASSERT_TRUE(order.submit(queue, [&]() -> asio::awaitable<void> {
    ran = true;
    co_return;
  }));
  EXPECT_EQ(order.write_direct(queue, "ef"), 0u);
  // Other queues are not held back by it.
  EXPECT_EQ(order.write_direct(SessionOrder::queue_name("lane", "t"), "gh"), 0u);  // no home there
  io.run();
  io.restart();
  EXPECT_TRUE(ran);
  EXPECT_EQ(order.write_direct(queue, "ij"), 2u);
  // A newer home's writer replaces it; a cleared home has none.
  std::vector<std::string> newer;
  const auto second = order.set_home(queue, io.get_executor(), [&](std::string_view data) {
    newer.emplace_back(data);
    return data.size();
  });
  order.clear_home(queue, home);  // stale: the newer home stays
  EXPECT_EQ(order.write_direct(queue, "kl"), 2u);
  order.clear_home(queue, second);
  EXPECT_EQ(order.write_direct(queue, "mn"), 0u);
  EXPECT_EQ(direct, (std::vector<std::string>{"ab", "cd", "ij"}));
  EXPECT_EQ(newer, (std::vector<std::string>{"kl"}));
}

}  // namespace
}  // namespace velnorix
