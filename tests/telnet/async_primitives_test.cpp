// The coroutine mutex that guards the session tables and the Telnet input
// queue, on real io_contexts.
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
#include "telnet/input_queue.h"

namespace velnorix {
namespace {

using namespace std::chrono_literals;

// Suspends the calling coroutine on its own executor without blocking the thread, so other
// coroutines on the same io_context run meanwhile.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// One thread runs everything, and the coroutines start in the order they were spawned, so the
// holder locks first and 1 to 5 queue behind it in turn.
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
    // i is captured by value because the body first runs inside io.run(), when the loop variable
    // is gone.
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      auto lock = co_await mutex.lock();
      order.push_back(i);
      co_await sleep_for(1ms);
    }, asio::detached);
  }
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// The counters are plain ints, so they rely on the mutex for exclusion between the eight threads.
// Two holders at once could raise inside to 2, which most_inside would remember after inside had
// dropped again.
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
  // The tasks are spawned before the threads start, so run() finds work at once and returns when
  // none is left. The joins make the plain counters readable here.
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) workers.emplace_back([&] { io.run(); });
  for (auto& w : workers) w.join();
  EXPECT_EQ(finished.load(), kTasks);
  EXPECT_EQ(count, kTasks);
  EXPECT_EQ(most_inside, 1);
}

// Three coroutines meet at the mutex: a holder, a waiter that is cancelled and a waiter queued
// behind it. The log shows that the cancelled one leaves while the lock is still held, and that
// its place in the queue does not stop the lock from reaching the next.
TEST(AsyncMutex, CancelledWaiterLeavesTheQueueWithoutTheLock) {
  asio::io_context io;
  AsyncMutex mutex;
  asio::cancellation_signal cancel;
  std::vector<std::string> log;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto lock = co_await mutex.lock();
    co_await sleep_for(20ms);
    // Emitted while the lock is still held, so the waiter can end by cancellation alone. The
    // second sleep gives it time to log before "holder done".
    cancel.emit(asio::cancellation_type::terminal);
    co_await sleep_for(20ms);
    log.push_back("holder done");
  }, asio::detached);
  // The slot bound to the completion handler is how the signal reaches this coroutine; awaitable
  // coroutines accept terminal cancellation by default.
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
  // Succeeds if the last holder released the lock and the cancelled waiter did not keep it.
  EXPECT_TRUE(mutex.try_lock());
}

// The producer pushes from its own thread while the receiver runs on this one, so the test covers
// waking a waiting pop() from another thread. Items queued before close_sender() must still
// arrive; after them pop() returns an empty optional, which ends the loop.
TEST(InputQueue, DeliversInOrderAndEndsAfterTheSenderCloses) {
  asio::io_context io;
  telnet::InputQueue queue;
  std::vector<std::string> got;
  bool ended = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (;;) {
      auto item = co_await queue.pop();
      if (!item) break;
      got.push_back(*item);
    }
    ended = true;
  }, asio::detached);
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(queue.push(std::to_string(i)), telnet::InputQueue::Push::Queued);
      if (i % 10 == 0) std::this_thread::sleep_for(1ms);  // the receiver waits now and then
    }
    queue.close_sender();
  });
  // run() returns once the receiving coroutine has ended. got and ended are touched on this thread
  // alone, so they need no lock.
  io.run();
  producer.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], std::to_string(i));
  EXPECT_TRUE(ended);
}

// No receiver ever runs here: the first push is accepted merely because the receiving side is
// still open.
TEST(InputQueue, PushFailsOnceTheReceiverHasGone) {
  telnet::InputQueue queue;
  EXPECT_EQ(queue.push("queued"), telnet::InputQueue::Push::Queued);
  queue.close_receiver();
  EXPECT_EQ(queue.push("refused"), telnet::InputQueue::Push::Closed);
}

// The limit is 10 bytes. "12345" brings the total to 5; six more would make 11 and are refused,
// while "67890" reaches exactly 10 and fits. Popping frees nothing: written(5) brings the total
// down to 5, which lets "abcde" in and leaves no room for "f".
TEST(InputQueue, RefusesWhatWouldPassTheLimitUntilTheReceiverHasWritten) {
  using Push = telnet::InputQueue::Push;
  asio::io_context io;
  telnet::InputQueue queue(10);
  EXPECT_EQ(queue.push("12345"), Push::Queued);
  EXPECT_EQ(queue.push("678901"), Push::Full);  // refused whole, not cut
  EXPECT_EQ(queue.push("67890"), Push::Queued);
  EXPECT_EQ(queue.push("x"), Push::Full);
  std::vector<std::string> got;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    got.push_back(*co_await queue.pop());
    got.push_back(*co_await queue.pop());
  }, asio::detached);
  io.run();
  // Taken by the receiver is not yet written: still pending.
  EXPECT_EQ(queue.push("x"), Push::Full);
  queue.written(5);
  EXPECT_EQ(queue.push("abcde"), Push::Queued);
  EXPECT_EQ(queue.push("f"), Push::Full);
  // A run() that ended for lack of work leaves the io_context stopped; without restart() the next
  // run() would return at once and the new coroutine would not start.
  io.restart();
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { got.push_back(*co_await queue.pop()); }, asio::detached);
  io.run();
  EXPECT_EQ(got, (std::vector<std::string>{"12345", "67890", "abcde"}));
}

TEST(InputQueue, CancelledPopReturnsNothingAndKeepsLaterItems) {
  asio::io_context io;
  telnet::InputQueue queue;
  asio::cancellation_signal cancel;
  // Starts with a value, so that nullopt afterwards shows pop() really returned empty and was not
  // just never reached.
  std::optional<std::string> first = "unset";
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { first = co_await queue.pop(); },
                 asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await sleep_for(10ms);
    cancel.emit(asio::cancellation_type::terminal);
  }, asio::detached);
  io.run();
  EXPECT_EQ(first, std::nullopt);

  // Pushed after the cancelled pop() has ended: the item must stay queued for the next receiver
  // and not go to the one that left.
  EXPECT_EQ(queue.push("after"), telnet::InputQueue::Push::Queued);
  io.restart();
  std::optional<std::string> second;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { second = co_await queue.pop(); }, asio::detached);
  io.run();
  EXPECT_EQ(second, std::optional<std::string>("after"));
}

}  // namespace
}  // namespace velnorix
