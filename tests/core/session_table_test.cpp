// The session contract's rules with fake sessions: replace-on-start,
// close during a start, forward-only states, the bounded ordered input
// queue (for a writer thread and for a writer that must not block), and
// the output sink's carry-over and gate.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <functional>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include "fake_app.h"
#include "core/session_output.h"
#include "core/invocation_order.h"
#include "core/session_table.h"

namespace velnorix {
namespace {

using namespace std::chrono_literals;

class FakeSession : public SessionLink {
 public:
  explicit FakeSession(std::string name) : name(std::move(name)) {}
  Status write(std::string data) override {
    written += data;
    return ok_status();
  }
  void close() override { ++closes; }
  void replaced() override {
    ++replacements;
    close();
  }
  std::string name;
  std::string written;
  int closes = 0;
  int replacements = 0;
};

using Table = SessionTable<FakeSession>;

std::shared_ptr<FakeSession> opened(Table& table, const std::string& id, const std::string& name) {
  auto start = table.begin(id);
  auto session = std::make_shared<FakeSession>(name);
  EXPECT_TRUE(table.open(start, session));
  return session;
}

TEST(SessionTable, AStartUnderAUsedIdReplacesTheOldSessionOnlyOnceItStands) {
  Table table;
  auto old = opened(table, "tab", "old");
  auto start = table.begin("tab");
  // While the new start is under way, the old session still serves.
  EXPECT_EQ(table.find("tab"), old);
  EXPECT_EQ(old->closes, 0);
  auto fresh = std::make_shared<FakeSession>("new");
  ASSERT_TRUE(table.open(start, fresh));
  EXPECT_EQ(old->closes, 1);
  EXPECT_EQ(table.find("tab"), fresh);
  EXPECT_EQ(fresh->closes, 0);
}

TEST(SessionTable, AFailedStartLeavesTheOldSessionRunning) {
  Table table;
  auto old = opened(table, "tab", "old");
  table.abandon(table.begin("tab"));
  EXPECT_EQ(table.find("tab"), old);
  EXPECT_EQ(old->closes, 0);
  EXPECT_EQ(table.phase("tab"), SessionPhase::Open);
  // A failed first start leaves nothing.
  table.abandon(table.begin("other"));
  EXPECT_EQ(table.phase("other"), SessionPhase::Closed);
  EXPECT_EQ(table.ids(), std::vector<std::string>{"tab"});
}

TEST(SessionTable, ACloseDuringTheStartCancelsItAndItsSessionIsClosedAtOnce) {
  Table table;
  auto old = opened(table, "tab", "old");
  int cancels = 0;
  auto start = table.begin("tab", [&] { ++cancels; });
  EXPECT_EQ(table.phase(start), SessionPhase::Starting);
  table.close("tab");
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(old->closes, 1);
  EXPECT_FALSE(table.wanted(start));
  auto late = std::make_shared<FakeSession>("late");
  EXPECT_FALSE(table.open(start, late));
  EXPECT_EQ(late->closes, 1);
  EXPECT_EQ(table.find("tab"), nullptr);
  EXPECT_EQ(table.phase("tab"), SessionPhase::Closed);
  EXPECT_EQ(cancels, 1);  // at most once
}

TEST(SessionTable, ANewerStartSupersedesOneStillUnderWay) {
  Table table;
  int first_cancels = 0;
  auto first = table.begin("tab", [&] { ++first_cancels; });
  auto second = table.begin("tab");
  EXPECT_EQ(first_cancels, 1);
  auto second_session = std::make_shared<FakeSession>("second");
  ASSERT_TRUE(table.open(second, second_session));
  auto first_session = std::make_shared<FakeSession>("first");
  // The superseded start, finishing late, neither replaces nor stays.
  EXPECT_FALSE(table.open(first, first_session));
  EXPECT_EQ(first_session->closes, 1);
  EXPECT_EQ(table.find("tab"), second_session);
  EXPECT_EQ(second_session->closes, 0);
  // Its failure, told late, takes nothing with it either.
  table.abandon(first);
  EXPECT_EQ(table.find("tab"), second_session);
}

TEST(SessionTable, AStartThatReplacesAtBeginDropsTheOldSessionAtOnceAndIsFoundWhileItStarts) {
  Table table;
  auto old = opened(table, "tab", "old");
  auto fresh = std::make_shared<FakeSession>("new");
  auto start = table.begin("tab", {}, {}, {true, fresh});
  // The old session went as replaced, before the new one stands; the new
  // one is reachable as the start under way, not yet as the open one.
  EXPECT_EQ(old->replacements, 1);
  EXPECT_EQ(table.find("tab"), nullptr);
  EXPECT_EQ(table.find_starting("tab"), fresh);
  // A newer start supersedes it: the superseded start's session is told so.
  int cancels = 0;
  auto newer_session = std::make_shared<FakeSession>("newer");
  auto newer = table.begin("tab", [&] { ++cancels; }, {}, {true, newer_session});
  EXPECT_EQ(fresh->replacements, 1);
  EXPECT_EQ(table.find_starting("tab"), newer_session);
  EXPECT_FALSE(table.open(start, fresh));
  // A close reaches the start under way through its cancel hook only.
  table.close("tab");
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(newer_session->replacements, 0);
  EXPECT_EQ(table.find_starting("tab"), nullptr);
  EXPECT_FALSE(table.open(newer, newer_session));
  EXPECT_EQ(newer_session->closes, 1);
  // A failed start that replaced at begin leaves nothing behind.
  auto again = std::make_shared<FakeSession>("again");
  auto failed = table.begin("tab", {}, {}, {true, again});
  table.abandon(failed);
  EXPECT_EQ(table.phase("tab"), SessionPhase::Closed);
  EXPECT_EQ(table.held(), 0u);
}

TEST(SessionTable, AStampedLookUpFindsOnlyWhatAStampedCloseWouldEnd) {
  InvocationOrder order;
  Table table;
  const InvocationStamp close_before = order.stamp(false);
  const InvocationStamp start = order.stamp(true);
  const InvocationStamp close_after = order.stamp(false);
  auto begun = table.begin("tab", {}, start);
  auto session = std::make_shared<FakeSession>("s");
  ASSERT_TRUE(table.open(begun, session));
  EXPECT_EQ(table.find("tab", close_before), nullptr);
  EXPECT_EQ(table.find("tab", close_after), session);
}

TEST(SessionTable, StatesOnlyMoveForward) {
  Table table;
  auto start = table.begin("tab");
  EXPECT_EQ(table.phase(start), SessionPhase::Starting);
  ASSERT_TRUE(table.open(start, std::make_shared<FakeSession>("s")));
  EXPECT_EQ(table.phase(start), SessionPhase::Open);
  table.close("tab");
  EXPECT_EQ(table.phase(start), SessionPhase::Closed);
  // A closed session neither opens again nor is abandoned back to anything.
  EXPECT_FALSE(table.open(start, std::make_shared<FakeSession>("again")));
  table.abandon(start);
  EXPECT_EQ(table.phase(start), SessionPhase::Closed);
  // A start closed before it opened goes straight to Closed.
  auto never = table.begin("tab");
  table.close("tab");
  EXPECT_EQ(table.phase(never), SessionPhase::Closed);
  EXPECT_FALSE(table.open(never, std::make_shared<FakeSession>("never")));
  EXPECT_EQ(table.phase(never), SessionPhase::Closed);
}

TEST(SessionTable, CloseIfTakesOnlyThatSession) {
  Table table;
  auto first = opened(table, "tab", "first");
  auto second = opened(table, "tab", "second");
  table.close_if("tab", first);  // already replaced: nothing happens
  EXPECT_EQ(table.find("tab"), second);
  EXPECT_EQ(second->closes, 0);
  table.close_if("tab", second);
  EXPECT_EQ(second->closes, 1);
  EXPECT_EQ(table.find("tab"), nullptr);
}

TEST(SessionTable, ClosingASessionClosesItsInput) {
  Table table;
  auto start = table.begin("tab");
  auto input = start.input();
  ASSERT_TRUE(table.open(start, std::make_shared<FakeSession>("s")));
  EXPECT_EQ(input->push("x"), SessionInput::Push::Queued);
  table.close("tab");
  EXPECT_EQ(input->push("y"), SessionInput::Push::Closed);
  EXPECT_EQ(input->take(), std::nullopt);
}

// Starts and closes stamped in the order they were handed in, reaching the
// table in another order: the stamps decide, not the arrival.
struct Overtaking {
  std::string name;
  std::vector<std::string> handed_in;  // "start A", "close"; in invocation order
  std::vector<int> arrival;            // indexes into handed_in, in the order they reach the table
  std::string open_at_end;             // the start whose session is left, or ""
};

class StampedTable : public ::testing::TestWithParam<Overtaking> {};

TEST_P(StampedTable, HandedInOrderDecidesWhatStays) {
  const Overtaking& c = GetParam();
  InvocationOrder order;
  Table table;
  std::vector<InvocationStamp> stamps;
  for (const auto& step : c.handed_in) stamps.push_back(order.stamp(step.rfind("start", 0) == 0));
  std::map<std::string, std::shared_ptr<FakeSession>> sessions;
  std::map<std::string, int> cancels;
  for (int i : c.arrival) {
    const std::string& step = c.handed_in[i];
    if (step == "close") {
      table.close("tab", stamps[i]);
      continue;
    }
    const std::string name = step.substr(6);
    auto start = table.begin("tab", [&cancels, name] { ++cancels[name]; }, stamps[i]);
    sessions[name] = std::make_shared<FakeSession>(name);
    // A start turned away at begin() had its hook run there, so it would
    // never have made its session; open() closes one regardless.
    if (!table.open(start, sessions[name])) {
      EXPECT_EQ(sessions[name]->closes, 1) << name;
      EXPECT_LE(cancels[name], 1) << name;
    }
  }
  auto left = table.find("tab");
  if (c.open_at_end.empty()) {
    EXPECT_EQ(left, nullptr) << left->name;
    EXPECT_EQ(table.phase("tab"), SessionPhase::Closed);
  } else {
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->name, c.open_at_end);
    EXPECT_EQ(left->closes, 0);
  }
  // Every other session was closed exactly once.
  for (const auto& [name, session] : sessions)
    if (name != c.open_at_end) EXPECT_EQ(session->closes, 1) << name;
  // Nothing is on its way any more, so nothing but the open session is kept.
  table.close("other", order.stamp(false));
  EXPECT_EQ(table.held(), c.open_at_end.empty() ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StampedTable,
    ::testing::Values(
        Overtaking{"CloseArrivesBeforeItsStart", {"start A", "close"}, {1, 0}, ""},
        Overtaking{"CloseInItsPlace", {"start A", "close"}, {0, 1}, ""},
        Overtaking{"ANewerStartStillReplaces", {"start A", "close", "start B"}, {1, 0, 2}, "B"},
        Overtaking{"AnEarlierCloseLeavesALaterStartAlone", {"start A", "close", "start B"}, {2, 1, 0}, "B"},
        Overtaking{"AnOlderStartNeverReplacesANewerOne", {"start A", "start B"}, {1, 0}, "B"},
        Overtaking{"ManyPairsUnderOneIdArrivingCloseFirst",
                   {"start A", "close", "start B", "close", "start C", "close"},
                   {1, 3, 0, 5, 2, 4},
                   ""}),
    [](const ::testing::TestParamInfo<Overtaking>& info) { return info.param.name; });

TEST(SessionTable, ACloseIsRememberedOnlyWhileAStartBeforeItIsOnItsWay) {
  InvocationOrder order;
  Table table;
  // No start on its way: a close of an id without a session keeps nothing.
  for (int i = 0; i < 100; ++i) table.close("tab-" + std::to_string(i), order.stamp(false));
  EXPECT_EQ(table.held(), 0u);
  // A start handed in before the close, still on its way: the close is kept
  // for it...
  const InvocationStamp start = order.stamp(true);
  table.close("tab", order.stamp(false));
  EXPECT_EQ(table.held(), 1u);
  EXPECT_TRUE(table.ids().empty());
  // ...and forgotten once it has arrived and been turned away.
  int cancels = 0;
  auto late = table.begin("tab", [&] { ++cancels; }, start);
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(table.wanted(late));
  table.abandon(late);
  EXPECT_EQ(table.held(), 0u);
  // A start that ended before it reached the table (a bad argument) stops
  // holding the marks back too.
  const InvocationStamp failed = order.stamp(true);
  table.close("tab", order.stamp(false));
  EXPECT_EQ(table.held(), 1u);
  failed.arrived();
  table.close("unrelated", order.stamp(false));
  EXPECT_EQ(table.held(), 0u);
}

TEST(InvocationOrder, StampsRiseAndTheHorizonIsTheOldestStartOnItsWay) {
  InvocationOrder order;
  const auto a = order.stamp(true);
  const auto close = order.stamp(false);
  const auto b = order.stamp(true);
  EXPECT_LT(a.value, close.value);
  EXPECT_LT(close.value, b.value);
  EXPECT_EQ(order.horizon(), a.value);
  a.arrived();
  EXPECT_EQ(order.horizon(), b.value);
  b.arrived();
  b.arrived();  // idempotent
  EXPECT_EQ(order.horizon(), std::numeric_limits<std::uint64_t>::max());
  // An unstamped call (a body called directly) is as old as every other.
  EXPECT_EQ(InvocationStamp{}.value, 0u);
}

TEST(SessionInput, IsBoundedRefusesWholeAndKeepsOrder) {
  SessionInput input(10);
  EXPECT_EQ(input.push("abcd"), SessionInput::Push::Queued);
  EXPECT_EQ(input.push("efgh"), SessionInput::Push::Queued);
  EXPECT_EQ(input.push("ijk"), SessionInput::Push::Full);  // nothing of it is taken
  EXPECT_EQ(input.push("ij"), SessionInput::Push::Queued);
  EXPECT_EQ(input.push("k"), SessionInput::Push::Full);
  // The writer takes everything at once, in order; it counts until written.
  auto chunk = input.take();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(*chunk, "abcdefghij");
  EXPECT_EQ(input.push("k"), SessionInput::Push::Full);
  input.written(chunk->size());
  EXPECT_EQ(input.push("k"), SessionInput::Push::Queued);
  EXPECT_EQ(input.take(), "k");
}

TEST(SessionInput, WritesStraightThroughOnlyWithNothingWaiting) {
  SessionInput input(100);
  std::string peer;
  auto take_two = [&](std::string_view data) -> std::optional<std::size_t> {
    const std::size_t n = std::min<std::size_t>(2, data.size());
    peer.append(data.substr(0, n));
    return n;
  };
  EXPECT_EQ(input.push("abcd", take_two), SessionInput::Push::Queued);
  EXPECT_EQ(peer, "ab");
  // "cd" waits, so the next write must not go past it.
  EXPECT_EQ(input.push("ef", take_two), SessionInput::Push::Queued);
  EXPECT_EQ(peer, "ab");
  EXPECT_EQ(input.take(), "cdef");
  auto fails = [](std::string_view) -> std::optional<std::size_t> { return std::nullopt; };
  input.written(4);
  EXPECT_EQ(input.push("gh", fails), SessionInput::Push::Failed);
  EXPECT_EQ(input.pending(), 0u);
}

TEST(SessionInput, CloseWakesTheWriterAndKeepsTheFirstReason) {
  SessionInput input;
  std::optional<std::string> taken = "unset";
  std::thread writer([&] { taken = input.take(); });
  input.close("gone");
  writer.join();
  EXPECT_EQ(taken, std::nullopt);
  input.close("later");
  EXPECT_EQ(input.reason(), "gone");
  EXPECT_EQ(input.push("x"), SessionInput::Push::Closed);
}

// Runs what `io` has ready, as far as it gets without waiting.
void poll_all(asio::io_context& io) {
  io.restart();
  io.poll();
}

// Runs `task` on `io` as far as it gets without waiting for anything else.
template <class T>
std::shared_ptr<std::optional<T>> spawn_and_poll(asio::io_context& io, asio::awaitable<T> task) {
  auto outcome = std::make_shared<std::optional<T>>();
  asio::co_spawn(io, std::move(task), [outcome](std::exception_ptr, T value) { *outcome = std::move(value); });
  poll_all(io);
  return outcome;
}

TEST(SessionInput, AWriterThatMustNotBlockIsWokenOnItsOwnThreadAndGetsEveryWriteInOrder) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  SessionInput input;
  std::vector<std::string> got;
  bool ended = false;
  // The writer, always on the io_context's thread: it awaits each write;
  // once it has everything it closes the queue (which drops what waits),
  // and the close resumes it once more to end.
  auto writer = [&]() -> asio::awaitable<void> {
    while (auto item = co_await input.next()) {
      got.push_back(*item);
      input.written(item->size());
      if (got.size() == 100) input.close("");
    }
    ended = true;
    work.reset();
  };
  asio::co_spawn(io, writer(), asio::detached);
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(input.push(std::to_string(i)), SessionInput::Push::Queued);
      if (i % 10 == 0) std::this_thread::sleep_for(1ms);  // the writer waits now and then
    }
  });
  io.run();
  producer.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], std::to_string(i));
  EXPECT_TRUE(ended);
}

