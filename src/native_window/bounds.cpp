#include "native_window/bounds.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>

#include "base/guarded.h"
#include "native_window/window_state.h"
#include "store/settings_store.h"

namespace velnorix::native_window {
namespace {

constexpr const char* kMainWindow = "main";

Rect to_rect(const store::WindowBounds& b) { return Rect{b.x, b.y, b.width, b.height}; }
store::WindowBounds to_bounds(const Rect& r) { return store::WindowBounds{r.x, r.y, r.width, r.height}; }

std::uint32_t fit_length(std::uint32_t stored, std::uint32_t available) {
  std::uint32_t length = std::max(stored, kMinRestoredSize);
  if (length > available) length = std::max(available, kMinRestoredSize);
  return length;
}

std::int32_t fit_origin(std::int32_t stored, std::int32_t area_origin, std::uint32_t area_length, std::uint32_t length) {
  const std::int64_t slack = area_length > length ? static_cast<std::int64_t>(area_length) - length : 0;
  const std::int64_t low = area_origin;
  const std::int64_t high = low + slack;
  const std::int64_t v = std::clamp<std::int64_t>(stored, low, high);
  return static_cast<std::int32_t>(std::min<std::int64_t>(v, std::numeric_limits<std::int32_t>::max()));
}

bool overlaps(const store::WindowBounds& b, const Rect& area) {
  const std::int64_t bx = b.x, by = b.y, ax = area.x, ay = area.y;
  return bx + b.width > ax && ax + area.width > bx && by + b.height > ay && ay + area.height > by;
}

// Reads the settings, puts the window's place in and writes the whole record
// back through the store's own road (the page's save keeps the stored place).
// Without `bounds` the stored bounds stay as they are.
Status write_place(AppHandle& app, std::optional<store::WindowBounds> bounds, bool maximized, bool with_position) {
  auto settings = store::get_settings(app);
  if (!settings) return settings.err();
  if (bounds) {
    if (!with_position) {
      const auto& old = settings->window_bounds;
      bounds->x = old ? old->x : 0;
      bounds->y = old ? old->y : 0;
    }
    settings->window_bounds = bounds;
  }
  settings->window_maximized = maximized;
  return store::save_settings(app, *settings);
}

void trailing_save(AppHandle& app, bool with_position, Clock::time_point due) {
  auto& state = app.state<WindowState>().window_bounds;
  std::optional<store::WindowBounds> bounds;
  bool maximized = false;
  {
    auto guard = state->lock();
    if (!guard) return;
    auto& record = **guard;
    record.trailing_save_scheduled = false;
    if (!record.unsaved) return;
    record.unsaved = false;
    // The timer fires once the throttle window has passed; its due time
    // stands for the moment of the save.
    record.last_saved_at = due;
    if (record.bounds) bounds = to_bounds(*record.bounds);
    maximized = record.maximized;
  }
  (void)write_place(app, bounds, maximized, with_position);
}

}  // namespace

std::optional<store::WindowBounds> fit_to_monitor(const store::WindowBounds& stored,
                                                  const std::vector<Rect>& work_areas) {
  if (work_areas.empty()) return std::nullopt;
  const Rect* area = &work_areas.front();
  for (const Rect& candidate : work_areas) {
    if (overlaps(stored, candidate)) {
      area = &candidate;
      break;
    }
  }
  store::WindowBounds out;
  out.width = fit_length(stored.width, area->width);
  out.height = fit_length(stored.height, area->height);
  out.x = fit_origin(stored.x, area->x, area->width, out.width);
  out.y = fit_origin(stored.y, area->y, area->height, out.height);
  return out;
}

Result<store::WindowBounds> read_window_bounds(const Window& window) {
  auto rect = window.outer_bounds();
  if (!rect) return rect.err();
  store::WindowBounds bounds = to_bounds(*rect);
  if (!window.can_position()) bounds.x = bounds.y = 0;
  return bounds;
}

Status restore_window_bounds(AppHandle& app, Clock::time_point now) {
  auto window = app.window(kMainWindow);
  if (!window) return error("Main window not found");
  auto settings = store::get_settings(app);
  if (!settings) return settings.err();
  if (!settings->window_bounds) {
    if (settings->window_maximized) {
      window->maximize();
      auto guard = app.state<WindowState>().window_bounds->lock();
      if (!guard) return error(bounds_lock_poisoned());
      (*guard)->maximized = true;
    }
    return ok_status();
  }
  auto areas = app.monitor_work_areas();
  if (!areas) return error(window_error_text(areas.err()));
  auto fitted = fit_to_monitor(*settings->window_bounds, *areas);
  if (!fitted) return ok_status();

  if (auto sized = window->set_size(fitted->width, fitted->height); !sized) return error(window_error_text(sized.err()));
  const bool with_position = window->can_position();
  if (with_position) {
    if (auto placed = window->set_position(fitted->x, fitted->y); !placed)
      return error(window_error_text(placed.err()));
  } else {
    fitted->x = fitted->y = 0;  // as read_window_bounds reports it there
  }
  // Maximised over the normal bounds just set, so that a restore goes back
  // to them.
  if (settings->window_maximized) window->maximize();

  auto guard = app.state<WindowState>().window_bounds->lock();
  if (!guard) return error(bounds_lock_poisoned());
  (*guard)->bounds = to_rect(*fitted);
  (*guard)->maximized = settings->window_maximized;
  (*guard)->last_saved_at = now;
  (*guard)->unsaved = false;
  return ok_status();
}

namespace {

// `flush` writes at once even inside the throttle window: a close request
// may be the last event before the program exits, and a trailing save
// scheduled for later would then never run. Without `bounds` the recorded
// normal bounds stay (the window is maximised or in full screen).
Status persist(AppHandle& app, const std::optional<store::WindowBounds>& bounds, bool maximized, bool with_position,
               Clock::time_point now, bool flush) {
  auto& state = app.state<WindowState>().window_bounds;
  std::optional<store::WindowBounds> to_write;
  {
    auto guard = state->lock();
    if (!guard) return error(bounds_lock_poisoned());
    auto& record = **guard;
    const std::optional<Rect> rect = bounds ? std::optional<Rect>(to_rect(*bounds)) : record.bounds;
    const bool same = record.bounds == rect && record.maximized == maximized;
    if (same && !(flush && record.unsaved)) return ok_status();
    const bool throttled = record.last_saved_at && now - *record.last_saved_at < kSaveThrottle;
    record.bounds = rect;
    record.maximized = maximized;
    if (throttled && !flush) {
      record.unsaved = true;
      if (!record.trailing_save_scheduled) {
        record.trailing_save_scheduled = true;
        const Clock::time_point due = *record.last_saved_at + kSaveThrottle;
        const auto delay = std::chrono::ceil<std::chrono::milliseconds>(due - now);
        app.run_on_main_after(delay, [&app, with_position, due] { trailing_save(app, with_position, due); });
      }
      return ok_status();
    }
    record.last_saved_at = now;
    record.unsaved = false;
    if (rect) to_write = to_bounds(*rect);
  }
  // The lock is never held across the file work.
  return write_place(app, to_write, maximized, with_position);
}

}  // namespace

Status persist_window_bounds(AppHandle& app, const store::WindowBounds& bounds, bool with_position,
                             Clock::time_point now) {
  return persist(app, bounds, false, with_position, now, false);
}

void on_main_window_event(AppHandle& app, Window& window, WindowEvent event, Clock::time_point now) {
  if (event != WindowEvent::Moved && event != WindowEvent::Resized && event != WindowEvent::CloseRequested &&
      event != WindowEvent::StateChanged)
    return;
  const bool close = event == WindowEvent::CloseRequested;
  // Maximised or in full screen, the window's size is the desktop's, not
  // the user's: the normal bounds recorded before stay what a restore and
  // the next start go back to.
  if (window.is_maximized() || window.is_fullscreen()) {
    (void)persist(app, std::nullopt, window.is_maximized(), window.can_position(), now, close);
    return;
  }
  auto bounds = read_window_bounds(window);
  if (bounds) {
    (void)persist(app, *bounds, false, window.can_position(), now, close);
    return;
  }
  // A window off the screen (hidden, going, its display lost) has no bounds
  // to record; a close still writes those recorded while it was there.
  if (!close) return;
  bool maximized = false;
  {
    auto guard = app.state<WindowState>().window_bounds->lock();
    if (!guard) return;
    auto& record = **guard;
    if (!record.unsaved) return;
    maximized = record.maximized;
  }
  (void)persist(app, std::nullopt, maximized, window.can_position(), now, true);
}

Status setup_window_bounds_persistence(AppHandle& app) {
  auto window = app.window(kMainWindow);
  if (!window) return error("Main window not found");
  std::weak_ptr<Window> weak = window;
  app.run_on_main([&app, weak] {
    auto main = weak.lock();
    if (!main) return;
    main->on_event([&app, weak](WindowEvent event) {
      // The window owns this listener; a strong reference here would keep it alive forever.
      if (auto w = weak.lock()) on_main_window_event(app, *w, event);
    });
  });
  return ok_status();
}

void setup_app(AppHandle& app) {
  if (auto restored = restore_window_bounds(app); !restored)
    std::cerr << "failed to restore saved window bounds: " << restored.err().text << std::endl;
  if (auto set = setup_window_bounds_persistence(app); !set)
    std::cerr << "failed to set up window bounds persistence: " << set.err().text << std::endl;
}

std::string window_error_text(const Error& err) { return err.text; }

std::string bounds_lock_poisoned() { return kPoisonedLock; }

}  // namespace velnorix::native_window
