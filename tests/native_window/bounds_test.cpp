// The main window's bounds: fitting stored bounds to a monitor, restoring
// them at start, and saving them on move, resize and close with the 250 ms
// throttle and its trailing save. A fake window and a fake host stand in for
// the desktop; settings.json is a real file in a temporary folder.
#include "native_window/bounds.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_app.h"
#include "native_window/window_state.h"
#include "store/settings_store.h"

namespace velnorix::store {
// Readable failures for the bounds comparisons below.
void PrintTo(const WindowBounds& b, std::ostream* os) {
  *os << "{" << b.x << ", " << b.y << ", " << b.width << " x " << b.height << "}";
}
}  // namespace velnorix::store

namespace velnorix::native_window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using store::WindowBounds;
using testing::FakeApp;
using testing::FakeWindow;

// One row: the bounds as stored, the work areas of the monitors in order, and the bounds the
// window must get. The order matters, as a window on none of them goes to the first.
struct FitCase {
  const char* name;
  WindowBounds stored;
  std::vector<Rect> monitors;
  WindowBounds expected;
};

class Fit : public ::testing::TestWithParam<FitCase> {};

TEST_P(Fit, PutsTheWindowOnAMonitor) {
  auto fitted = fit_to_monitor(GetParam().stored, GetParam().monitors);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(*fitted, GetParam().expected);
}

// The work area is 1040 high, less than a full 1080, so fitting to it also shows in the height.
// The second monitor lies to the left and has negative x values, which are valid positions.
const Rect kFullHd{0, 0, 1920, 1040};
const Rect kLeftOfIt{-1920, 0, 1920, 1080};