TEST(SessionInput, OneWriteAtATimeStaysPendingUntilWrittenAndRefusesPastTheLimit) {
  using Push = SessionInput::Push;
  SessionInput input(10);
  EXPECT_EQ(input.push("12345"), Push::Queued);
  EXPECT_EQ(input.push("678901"), Push::Full);  // refused whole, not cut
  EXPECT_EQ(input.push("67890"), Push::Queued);
  EXPECT_EQ(input.push("x"), Push::Full);
  std::vector<std::string> got;
  got.push_back(*input.try_take_one());
  got.push_back(*input.try_take_one());
  EXPECT_EQ(input.try_take_one(), std::nullopt);
  // Taken by the writer is not yet written: still pending.
  EXPECT_EQ(input.push("x"), Push::Full);
  input.written(5);
  EXPECT_EQ(input.push("abcde"), Push::Queued);
  EXPECT_EQ(input.push("f"), Push::Full);
  got.push_back(*input.try_take_one());
  EXPECT_EQ(got, (std::vector<std::string>{"12345", "67890", "abcde"}));
  input.close("");
  EXPECT_EQ(input.push("refused"), Push::Closed);
  EXPECT_EQ(input.try_take_one(), std::nullopt);
}

TEST(SessionInput, PastAWaitingBoundAWriteIsHeldBackUntilTheWriterTakesOneAndKeepsItsPlace) {
  using Push = SessionInput::Push;
  asio::io_context io;
  SessionInput input(InputBound::wait_past_writes(2));
  EXPECT_EQ(*spawn_and_poll(io, input.push_or_wait("a")), Push::Queued);
  EXPECT_EQ(*spawn_and_poll(io, input.push_or_wait("b")), Push::Queued);
  auto third = spawn_and_poll(io, input.push_or_wait("c"));
  EXPECT_FALSE(*third);
  // Nothing overtakes the write that waits, not even one that only tries.
  EXPECT_EQ(input.push("d"), Push::Full);
  EXPECT_EQ(input.try_take_one(), "a");
  poll_all(io);
  EXPECT_EQ(*third, Push::Queued);
  EXPECT_EQ(input.try_take_one(), "b");
  EXPECT_EQ(input.try_take_one(), "c");
  EXPECT_EQ(input.try_take_one(), std::nullopt);
  // A close refuses what still waits for room.
  EXPECT_EQ(*spawn_and_poll(io, input.push_or_wait("e")), Push::Queued);
  EXPECT_EQ(*spawn_and_poll(io, input.push_or_wait("f")), Push::Queued);
  auto late = spawn_and_poll(io, input.push_or_wait("g"));
  input.close("gone");
  poll_all(io);
  EXPECT_EQ(*late, Push::Closed);
  // A refusing bound answers at once.
  SessionInput refusing(3);
  EXPECT_EQ(*spawn_and_poll(io, refusing.push_or_wait("abcd")), Push::Full);
}

