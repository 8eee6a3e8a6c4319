#include "gtk_host/outbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <string>
#include <thread>

namespace velnorix::gtk_host {
namespace {

using namespace std::chrono_literals;

// One batch in flight, unless a test says otherwise: each step then shows
// exactly what one acknowledgement lets leave.
struct OutboxTest : ::testing::Test {
  int wakes = 0;
  Outbox box{[this] { ++wakes; }, OutboxLimits{64, 256, 1}};
};

std::string texts(const std::vector<Outbox::Batch>& batches) {
  std::string out;
  for (const auto& b : batches) out += b.text;
  return out;
}

TEST_F(OutboxTest, KeepsEverythingUntilThePageIsReadyThenSendsItInOrder) {
  auto ch = box.add_channel();
  box.broadcast("1");
  box.send(ch, "2");
  box.broadcast("3");
  EXPECT_TRUE(box.take_batches().empty());
  EXPECT_EQ(wakes, 0);
  box.set_ready(ch);
  EXPECT_EQ(wakes, 1);
  auto batches = box.take_batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].channel, ch);
  EXPECT_EQ(batches[0].text, "[1,2,3]");
}

TEST_F(OutboxTest, OneBatchInFlightUntilAcknowledged) {
  auto ch = box.add_channel();
  box.set_ready(ch);
  box.broadcast("1");
  auto first = box.take_batches();
  ASSERT_EQ(first.size(), 1u);
  box.broadcast("2");
  box.broadcast("3");
  EXPECT_TRUE(box.take_batches().empty()) << "nothing leaves while a batch is in flight";
  box.acknowledge(ch, first[0].seq + 7);  // stale or foreign: ignored
  EXPECT_TRUE(box.take_batches().empty());
  box.acknowledge(ch, first[0].seq);
  auto second = box.take_batches();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].text, "[2,3]");
  box.acknowledge(ch, first[0].seq);  // repeated: ignored
  box.broadcast("4");
  EXPECT_TRUE(box.take_batches().empty());
}

TEST(OutboxInFlight, SeveralBatchesLeaveInOrderAndAnyAcknowledgementMakesRoom) {
  int wakes = 0;
  Outbox box{[&] { ++wakes; }, OutboxLimits{4, 1 << 20, 3}};
  auto ch = box.add_channel();
  box.set_ready(ch);
  for (const char* e : {"a", "b", "c", "d", "e"}) box.send(ch, std::string(3, *e));
  auto first = box.take_batches();
  ASSERT_EQ(first.size(), 3u) << "three may be in flight";
  EXPECT_EQ(texts(first), "[aaa][bbb][ccc]");
  EXPECT_LT(first[0].seq, first[1].seq);
  EXPECT_LT(first[1].seq, first[2].seq);
  EXPECT_TRUE(box.take_batches().empty());

  const int before = wakes;
  box.acknowledge(ch, first[1].seq);  // the middle one first: still room for one
  EXPECT_EQ(wakes, before + 1);
  box.acknowledge(ch, first[1].seq);  // repeated: ignored
  EXPECT_EQ(texts(box.take_batches()), "[ddd]");
  EXPECT_TRUE(box.take_batches().empty());
  EXPECT_EQ(box.queued_bytes(), 12u) << "aaa, ccc and ddd in flight, eee queued";

  box.reset_channel(ch);  // every batch in flight goes with the page
  EXPECT_EQ(box.queued_bytes(), 3u);
  box.acknowledge(ch, first[0].seq);  // a late answer from the old page
  EXPECT_EQ(box.queued_bytes(), 3u);
  box.set_ready(ch);
  EXPECT_EQ(texts(box.take_batches()), "[eee]");
}

TEST_F(OutboxTest, WakesOncePerTurnAndOnlyWhenABatchCanLeave) {
  auto ch = box.add_channel();
  box.set_ready(ch);
  EXPECT_EQ(wakes, 0) << "an empty queue needs no turn";
  for (int i = 0; i < 10; ++i) box.broadcast("x");
  EXPECT_EQ(wakes, 1);
  auto b = box.take_batches();
  box.broadcast("y");
  EXPECT_EQ(wakes, 1) << "in flight: the acknowledgement will wake";
  box.acknowledge(ch, b[0].seq);
  EXPECT_EQ(wakes, 2);
}