// Size is settled first, then position. The window hanging off the right edge ends at 1500 + 800 =
// 2300, past 1920, so x becomes 1920 - 800 = 1120, and y likewise 1040 - 600 = 440. A window
// starting at 1920 only touches the monitor that ends there, so it goes to the first in the list,
// which spans -1920 to 0, and gets x = 0 - 800 = -800. The minimum of 200 wins over a smaller work
// area.
INSTANTIATE_TEST_SUITE_P(
    Table, Fit,
    ::testing::Values(
        FitCase{"TooLargeShrinksToTheWorkArea", {100, 100, 5000, 3000}, {kFullHd}, {0, 0, 1920, 1040}},
        FitCase{"OffEveryMonitorGoesToTheFirst", {-2500, 200, 800, 600}, {kFullHd}, {0, 200, 800, 600}},
        FitCase{"TooSmallGrowsTo200", {10, 10, 150, 120}, {kFullHd}, {10, 10, 200, 200}},
        FitCase{"ZeroSizeGrowsTo200", {10, 10, 0, 0}, {kFullHd}, {10, 10, 200, 200}},
        FitCase{"OnASecondMonitorStaysThere", {-1800, 100, 800, 600}, {kFullHd, kLeftOfIt}, {-1800, 100, 800, 600}},
        FitCase{"HangingOffTheRightEdgeMovesIn", {1500, 900, 800, 600}, {kFullHd}, {1120, 440, 800, 600}},
        FitCase{"WorkAreaNarrowerThan200StillGives200", {0, 0, 800, 600}, {{0, 0, 150, 100}}, {0, 0, 200, 200}},
        FitCase{"TouchingEdgeIsNoOverlap", {1920, 0, 800, 600}, {kLeftOfIt, kFullHd}, {-800, 0, 800, 600}},
        FitCase{"WorkAreaOffsetByATaskBar", {0, 0, 800, 600}, {{0, 40, 1920, 1000}}, {0, 40, 800, 600}},
        FitCase{"ExtremeValuesDoNotOverflow",
                {2147483647, -2147483647 - 1, 4294967295u, 4294967295u},
                {kFullHd},
                {0, 0, 1920, 1040}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a monitor there is nothing to fit to, so the result is empty rather than the stored
// bounds unchanged. Restoring relies on this to leave the window alone.
TEST(Fit, NoMonitorGivesNothing) { EXPECT_FALSE(fit_to_monitor({0, 0, 800, 600}, {})); }

// Each test gets its own settings folder and a fresh window record. Times are passed in as offsets
// from one starting point, so the throttle is tested without sleeping, and trailing saves wait in
// the fake app until run_pending().
class Bounds : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // settings.
    dir_ = fs::temp_directory_path() /
           ("velnorix-bounds-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short can leave its folder behind, and a later process may get the same
    // id.
    fs::remove_all(dir_);
    app_.data_dir = dir_ / "com.brindlex.velnorix";
    app_.states().manage(std::make_shared<WindowState>());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path settings_path() const { return app_.data_dir / "settings.json"; }
  // Reads the bounds back from the file and so shows what was really saved. record() shows what is
  // only held in memory; the throttle tests depend on the difference.
  std::optional<WindowBounds> stored_bounds() {
    auto s = store::get_settings(app_);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.err().text);
    return s.ok() ? s->window_bounds : std::nullopt;
  }
  void store_bounds(WindowBounds b) {
    auto s = store::default_settings();
    s.window_bounds = b;
    ASSERT_TRUE(store::save_settings(app_, s).ok());
  }
  // Writes text the store itself would not produce. The folder is made here because no save may
  // have come before.
  void write_raw(const std::string& text) {
    fs::create_directories(app_.data_dir);
    std::ofstream(settings_path(), std::ios::binary) << text;
  }
  std::string read_raw() {
    std::ifstream in(settings_path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Returns a copy taken under the lock, which is released again at the end of the statement.
  // Holding on to it would get in the way of the calls under test.
  WindowBoundsState record() { return **app_.state<WindowState>().window_bounds->lock(); }

  fs::path dir_;
  FakeApp app_;
  const Clock::time_point t0_ = Clock::now();
};

// The stored 5000 x 3000 is cut to the work area of 1920 x 1040, and with that size only 0, 0
// fits. The record gets the fitted bounds, not the stored ones, and the restore time as its last
// save.
TEST_F(Bounds, RestoreAppliesFittedBoundsSizeFirstAndStartsTheThrottle) {
  store_bounds({100, 100, 5000, 3000});
  auto window = app_.add_window("main");
  ASSERT_TRUE(restore_window_bounds(app_, t0_).ok());
  EXPECT_EQ(window->calls, (std::vector<std::string>{"set_size", "set_position"}));
  EXPECT_EQ(window->outer_bounds().value(), (Rect{0, 0, 1920, 1040}));
  EXPECT_EQ(record().bounds, (Rect{0, 0, 1920, 1040}));
  EXPECT_EQ(record().last_saved_at, t0_);
}

TEST_F(Bounds, RestoreWithoutStoredBoundsOrMonitorsChangesNothing) {
  auto window = app_.add_window("main");
  ASSERT_TRUE(restore_window_bounds(app_, t0_).ok());  // no file at all
  EXPECT_TRUE(window->calls.empty());
  // With no save time recorded, the first move is not throttled.
  EXPECT_FALSE(record().bounds || record().last_saved_at);
  EXPECT_FALSE(fs::exists(settings_path()));  // restoring never writes

  store_bounds({10, 10, 800, 600});
  // Now bounds are stored but there is no monitor to fit them to, so the window must still be left
  // untouched.
  app_.monitors.clear();
  ASSERT_TRUE(restore_window_bounds(app_, t0_).ok());
  EXPECT_TRUE(window->calls.empty());
}

TEST_F(Bounds, RestoreFailsWithoutMainWindowOrWithBadSettings) {
  EXPECT_EQ(restore_window_bounds(app_).err().text, "Main window not found");
  EXPECT_EQ(setup_window_bounds_persistence(app_).err().text, "Main window not found");
  app_.add_window("main");
  // Only `x` is there, so `y` is the first field found missing. The window exists by now, which
  // lets the settings error come through.
  write_raw(R"({"windowBounds":{"x":1}})");
  EXPECT_EQ(restore_window_bounds(app_).err().text, "missing field `y`");
}

// Where the desktop does not let a program place its windows, the fitted size is still applied:
// the width of 5000 becomes 1920. No attempt to set a position is made.
TEST_F(Bounds, RestoreWithoutPositionSetsTheSizeOnly) {
  store_bounds({-1800, 100, 5000, 600});
  auto window = app_.add_window("main");
  window->can_position_ = false;
  ASSERT_TRUE(restore_window_bounds(app_, t0_).ok());
  EXPECT_EQ(window->calls, (std::vector<std::string>{"set_size"}));
  EXPECT_EQ(window->outer_bounds()->width, 1920u);
}

TEST_F(Bounds, FirstMoveAfterStartIsWrittenAtOnce) {
  ASSERT_TRUE(persist_window_bounds(app_, {5, 6, 700, 500}, true, t0_).ok());
  EXPECT_EQ(stored_bounds(), (WindowBounds{5, 6, 700, 500}));
  // The bounds went straight to the file, so no trailing save is queued.
  EXPECT_EQ(app_.pending(), 0u);
}

// The moves at 100 and 200 ms both fall inside the 250 ms after the first save. The second finds a
// trailing save already queued and only replaces the recorded bounds, so the save writes the
// newest, 3, 3, and not those that queued it.
TEST_F(Bounds, MovesInsideTheThrottleWindowAreWrittenByOneTrailingSave) {
  ASSERT_TRUE(persist_window_bounds(app_, {1, 1, 800, 600}, true, t0_).ok());
  ASSERT_TRUE(persist_window_bounds(app_, {2, 2, 800, 600}, true, t0_ + 100ms).ok());
  ASSERT_TRUE(persist_window_bounds(app_, {3, 3, 800, 600}, true, t0_ + 200ms).ok());
  EXPECT_EQ(stored_bounds(), (WindowBounds{1, 1, 800, 600}));  // throttled: only recorded so far
  EXPECT_EQ(app_.pending(), 1u);                                // one trailing save for the burst
  app_.run_pending();
  EXPECT_EQ(stored_bounds(), (WindowBounds{3, 3, 800, 600}));
  // The save counts from the time it was due, t0 + 250 ms, not from when the fake app happened to
  // run it.
  EXPECT_EQ(record().last_saved_at, t0_ + 250ms);

  // The drag's last bounds are in the file, so a later close at them writes nothing.
  fs::remove(settings_path());
  // Five seconds is well past the throttle, so only the comparison with the bounds already saved
  // can stop this write. The file was removed to make any write visible.
  ASSERT_TRUE(persist_window_bounds(app_, {3, 3, 800, 600}, true, t0_ + 5s).ok());
  EXPECT_FALSE(fs::exists(settings_path()));
}

TEST_F(Bounds, CloseRequestInsideTheThrottleWindowWritesAtOnce) {
  auto window = app_.add_window("main", {1, 1, 800, 600});
  on_main_window_event(app_, *window, WindowEvent::Moved, t0_);
  // Only changes what the window reports. The tests hand events over themselves, which lets them
  // choose the time of each.
  window->move_to({9, 9, 800, 600}, WindowEvent::Focused);  // not one of ours: no listener is set up
  on_main_window_event(app_, *window, WindowEvent::Resized, t0_ + 50ms);
  EXPECT_EQ(stored_bounds(), (WindowBounds{1, 1, 800, 600}));
  // At 60 ms this is still inside the throttle, but a close cannot wait for a trailing save that
  // may come too late, so it writes the bounds at once.
  on_main_window_event(app_, *window, WindowEvent::CloseRequested, t0_ + 60ms);
  EXPECT_EQ(stored_bounds(), (WindowBounds{9, 9, 800, 600}));
  app_.run_pending();  // the trailing save finds nothing left to write
  EXPECT_EQ(stored_bounds(), (WindowBounds{9, 9, 800, 600}));
}

// A window off the screen (hidden, being destroyed, its display lost) reads
// as GDK's 0, 0, 1 x 1 stand-in or GTK's request: nothing of it is recorded,
// and a close then still writes the bounds recorded while it was there.
TEST_F(Bounds, AWindowOffTheScreenRecordsNothingAndACloseWritesWhatWasRecorded) {
  auto window = app_.add_window("main", {140, 112, 1000, 800});
  on_main_window_event(app_, *window, WindowEvent::Moved, t0_);
  window->move_to({150, 120, 1000, 800}, WindowEvent::Focused);
  on_main_window_event(app_, *window, WindowEvent::Moved, t0_ + 50ms);  // throttled: recorded only
  window->move_to({0, 0, 1, 1}, WindowEvent::Focused);
  // The flag, not the odd size, tells that the reading is worthless. The 1 x 1 is set as well, so
  // that recording it by mistake would show.
  window->off_screen_ = true;
  for (auto e : {WindowEvent::Moved, WindowEvent::Resized})
    on_main_window_event(app_, *window, e, t0_ + 60ms);
  // Still the bounds from the throttled move at 50 ms, which the file does not have yet.
  EXPECT_EQ(record().bounds, (Rect{150, 120, 1000, 800}));
  on_main_window_event(app_, *window, WindowEvent::CloseRequested, t0_ + 70ms);
  EXPECT_EQ(stored_bounds(), (WindowBounds{150, 120, 1000, 800}));
  app_.run_pending();
  EXPECT_EQ(stored_bounds(), (WindowBounds{150, 120, 1000, 800}));

  // Nothing unsaved: a close off the screen writes nothing.
  fs::remove(settings_path());
  // Past the throttle and with the file gone, a write would show. The record matches what was
  // saved last, so there is none.
  on_main_window_event(app_, *window, WindowEvent::CloseRequested, t0_ + 5s);
  EXPECT_FALSE(fs::exists(settings_path()));
}

// Maximised or in full screen, the window has the desktop's size: the normal
// bounds stay what they were, the maximised state is kept beside them, and
// restoring the window records its normal bounds again.
TEST_F(Bounds, MaximisedAndFullScreenKeepTheNormalBounds) {
  auto window = app_.add_window("main", {100, 80, 800, 600});
  on_main_window_event(app_, *window, WindowEvent::Moved, t0_);
  window->maximized_ = true;
  window->move_to({0, 0, 1920, 1040}, WindowEvent::Focused);
  // The events here are a second or more apart, so the throttle cannot be what keeps 1920 x 1040
  // out of the file.
  on_main_window_event(app_, *window, WindowEvent::StateChanged, t0_ + 1s);
  on_main_window_event(app_, *window, WindowEvent::Resized, t0_ + 2s);
  EXPECT_EQ(stored_bounds(), (WindowBounds{100, 80, 800, 600}));
  EXPECT_TRUE(store::get_settings(app_)->window_maximized);

  // Full screen without maximised: the stored maximised state must go back to false, while the
  // bounds still stay at 100, 80, 800 x 600.
  window->fullscreen_ = true;
  window->maximized_ = false;
  on_main_window_event(app_, *window, WindowEvent::StateChanged, t0_ + 3s);
  on_main_window_event(app_, *window, WindowEvent::CloseRequested, t0_ + 3s + 10ms);
  EXPECT_EQ(stored_bounds(), (WindowBounds{100, 80, 800, 600}));
  EXPECT_FALSE(store::get_settings(app_)->window_maximized);

  window->fullscreen_ = false;
  window->move_to({100, 80, 800, 600}, WindowEvent::Focused);
  window->maximized_ = true;
  // Goes through maximised once more, so that the next change is a real return to the normal state
  // and its new bounds, 640 x 480, have to be recorded.
  on_main_window_event(app_, *window, WindowEvent::StateChanged, t0_ + 4s);
  window->maximized_ = false;
  window->move_to({120, 90, 640, 480}, WindowEvent::Focused);
  on_main_window_event(app_, *window, WindowEvent::StateChanged, t0_ + 5s);
  EXPECT_EQ(stored_bounds(), (WindowBounds{120, 90, 640, 480}));
  EXPECT_FALSE(store::get_settings(app_)->window_maximized);
}

TEST_F(Bounds, RestoreMaximisesOverTheNormalBounds) {
  auto s = store::default_settings();
  s.window_bounds = WindowBounds{100, 80, 800, 600};
  s.window_maximized = true;
  ASSERT_TRUE(store::save_settings(app_, s).ok());
  auto window = app_.add_window("main");
  ASSERT_TRUE(restore_window_bounds(app_, t0_).ok());
  // Maximising comes last, over the normal bounds, so the window has a sensible size to go back
  // to. The record keeps those normal bounds and not the maximised size.
  EXPECT_EQ(window->calls, (std::vector<std::string>{"set_size", "set_position", "maximize"}));
  EXPECT_EQ(record().bounds, (Rect{100, 80, 800, 600}));
  // A close while still maximised writes nothing new.
  fs::remove(settings_path());
  // Both the bounds and the maximised state match what was restored, so there is nothing to save.
  on_main_window_event(app_, *window, WindowEvent::CloseRequested, t0_ + 1s);
  EXPECT_FALSE(fs::exists(settings_path()));

  // Maximised with no bounds stored yet.
  s.window_bounds.reset();
  ASSERT_TRUE(store::save_settings(app_, s).ok());
  auto other = std::make_shared<WindowState>();
  app_.states().manage(other);
  window->calls.clear();
  ASSERT_TRUE(restore_window_bounds(app_, t0_).ok());
  // The maximised state does not depend on stored bounds: without them no size or position is set,
  // yet the window is still maximised.
  EXPECT_EQ(window->calls, (std::vector<std::string>{"maximize"}));
}

// No save has been made before, so a single one of these events treated as a move would create the
// file.
TEST_F(Bounds, OtherEventsAreIgnored) {
  auto window = app_.add_window("main", {1, 1, 800, 600});
  for (auto e : {WindowEvent::Focused, WindowEvent::Blurred, WindowEvent::Destroyed})
    on_main_window_event(app_, *window, e, t0_);
  EXPECT_FALSE(fs::exists(settings_path()));
}

// Bounds share their file with all other settings, so a save has to read them, change its own part
// and write the whole back. Comparing complete settings catches any other field that was lost or
// reset.
TEST_F(Bounds, SavingKeepsEveryOtherSetting) {
  auto s = store::default_settings();
  s.font_size = 20;
  s.shell_path = "/bin/zsh";
  ASSERT_TRUE(store::save_settings(app_, s).ok());
  ASSERT_TRUE(persist_window_bounds(app_, {5, 6, 700, 500}, true, t0_).ok());
  auto back = store::get_settings(app_);
  ASSERT_TRUE(back.ok());
  s.window_bounds = WindowBounds{5, 6, 700, 500};
  EXPECT_EQ(*back, s);
}

// A file that cannot be read may still hold the user's settings, so the save fails with the
// reader's error instead of starting over from defaults. Column 3 is the `b` after the brace and
// the space.
TEST_F(Bounds, UnreadableSettingsAreNeverOverwritten) {
  write_raw("{ broken");
  EXPECT_EQ(persist_window_bounds(app_, {5, 6, 700, 500}, true, t0_).err().text,
            "key must be a string at line 1 column 3");
  EXPECT_EQ(read_raw(), "{ broken");
  // The failed write is not retried for the same bounds.
  ASSERT_TRUE(persist_window_bounds(app_, {5, 6, 700, 500}, true, t0_ + 1s).ok());
  EXPECT_EQ(read_raw(), "{ broken");
}

// The window reports 0, 0 only because its position is unknown. The new size is combined with the
// position from the file, giving -300, 40, 1024 x 700.
TEST_F(Bounds, WithoutPositionTheStoredPositionIsKept) {
  store_bounds({-300, 40, 800, 600});
  auto window = app_.add_window("main", {0, 0, 1024, 700});
  window->can_position_ = false;
  on_main_window_event(app_, *window, WindowEvent::Resized, t0_);
  EXPECT_EQ(stored_bounds(), (WindowBounds{-300, 40, 1024, 700}));
}

TEST_F(Bounds, ListenerRegisteredOnTheMainThreadSavesMoves) {
  auto window = app_.add_window("main", {0, 0, 800, 600});
  app_.add_window("window-2");
  ASSERT_TRUE(setup_window_bounds_persistence(app_).ok());
  // The listener is registered by a task for the main thread, so before this runs a move would go
  // unnoticed.
  app_.run_pending();
  window->move_to({30, 40, 800, 600});
  EXPECT_EQ(stored_bounds(), (WindowBounds{30, 40, 800, 600}));
}

// No window was added, so both steps of the setup fail. The second line shows that the first
// failure did not stop the next step, and neither error leaves setup_app().
TEST_F(Bounds, SetupReportsFailuresOnStandardErrorAndCarriesOn) {
  ::testing::internal::CaptureStderr();
  setup_app(app_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "failed to restore saved window bounds: Main window not found\n"
            "failed to set up window bounds persistence: Main window not found\n");
}

TEST_F(Bounds, BrokenLockIsAnErrorNotACrash) {
  auto& guarded = *app_.state<WindowState>().window_bounds;
  try {
    auto guard = guarded.lock();
    // Throwing while the guard is alive destroys it during unwinding, which is what marks the lock
    // as poisoned. Releasing it normally would not.
    throw 1;
  } catch (int) {
  }
  ASSERT_TRUE(guarded.poisoned());
  EXPECT_EQ(persist_window_bounds(app_, {1, 2, 300, 300}, true, t0_).err().text,
            "poisoned lock: another task failed inside");
  // Restoring looks at the window and the stored bounds as well. Both are supplied so that the
  // lock is the only thing left to fail, and its error is the one reported.
  store_bounds({1, 1, 800, 600});
  app_.add_window("main");
  EXPECT_EQ(restore_window_bounds(app_, t0_).err().text, "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace velnorix::native_window