TEST(SessionInput, TheWriterIsResumedForInputAfterAnEmptyQueueAndForTheClose) {
  using Taken = std::optional<std::string>;
  asio::io_context io;
  SessionInput input(InputBound::wait_past_writes(512));
  auto first = spawn_and_poll(io, input.next());
  EXPECT_FALSE(*first);
  // Idle: waiting, with everything before written.
  EXPECT_TRUE(input.writer_idle());
  ASSERT_EQ(input.push("a"), SessionInput::Push::Queued);
  EXPECT_FALSE(input.writer_idle());
  poll_all(io);
  EXPECT_EQ(*first, Taken("a"));
  EXPECT_EQ(input.pending(), 1u);
  // The writer has not looked since: it finds this one on its next look.
  ASSERT_EQ(input.push("b"), SessionInput::Push::Queued);
  EXPECT_EQ(*spawn_and_poll(io, input.next()), Taken("b"));
  input.written(2);
  auto third = spawn_and_poll(io, input.next());
  EXPECT_FALSE(*third);
  ASSERT_EQ(input.push("c"), SessionInput::Push::Queued);
  poll_all(io);
  EXPECT_EQ(*third, Taken("c"));
  input.written(1);
  auto last = spawn_and_poll(io, input.next());
  input.close("gone");
  poll_all(io);
  ASSERT_TRUE(*last);
  EXPECT_EQ(**last, std::nullopt);
  input.close("again");
  EXPECT_EQ(input.reason(), "gone");

  // A writer that has left (its wait cancelled) takes nothing with it: the
  // next write waits for the writer's next look.
  SessionInput other;
  asio::cancellation_signal leave;
  auto left = std::make_shared<std::optional<Taken>>();
  asio::co_spawn(io, other.next(),
                 asio::bind_cancellation_slot(leave.slot(), [left](std::exception_ptr, Taken value) { *left = value; }));
  poll_all(io);
  EXPECT_FALSE(*left);
  leave.emit(asio::cancellation_type::terminal);
  poll_all(io);
  ASSERT_TRUE(*left);
  EXPECT_EQ(**left, std::nullopt);
  ASSERT_EQ(other.push("x"), SessionInput::Push::Queued);
  EXPECT_EQ(other.try_take_one(), Taken("x"));
}