TEST_F(OutboxTest, BatchesHoldWholeEntriesUpToTheLimit) {
  // Batch limit 64 bytes, counting one separator per entry.
  struct Case {
    std::vector<std::string> entries;
    std::vector<std::string> batches;
  };
  const std::string a30(30, 'a'), b30(30, 'b'), c30(30, 'c'), big(100, 'z');
  const Case cases[] = {
      {{a30, b30, c30}, {"[" + a30 + "," + b30 + "]", "[" + c30 + "]"}},
      {{big, a30}, {"[" + big + "]", "[" + a30 + "]"}},
      {{a30, big, b30}, {"[" + a30 + "]", "[" + big + "]", "[" + b30 + "]"}},
  };
  for (const auto& c : cases) {
    Outbox ob{nullptr, OutboxLimits{64, 1 << 20, 1}};
    auto ch = ob.add_channel();
    ob.set_ready(ch);
    for (const auto& e : c.entries) ob.send(ch, e);
    std::vector<std::string> got;
    for (auto b = ob.take_batches(); !b.empty(); b = ob.take_batches()) {
      got.push_back(b[0].text);
      ob.acknowledge(ch, b[0].seq);
    }
    EXPECT_EQ(got, c.batches);
  }
}

TEST(OutboxOutput, TextComesBesideTheBatchAndRunsOfOneSessionAreJoined) {
  // Output runs joined up to 8 bytes; batches of up to 64.
  struct Piece {
    const char* id;  // nullptr: an ordinary entry, `text` its JSON
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::string batch;
    std::vector<std::string> outputs;
  };
  const auto out = [](const std::string& id_json, int k) {
    return R"({"event":"pty-output","payload":{"id":)" + id_json + R"(},"out":)" + std::to_string(k) + "}";
  };
  const Case cases[] = {
      {"one session's run becomes one text",
       {{"t1", "ab"}, {"t1", "cd"}, {"t1", "\x1b[0m"}},
       "[" + out("\"t1\"", 0) + "]",
       {"abcd\x1b[0m"}},
      {"another entry or session between ends a run",
       {{"t1", "a"}, {nullptr, "7"}, {"t1", "b"}, {"t2", "c"}, {"t1", "d"}},
       "[" + out("\"t1\"", 0) + ",7," + out("\"t1\"", 1) + "," + out("\"t2\"", 2) + "," + out("\"t1\"", 3) + "]",
       {"a", "b", "c", "d"}},
      {"a run stops at its limit; a longer piece stays whole",
       {{"t1", "12345"}, {"t1", "678"}, {"t1", "9"}, {"t1", "abcdefghij"}},
       "[" + out("\"t1\"", 0) + "," + out("\"t1\"", 1) + "," + out("\"t1\"", 2) + "]",
       {"12345678", "9", "abcdefghij"}},
      {"the id is JSON text, the output is not escaped",
       {{"a\"b", "\"\\\n\xC3\xA9"}},
       "[" + out(R"("a\"b")", 0) + "]",
       {"\"\\\n\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    Outbox ob{nullptr, OutboxLimits{1024, 1 << 20, 1, 8}};
    auto ch = ob.add_channel();
    ob.set_ready(ch);
    std::size_t bytes = 0;
    for (const auto& p : c.pieces) {
      if (p.id) ob.broadcast_output(p.id, p.text);
      else ob.broadcast(p.text);
      bytes += p.text.size();
    }
    EXPECT_GE(ob.queued_bytes(), bytes) << c.name << ": output counts against the high-water mark";
    auto batches = ob.take_batches();
    ASSERT_EQ(batches.size(), 1u) << c.name;
    EXPECT_EQ(batches[0].text, c.batch) << c.name;
    EXPECT_EQ(batches[0].outputs, c.outputs) << c.name;
    ob.acknowledge(ch, batches[0].seq);
    EXPECT_EQ(ob.queued_bytes(), 0u) << c.name;
  }
}

TEST(OutboxOutput, EachBatchNumbersItsOwnTexts) {
  Outbox ob{nullptr, OutboxLimits{16, 1 << 20, 2, 8}};
  auto ch = ob.add_channel();
  ob.set_ready(ch);
  ob.broadcast_output("t", std::string(12, 'a'));
  ob.broadcast_output("t", std::string(12, 'b'));
  auto batches = ob.take_batches();
  ASSERT_EQ(batches.size(), 2u) << "the second piece does not fit beside the first";
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(batches[i].text, R"([{"event":"pty-output","payload":{"id":"t"},"out":0}])");
    EXPECT_EQ(batches[i].outputs, std::vector<std::string>{std::string(12, i == 0 ? 'a' : 'b')});
  }
}

