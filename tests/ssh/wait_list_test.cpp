// The connection's list of waiting readers: a waker that holds a lock the
// readers take holds them back and resumes them, on their strand, the
// moment it lets go; cancelled waits end and leave the list.
#include "ssh/wait_list.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

namespace velnorix::ssh {
namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

struct Fixture {
  asio::io_context io{1};
  asio::strand<asio::io_context::executor_type> strand = asio::make_strand(io);
  WaitList list;
  std::vector<std::string> log;

  // A reader that logs its name and how its wait ended.
  void reader(std::string name) {
    asio::co_spawn(
        strand,
        [this, name]() -> asio::awaitable<void> {
          auto [ec] = co_await list.async_wait(kAsTuple);
          log.push_back(name + (ec ? ":aborted" : ":woken"));
        },
        asio::detached);
  }
  // Runs what is ready, without waiting for anything.
  void settle() {
    io.restart();
    io.poll();
  }
  // Runs `fn` on the strand, as the pump's turn does.
  template <class Fn>
  void on_strand(Fn fn) {
    asio::post(strand, fn);
    settle();
  }
};

TEST(WaitList, HeldWaitersResumeInsideTheReleaseInTheOrderTheyWaited) {
  Fixture f;
  f.reader("a");
  f.reader("b");
  f.settle();
  ASSERT_EQ(f.list.waiting(), 2u);
  f.on_strand([&] {
    f.list.wake(WaitList::Wake::Held);
    f.log.push_back("lock let go");
    f.list.release();
    // Both ran on this thread within the release, before the waker goes on.
    f.log.push_back("after release");
  });
  EXPECT_EQ(f.log, (std::vector<std::string>{"lock let go", "a:woken", "b:woken", "after release"}));
  EXPECT_EQ(f.list.waiting(), 0u);
}

TEST(WaitList, AWakeNowIsPostedAndAWaitBegunAfterAWakeWaitsForTheNext) {
  Fixture f;
  f.reader("a");
  f.settle();
  f.on_strand([&] {
    f.list.wake(WaitList::Wake::Now);
    f.log.push_back("waker done");
    f.reader("late");
  });
  EXPECT_EQ(f.log, (std::vector<std::string>{"waker done", "a:woken"}));
  EXPECT_EQ(f.list.waiting(), 1u);
  // A release with nothing held resumes nobody.
  f.on_strand([&] { f.list.release(); });
  EXPECT_EQ(f.list.waiting(), 1u);
  f.on_strand([&] {
    f.list.wake(WaitList::Wake::Held);
    f.list.release();
  });
  EXPECT_EQ(f.log.back(), "late:woken");
}

TEST(WaitList, ACancelledWaitEndsAbortedAndLeavesTheListWhetherWaitingOrHeld) {
  for (const bool held_first : {false, true}) {
    SCOPED_TRACE(held_first ? "held when cancelled" : "waiting when cancelled");
    Fixture f;
    asio::cancellation_signal cancel;
    asio::co_spawn(
        f.strand,
        [&]() -> asio::awaitable<void> {
          auto [ec] = co_await f.list.async_wait(
              asio::bind_cancellation_slot(cancel.slot(), kAsTuple));
          f.log.push_back(ec == asio::error::operation_aborted ? "x:aborted" : "x:woken");
        },
        asio::detached);
    f.reader("other");
    f.settle();
    ASSERT_EQ(f.list.waiting(), 2u);
    f.on_strand([&] {
      if (held_first) f.list.wake(WaitList::Wake::Held);
      cancel.emit(asio::cancellation_type::terminal);
      // Emitted twice (a group cancels each branch once; a second emit
      // must find nothing).
      cancel.emit(asio::cancellation_type::terminal);
      if (held_first) f.list.release();
    });
    if (!held_first) {
      EXPECT_EQ(f.log, (std::vector<std::string>{"x:aborted"}));
      f.on_strand([&] { f.list.wake(WaitList::Wake::Now); });
    }
    EXPECT_EQ(f.list.waiting(), 0u);
    ASSERT_EQ(f.log.size(), 2u);
    EXPECT_NE(std::find(f.log.begin(), f.log.end(), "x:aborted"), f.log.end());
    EXPECT_NE(std::find(f.log.begin(), f.log.end(), "other:woken"), f.log.end());
  }
}

TEST(WaitList, AWaitRacedAgainstATimerEndsWithTheTimer) {
  // The I/O loop races its reader against other sources with ||: the
  // losing branch's wait must end, or the loop never finishes.
  Fixture f;
  bool finished = false;
  asio::co_spawn(
      f.strand,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(f.strand, std::chrono::milliseconds(1));
        co_await (f.list.async_wait(kAsTuple) || timer.async_wait(kAsTuple));
        finished = true;
      },
      asio::detached);
  f.io.run_for(std::chrono::seconds(5));
  EXPECT_TRUE(finished);
  EXPECT_EQ(f.list.waiting(), 0u);
}

TEST(WaitList, WaitersStillThereWhenTheListGoesEndAborted) {
  Fixture f;
  auto list = std::make_unique<WaitList>();
  std::vector<std::string> log;
  auto wait = [&](std::string name) {
    asio::co_spawn(
        f.strand,
        [&, name]() -> asio::awaitable<void> {
          auto [ec] = co_await list->async_wait(kAsTuple);
          log.push_back(name + (ec == asio::error::operation_aborted ? ":aborted" : ":woken"));
        },
        asio::detached);
    f.settle();
  };
  wait("held");
  f.on_strand([&] { list->wake(WaitList::Wake::Held); });
  wait("waiting");
  ASSERT_EQ(list->waiting(), 2u);
  list.reset();
  f.settle();
  EXPECT_EQ(log, (std::vector<std::string>{"waiting:aborted", "held:aborted"}));
}

}  // namespace
}  // namespace velnorix::ssh