TEST(SessionOutput, ABurstPassesAsAWholeAndCarriesCharactersOverBetweenItsReads) {
  testing::FakeApp app;
  SessionOutput output(app, "tab");
  EXPECT_TRUE(output.burst([](auto&& emit) {
    emit(std::string_view("caf\xC3"));
    emit(std::string_view("\xA9 \xFF!"));
  }));
  output.retire();
  EXPECT_FALSE(output.burst([](auto&&) { ADD_FAILURE() << "ran after retire"; }));
  auto events = app.emitted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, R"({"id":"tab","data":"caf"})");
  EXPECT_EQ(events[1].payload, R"({"id":"tab","data":"é �!"})");
}

TEST(SessionOutput, AnEventOfTheKindsOwnMayFollowTheEndButNotTheRetire) {
  testing::FakeApp app;
  SessionOutput output(app, "tab");
  EXPECT_TRUE(output.end("Telnet connection closed"));
  EXPECT_FALSE(output.pass([] { ADD_FAILURE() << "pass ran after the end"; }));
  int ran = 0;
  EXPECT_TRUE(output.pass_until_retired([&] { ++ran; }));
  output.retire();
  EXPECT_FALSE(output.pass_until_retired([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
}

TEST(SessionOutput, CarriesSplitCharactersOverAndEndsOnce) {
  testing::FakeApp app;
  SessionOutput output(app, "tab");
  EXPECT_TRUE(output.bytes("caf\xC3"));
  EXPECT_TRUE(output.bytes("\xA9 \xE2\x82"));
  EXPECT_TRUE(output.end("PTY closed"));  // the cut-off character becomes U+FFFD
  EXPECT_FALSE(output.end("again"));
  EXPECT_FALSE(output.bytes("late"));
  auto events = app.emitted();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].payload, R"({"id":"tab","data":"caf"})");
  EXPECT_EQ(events[1].payload, R"({"id":"tab","data":"é "})");
  EXPECT_EQ(events[2].payload, R"({"id":"tab","data":"�"})");
  EXPECT_EQ(events[3].name, "pty-exit");
  EXPECT_EQ(events[3].payload, R"({"id":"tab","message":"PTY closed"})");
}

TEST(SessionOutput, NothingPassesARetiredSession) {
  testing::FakeApp app;
  SessionOutput output(app, "tab");
  EXPECT_TRUE(output.text("one"));
  EXPECT_TRUE(output.live());
  output.retire();
  EXPECT_FALSE(output.live());
  EXPECT_FALSE(output.text("two"));
  EXPECT_FALSE(output.bytes("three"));
  EXPECT_FALSE(output.pass([] { ADD_FAILURE() << "ran after retire"; }));
  EXPECT_FALSE(output.end("PTY closed"));
  EXPECT_EQ(app.emitted().size(), 1u);
}

}  // namespace
}  // namespace velnorix