TEST_F(OutboxTest, BroadcastReachesEveryWindowAndSendOnlyOne) {
  auto a = box.add_channel();
  auto b = box.add_channel();
  box.set_ready(a);
  box.set_ready(b);
  box.broadcast("e");
  box.send(b, "r");
  auto batches = box.take_batches();
  ASSERT_EQ(batches.size(), 2u);
  for (const auto& batch : batches) EXPECT_EQ(batch.text, batch.channel == a ? "[e]" : "[e,r]");
  box.send(12345, "nobody");  // a window that is gone: dropped quietly
}

TEST_F(OutboxTest, ResetDropsWhatIsInFlightAndWaitsForTheNewPage) {
  auto ch = box.add_channel();
  box.set_ready(ch);
  box.broadcast("old");
  auto lost = box.take_batches();
  box.broadcast("kept");
  box.reset_channel(ch);
  EXPECT_EQ(box.queued_bytes(), 4u) << "the batch in flight went with the old page";
  box.acknowledge(ch, lost[0].seq);  // the old page's late answer
  EXPECT_TRUE(box.take_batches().empty()) << "nothing leaves before the new page is ready";
  box.set_ready(ch);
  EXPECT_EQ(texts(box.take_batches()), "[kept]");
}

TEST_F(OutboxTest, ASecondReadyReplacesAPageThatWentAwayUnnoticed) {
  auto ch = box.add_channel();
  box.set_ready(ch);
  box.broadcast("1");
  (void)box.take_batches();
  box.broadcast("2");
  box.set_ready(ch);
  EXPECT_EQ(texts(box.take_batches()), "[2]");
}

TEST_F(OutboxTest, RemovingAWindowFreesItsBytes) {
  auto a = box.add_channel();
  auto b = box.add_channel();
  box.set_ready(a);
  box.broadcast("12345");
  (void)box.take_batches();  // a has 5 bytes in flight, b 5 queued
  EXPECT_EQ(box.queued_bytes(), 10u);
  box.remove_channel(a);
  box.remove_channel(b);
  EXPECT_EQ(box.queued_bytes(), 0u);
  box.broadcast("x");  // no windows: nothing is kept
  EXPECT_EQ(box.queued_bytes(), 0u);
}

