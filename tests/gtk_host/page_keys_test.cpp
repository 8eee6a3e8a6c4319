/*
 * Feeds key events to PageKeys and checks which ones it takes from the view and what JSON it hands
 * to the page. set_wanted comes first, then take for each event. Taken presses gather into runs of
 * one direction until drain_json returns them and leaves nothing pending.
 */
#include "gtk_host/page_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velnorix::gtk_host {
namespace {

using Key = PageKeys::Key;

// press and release share the default keycode. A release carries Key::Other and no Shift, so the
// keycode is all that links it to its press; a press with another code needs a release with that
// code.
PageKeys::Event press(Key key, bool shift_alone = true, unsigned keycode = 112) {
  return {true, key, shift_alone, keycode};
}
PageKeys::Event release(unsigned keycode = 112) { return {false, Key::Other, false, keycode}; }

struct Case {
  const char* name;
  bool wanted;
  std::vector<PageKeys::Event> events;
  // Whether each event was taken from the view.
  std::vector<bool> taken;
  // What the page is handed afterwards; "" when nothing.
  std::string handed;
};

TEST(PageKeys, TakesShiftPagePressesOnlyWhileThePageWantsThem) {
  // A run ends when the direction changes, so up, up, down, up becomes counts 2, 1, 1. Releases
  // are taken but add nothing to a count: three press and release pairs give 3.
  const Case cases[] = {
      {"a burst up, each press and its release taken, one run",
       true,
       {press(Key::PageUp), release(), press(Key::PageUp), release(), press(Key::PageUp), release()},
       {true, true, true, true, true, true},
       R"({"steps":[{"up":true,"count":3}]})"},
      {"up then down keeps the order, one run each",
       true,
       {press(Key::PageUp), press(Key::PageUp), press(Key::PageDown, true, 117), press(Key::PageUp)},
       {true, true, true, true},
       R"({"steps":[{"up":true,"count":2},{"up":false,"count":1},{"up":true,"count":1}]})"},
      {"not wanted: everything goes to the view", false, {press(Key::PageUp), release()}, {false, false}, ""},
      {"without Shift, or with another modifier, the view gets it",
       true,
       {press(Key::PageUp, false), release()},
       {false, false},
       ""},
      {"other keys go to the view, and so do their releases",
       true,
       {press(Key::Other, true, 38), release(38)},
       {false, false},
       ""},
  };
  for (const auto& c : cases) {
    PageKeys keys;
    keys.set_wanted(c.wanted);
    std::vector<bool> taken;
    for (const auto& e : c.events) taken.push_back(keys.take(e));
    EXPECT_EQ(taken, c.taken) << c.name;
    // Checked before draining, since drain_json clears what is pending. The same check after the
    // drain must then be false in every case.
    EXPECT_EQ(keys.has_presses(), !c.handed.empty()) << c.name;
    if (!c.handed.empty()) {
      EXPECT_EQ(keys.drain_json(), c.handed) << c.name;
    }
    EXPECT_FALSE(keys.has_presses()) << c.name << ": handed over once";
  }
}

// A release follows the fate of its own press, not the current wanted flag; otherwise the view
// would see a release with no press, or a press that never ends.
TEST(PageKeys, ReleaseOfATakenPressIsTakenEvenAfterThePageStoppedAsking) {
  PageKeys keys;
  keys.set_wanted(true);
  EXPECT_TRUE(keys.take(press(Key::PageUp)));
  keys.set_wanted(false);
  EXPECT_TRUE(keys.take(release())) << "its press never reached the view";
  EXPECT_FALSE(keys.take(press(Key::PageUp)));
  EXPECT_FALSE(keys.take(release())) << "this press went to the view, so does its release";
}

// Each change of direction opens a new run, so alternating presses never merge and 1000 of them
// would make 1000 runs. The caller has to ask full() after each take and drain when it says so.
TEST(PageKeys, AlternatingPressesAreHandedOverBeforeTheRunsGrowUnbounded) {
  PageKeys keys;
  keys.set_wanted(true);
  int handed = 0;
  std::size_t most = 0;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(keys.take(press(i % 2 ? Key::PageDown : Key::PageUp)));
    if (keys.full()) {
      const std::string json = keys.drain_json();
      most = std::max(most, json.size());
      ++handed;
    }
  }
  EXPECT_GT(handed, 1);
  // The bound is 2560 bytes. A step such as {"up":false,"count":1} with its comma is 23 bytes, so
  // the limit leaves room for about a hundred single-press runs.
  EXPECT_LT(most, 64u * 40) << "each hand-over stays small";
}

}  // namespace
}  // namespace velnorix::gtk_host
