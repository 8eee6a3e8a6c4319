#pragma once
// The seam between the subsystems and whatever hosts them: the GTK window host in
// the real program, the line-based headless host in tests and benchmarks.
// Subsystems see only this interface, never GTK.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace velnorix {

class Runtime;

// A rectangle in physical pixels: outer position and outer size of a window,
// or a monitor's work area.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// StateChanged: the window was maximised, restored, or put in or out of
// full screen.
enum class WindowEvent { Moved, Resized, CloseRequested, Focused, Blurred, Destroyed, StateChanged };

// One native window, as the window code and the menu handler need it.
// All calls happen on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // False where the desktop cannot report or set a window's position
  // (Wayland); the position parts of the calls below are then meaningless.
  virtual bool can_position() const = 0;
  virtual Result<Rect> outer_bounds() const = 0;
  virtual Status set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual Status set_position(std::int32_t x, std::int32_t y) = 0;
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_fullscreen() const { return false; }
  virtual void close() = 0;
  // Listeners run on the main thread, in registration order.
  virtual void on_event(std::function<void(WindowEvent)> listener) = 0;
};

// What a new window shows and how it looks.
struct WindowConfig {
  std::string label;
  std::string page = "index.html";  // path and query inside the built-in files
  std::string title = "Velnorix";
  int width = 1000;                 // inner size, logical pixels
  int height = 800;
  bool decorations = true;
};

// Managed states, registered once by type before anything can use them.
class ManagedStates {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  T& get() const {
    return *static_cast<T*>(states_.at(std::type_index(typeid(T))).get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The running application. It outlives every session thread and task: hosts
// create it once and never destroy it, so a copy of the reference stays valid
// on any thread for the life of the process.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to every window. `payload_json` is compact JSON text.
  // Refuses names with characters other than letters, digits, - / : _.
  Status emit(std::string_view event, std::string payload_json);
  // Sends a session's output to every window: the "pty-output" event with
  // the payload {"id":…,"data":…}. A host may carry the text beside the
  // JSON rather than escaped inside it; what a page receives is the same.
  Status emit_output(std::string_view id, std::string_view text) { return deliver_output(id, text); }

  // Groups the events the calling thread emits while the returned guard
  // lives, for a reader that drains a burst of input that had already
  // arrived: a host may then hand them over together (one write instead of
  // one per event). Every event stays its own, in order, and all of them
  // leave at the latest when the guard ends.
  class EventBurst {
   public:
    explicit EventBurst(AppHandle& app) : app_(app) { app_.begin_burst(); }
    ~EventBurst() { app_.end_burst(); }
    EventBurst(const EventBurst&) = delete;
    EventBurst& operator=(const EventBurst&) = delete;

   private:
    AppHandle& app_;
  };

  // Back-pressure for session readers: blocks the calling thread while more
  // output waits for the page than the host wants to hold. Never call it on
  // the main thread or on a runtime worker.
  virtual void wait_for_output_room() {}
  // The same wait for a reader on an executor, which must not block:
  // `wake` runs once there is room, at once on the calling thread when
  // there is room now, else on the thread that made room.
  virtual void when_output_room(std::function<void()> wake) { wake(); }
  // True while output waits beyond the high-water mark.
  virtual bool output_backlogged() const { return false; }

  // Runs `fn` later on the main thread, in the order of the calls.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Runs `fn` on the main thread once `delay` has passed.
  virtual void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;

  // The per-user data folder of the application (may not exist yet).
  virtual Result<std::filesystem::path> data_directory() const;

  // Windows, looked up on the main thread. Hosts without windows have none.
  virtual std::vector<std::shared_ptr<Window>> windows() { return {}; }
  std::shared_ptr<Window> window(std::string_view label);
  virtual Result<std::vector<Rect>> monitor_work_areas() { return std::vector<Rect>{}; }
  virtual Status open_window(const WindowConfig&) { return error("no window system"); }

  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;

  virtual Runtime& runtime() = 0;

  template <class T>
  T& state() const { return states_.get<T>(); }
  ManagedStates& states() { return states_; }

 protected:
  virtual Status deliver(std::string_view event, std::string payload_json) = 0;
  // By default output goes the way of every other event.
  virtual Status deliver_output(std::string_view id, std::string_view text);
  // Bracket a burst of this thread's events (see EventBurst); hosts that
  // gain nothing from grouping ignore them.
  virtual void begin_burst() {}
  virtual void end_burst() {}

 private:
  ManagedStates states_;
};

bool is_valid_event_name(std::string_view name);

}  // namespace velnorix