TEST_F(OutboxTest, ProducersWaitAboveTheHighWaterMarkUntilThePageCatchesUp) {
  auto ch = box.add_channel();
  box.set_ready(ch);
  const std::string chunk(50, 'x');
  for (int i = 0; i < 6; ++i) box.broadcast(chunk);  // 300 bytes > 256
  EXPECT_TRUE(box.backlogged());

  std::atomic<bool> passed{false};
  auto producer = std::async(std::launch::async, [&] {
    box.wait_for_room();
    passed = true;
  });
  EXPECT_EQ(producer.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(passed);

  auto batch = box.take_batches();  // still counted while in flight
  EXPECT_EQ(producer.wait_for(20ms), std::future_status::timeout);
  box.acknowledge(ch, batch[0].seq);
  EXPECT_EQ(producer.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(passed);
  EXPECT_FALSE(box.backlogged());
}

TEST_F(OutboxTest, CloseReleasesWaitersForGood) {
  auto ch = box.add_channel();
  (void)ch;
  for (int i = 0; i < 6; ++i) box.broadcast(std::string(50, 'x'));  // not ready: never drains
  auto producer = std::async(std::launch::async, [&] { box.wait_for_room(); });
  EXPECT_EQ(producer.wait_for(30ms), std::future_status::timeout);
  box.close();
  EXPECT_EQ(producer.wait_for(2s), std::future_status::ready);
  box.wait_for_room();  // returns at once after close
}

// The wait of a reader that must not block: its wake runs on the thread
// that made room, and only then.
TEST_F(OutboxTest, AWakeForRoomRunsAtOnceWithRoomElseWhenThePageCatchesUpOrTheBoxCloses) {
  auto ch = box.add_channel();
  box.set_ready(ch);
  int at_once = 0;
  box.when_room([&] { ++at_once; });
  EXPECT_EQ(at_once, 1) << "nothing queued: room now";

  for (int i = 0; i < 6; ++i) box.broadcast(std::string(50, 'x'));  // 300 bytes > 256
  ASSERT_TRUE(box.backlogged());
  std::vector<std::thread::id> woke;
  box.when_room([&] { woke.push_back(std::this_thread::get_id()); });
  box.when_room([&] { woke.push_back(std::this_thread::get_id()); });
  auto batch = box.take_batches();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_TRUE(woke.empty()) << "in flight still counts";
  std::thread page([&] { box.acknowledge(ch, batch[0].seq); });
  const auto page_thread = page.get_id();
  page.join();
  ASSERT_EQ(woke.size(), 2u);
  EXPECT_EQ(woke[0], page_thread);
  EXPECT_EQ(woke[1], page_thread);
  box.acknowledge(ch, batch[0].seq);  // repeated: nothing runs twice
  EXPECT_EQ(woke.size(), 2u);

  // A window still loading never drains: only the close lets its waiter go.
  auto loading = box.add_channel();
  (void)loading;
  for (int i = 0; i < 6; ++i) box.broadcast(std::string(50, 'x'));
  ASSERT_TRUE(box.backlogged());
  int after_close = 0;
  box.when_room([&] { ++after_close; });
  EXPECT_EQ(after_close, 0);
  box.close();
  EXPECT_EQ(after_close, 1);
  box.when_room([&] { ++after_close; });
  EXPECT_EQ(after_close, 2) << "after the close at once";
}

// The bound by time, on a clock of the test's.
// Atomic: a waiting reader's thread reads it.
struct OutboxTimeTest : ::testing::Test {
  std::atomic<Outbox::Clock::time_point> clock{Outbox::Clock::time_point{}};
  void advance(Outbox::Clock::duration d) { clock = clock.load() + d; }
  Outbox make(OutboxLimits limits) {
    return Outbox{nullptr, limits, [this] { return clock.load(); }};
  }
};

// A page that shows `per_ms` bytes a millisecond, one batch after another.
// With `hold_ms` 0 it acknowledges each batch once it has shown it; else,
// as the real page does, it takes each batch in at once and acknowledges it
// at once while what it has to show is at most `hold_ms` of showing, and
// otherwise holds the acknowledgement until that is down to half. A reader
// reads 4 KiB whenever it finds room, far faster than the page shows. Over
// a second of flood after a start-up: the most that ever waited to be
// shown (here and on the page), and how fast the page showed.
struct Flood {
  std::size_t most = 0;     // bytes waiting at once
  std::size_t most_here = 0;  // bytes queued or in flight at once
  double most_ms = 0;       // the same in milliseconds of showing
  double shown_per_ms = 0;  // bytes the page showed a millisecond
};

Flood run_flood(OutboxTimeTest& t, OutboxLimits limits, double per_ms, double hold_ms = 0) {
  using namespace std::chrono;
  Outbox box = t.make(limits);
  auto ch = box.add_channel();
  box.set_ready(ch);
  const std::string chunk(4096, 'y');
  struct Received {
    std::uint64_t seq;
    std::size_t size;
    double end;  // where its last byte is in everything received
  };
  std::deque<Received> unacknowledged;
  double received = 0, shown_total = 0;  // bytes, since the start
  const double hold = per_ms * hold_ms;
  Flood flood;
  double shown = 0;
  const auto step = microseconds(100);
  const double step_ms = duration<double, std::milli>(step).count();
  const auto measured_from = t.clock.load() + milliseconds(500), end = measured_from + seconds(1);
  for (; t.clock.load() < end; t.advance(step)) {
    const bool measuring = t.clock.load() >= measured_from;
    // The reader: a burst of its speed (400 bytes a microsecond) at most.
    for (int i = 0; i < 10 && !box.backlogged(); ++i) box.broadcast_output("t", chunk);
    for (auto& b : box.take_batches()) {
      std::size_t size = 0;
      for (const auto& o : b.outputs) size += o.size();
      received += static_cast<double>(size);
      if (hold_ms > 0 && received - shown_total <= hold) box.acknowledge(ch, b.seq);
      else unacknowledged.push_back(Received{b.seq, size, received});
    }
    const double in_step = std::min(per_ms * step_ms, received - shown_total);
    shown_total += in_step;
    if (measuring) shown += in_step;
    while (!unacknowledged.empty() &&
           (hold_ms > 0 ? received - shown_total <= hold / 2 : unacknowledged.front().end <= shown_total)) {
      box.acknowledge(ch, unacknowledged.front().seq);
      unacknowledged.pop_front();
    }
    // Queued here (not in flight), and what the page has not shown yet.
    std::size_t in_flight = 0;
    for (const auto& r : unacknowledged) in_flight += r.size;
    const std::size_t waiting = box.queued_bytes() - in_flight + static_cast<std::size_t>(received - shown_total);
    if (measuring) flood.most = std::max(flood.most, waiting);
    if (measuring) flood.most_here = std::max(flood.most_here, box.queued_bytes());
  }
  flood.most_ms = flood.most / per_ms;
  flood.shown_per_ms = shown / 1000.0;
  return flood;
}

TEST_F(OutboxTimeTest, WhatWaitsIsShownWithinTheDrainTimeAtAnySpeedAndThePageNeverWaits) {
  OutboxLimits limits;
  limits.batch_bytes = 64 * 1024;
  limits.high_water = 4 * 1024 * 1024;
  limits.drain_time = std::chrono::milliseconds(100);
  limits.drain_floor = 32 * 1024;
  const double drain_ms = 100, read = 4096;
  // The page's speed, bytes a millisecond: 100 KB/s (the floor is more than
  // the drain time of it), a flood of short lines, long lines, 100 MB/s
  // (the byte mark is less than the drain time of it).
  for (const double per_ms : {100.0, 1'000.0, 3'000.0, 10'000.0, 30'000.0, 100'000.0}) {
    for (const double hold_ms : {0.0, 50.0}) {
      const Flood f = run_flood(*this, limits, per_ms, hold_ms);
      // A page that acknowledges what it has not shown yet (below its hold)
      // makes the record say more than it showed, by up to its hold.
      const double by_time = std::max((limits.drain_floor + read) / per_ms, 1.1 * drain_ms) + 3 * hold_ms;
      const double by_bytes = (limits.high_water + read) / per_ms + 2 * hold_ms;
      EXPECT_LE(f.most_ms, std::min(by_time, by_bytes))
          << per_ms << " bytes/ms, page holding " << hold_ms << " ms: " << f.most << " bytes waited";
      EXPECT_LE(f.most_here, limits.high_water + read) << per_ms << " bytes/ms: the byte mark";
      // The room comes back as the page takes output: it shows at its speed.
      EXPECT_GE(f.shown_per_ms, 0.95 * per_ms) << per_ms << " bytes/ms, page holding " << hold_ms << " ms";
    }
  }
}

TEST_F(OutboxTimeTest, APageThatTookNothingLatelyStillGetsTheFloorAndWaitersGoOnAsItAcknowledges) {
  OutboxLimits limits;
  limits.batch_bytes = 1 << 20;
  limits.high_water = 1 << 30;
  limits.drain_time = std::chrono::milliseconds(100);
  limits.drain_floor = 1000;
  Outbox box = make(limits);
  auto ch = box.add_channel();
  box.set_ready(ch);
  const std::string piece(400, 'x');

  // Nothing acknowledged yet: the floor.
  box.broadcast_output("t", piece);
  box.broadcast_output("t", piece);
  EXPECT_FALSE(box.backlogged());
  box.broadcast_output("t", piece);
  EXPECT_TRUE(box.backlogged()) << "1200 bytes on their way, the floor is 1000";
  auto first = box.take_batches();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(box.backlogged()) << "in flight still counts";

  std::atomic<bool> passed{false};
  auto reader = std::async(std::launch::async, [&] {
    box.wait_for_room();
    passed = true;
  });
  EXPECT_EQ(reader.wait_for(30ms), std::future_status::timeout);
  advance(10ms);
  box.acknowledge(ch, first[0].seq);
  EXPECT_EQ(reader.wait_for(2s), std::future_status::ready) << "the acknowledgement gives the room back";
  EXPECT_TRUE(passed);

  // The page took 1200 bytes in the last 100 ms: that much may be on its way.
  for (int i = 0; i < 3; ++i) box.broadcast_output("t", piece);
  EXPECT_FALSE(box.backlogged());
  box.broadcast_output("t", piece);
  EXPECT_TRUE(box.backlogged());

  // Once that acknowledgement is older than the drain time, the floor again,
  // and never less.
  advance(100ms);
  auto second = box.take_batches();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(box.backlogged());
  advance(1h);
  box.acknowledge(ch, second[0].seq);
  EXPECT_FALSE(box.backlogged()) << "nothing on its way";
  advance(1h);
  box.broadcast_output("t", piece);
  box.broadcast_output("t", piece);
  EXPECT_FALSE(box.backlogged()) << "the floor, after an hour without output";
  box.broadcast_output("t", piece);
  EXPECT_TRUE(box.backlogged());
}

TEST_F(OutboxTimeTest, APageNotReadyYetIsHeldOnlyByTheByteMark) {
  OutboxLimits limits;
  limits.batch_bytes = 1 << 20;
  limits.high_water = 5000;
  limits.drain_floor = 1000;
  Outbox box = make(limits);
  auto loading = box.add_channel();
  for (int i = 0; i < 10; ++i) box.broadcast_output("t", std::string(400, 'x'));
  EXPECT_FALSE(box.backlogged()) << "4000 bytes wait for a page that is still loading";
  box.broadcast_output("t", std::string(1001, 'x'));
  EXPECT_TRUE(box.backlogged()) << "the byte mark";
  box.remove_channel(loading);
  EXPECT_FALSE(box.backlogged());
}

TEST(OutboxThreads, ManyProducersOneConsumerKeepEachProducersOrder) {
  std::atomic<int> wakes{0};
  Outbox box{[&] { ++wakes; }, OutboxLimits{4096, 2048}};
  auto ch = box.add_channel();
  box.set_ready(ch);
  constexpr int kProducers = 4, kEach = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        box.wait_for_room();
        box.broadcast(std::to_string(p * 100000 + i));
      }
    });
  std::vector<int> next(kProducers, 0);
  int seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (seen < kProducers * kEach && std::chrono::steady_clock::now() < deadline) {
    for (auto& b : box.take_batches()) {
      std::string text = b.text.substr(1, b.text.size() - 2);
      std::size_t pos = 0;
      while (pos < text.size()) {
        auto comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        const int v = std::stoi(text.substr(pos, comma - pos));
        ASSERT_EQ(v % 100000, next[v / 100000]) << "producer " << v / 100000 << " out of order";
        ++next[v / 100000];
        ++seen;
        pos = comma + 1;
      }
      box.acknowledge(ch, b.seq);
    }
    std::this_thread::yield();
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(seen, kProducers * kEach);
}

}  // namespace
}  // namespace velnorix::gtk_host
