#pragma once
// The managed state of the main window's native side: the throttle of its
// bounds saves (at most one write per 250 ms, a trailing one for the last).
#include <chrono>
#include <memory>
#include <optional>

#include "base/guarded.h"
#include "core/app_handle.h"

namespace velnorix::native_window {

struct WindowBoundsState {
  std::optional<std::chrono::steady_clock::time_point> last_saved_at;
  // The normal bounds: those the window has when neither maximised nor in
  // full screen, and so the size a restore goes back to.
  std::optional<Rect> bounds;
  bool maximized = false;
  // `bounds` were recorded inside the throttle window and not written yet;
  // a trailing save is scheduled to write them once the window has passed.
  bool unsaved = false;
  bool trailing_save_scheduled = false;
};

struct WindowState {
  std::shared_ptr<Guarded<WindowBoundsState>> window_bounds = std::make_shared<Guarded<WindowBoundsState>>();
};

}  // namespace velnorix::native_window
