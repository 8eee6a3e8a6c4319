#pragma once
// The managed state of the local side: local shell sessions, the main
// window's bounds throttle and the start-up directory. Each member is shared,
// so every holder of a copy reaches the same value.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app_handle.h"
#include "base/guarded.h"

namespace velnorix {

namespace local {
class PtySession;  // defined by the local shell code
}

struct WindowBoundsState {
  std::optional<std::chrono::steady_clock::time_point> last_saved_at;
  std::optional<Rect> bounds;
  // `bounds` were recorded inside the throttle window and not written yet;
  // a trailing save is scheduled to write them once the window has passed.
  bool unsaved = false;
  bool trailing_save_scheduled = false;
};

struct AppState {
  std::shared_ptr<Guarded<std::map<std::string, std::shared_ptr<local::PtySession>>>> pty_sessions =
      std::make_shared<Guarded<std::map<std::string, std::shared_ptr<local::PtySession>>>>();
  std::shared_ptr<Guarded<WindowBoundsState>> window_bounds = std::make_shared<Guarded<WindowBoundsState>>();
  std::shared_ptr<Guarded<std::optional<std::string>>> startup_dir =
      std::make_shared<Guarded<std::optional<std::string>>>();
};

}  // namespace velnorix
