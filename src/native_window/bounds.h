#pragma once
// The main window reopens where the user left it: its bounds (and whether
// it was maximised over them) are restored from the settings at start and written back on move, resize and close,
// at most once per 250 ms, with a trailing save so the last bounds of a drag
// always reach the file. Everything here runs on the main thread.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/app_handle.h"
#include "store/setting_records.h"

namespace velnorix::native_window {

inline constexpr std::uint32_t kMinRestoredSize = 200;
inline constexpr std::chrono::milliseconds kSaveThrottle{250};

using Clock = std::chrono::steady_clock;

// The setup hook: restores the bounds, then starts saving them. Failures go
// to standard error and never stop the start.
void setup_app(AppHandle& app);

Status restore_window_bounds(AppHandle& app, Clock::time_point now = Clock::now());
// Registers on_main_window_event on the window "main", on the main thread.
Status setup_window_bounds_persistence(AppHandle& app);
// Moves, resizes and close requests save the bounds; errors are dropped. A
// close request writes unsaved bounds at once, throttle or not, since the
// program may end before a trailing save could run. A window whose bounds
// cannot be read (not on the screen) records none. While the window is
// maximised or in full screen its normal bounds stay as recorded before, and
// the maximised state is saved beside them; a state change saves as a move.
void on_main_window_event(AppHandle& app, Window& window, WindowEvent event, Clock::time_point now = Clock::now());

// The window's outer position and size. Where the desktop cannot report a
// window's position (Wayland) the position is left 0, 0.
Result<store::WindowBounds> read_window_bounds(const Window& window);
// Records `bounds` and writes them into settings.json unless a save happened
// less than 250 ms ago; then a trailing save writes the latest bounds once
// that time has passed. `with_position` false keeps the x and y the file
// holds (Wayland, where the window's position cannot be known).
Status persist_window_bounds(AppHandle& app, const store::WindowBounds& bounds, bool with_position = true,
                             Clock::time_point now = Clock::now());

// Fits stored bounds to a monitor: the first work area that overlaps them
// (else the first one), the size within the work area but never below
// 200 x 200, the top-left corner inside the work area. Nothing without a monitor.
std::optional<store::WindowBounds> fit_to_monitor(const store::WindowBounds& stored,
                                                  const std::vector<Rect>& work_areas);

std::string window_error_text(const Error& err);
std::string bounds_lock_poisoned();

}  // namespace velnorix::native_window
