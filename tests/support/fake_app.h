#pragma once
// An AppHandle for unit tests: records emitted events, holds fake windows,
// runs main-thread work when the test says so.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "core/runtime.h"

namespace velnorix::testing {

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label, Rect bounds = {0, 0, 1000, 800}) : label_(std::move(label)), bounds_(bounds) {}
  std::string label() const override { return label_; }
  bool can_position() const override { return can_position_; }
  Result<Rect> outer_bounds() const override {
    if (off_screen_) return error("window " + label_ + " is not on the screen");
    return bounds_;
  }
  Status set_size(std::uint32_t w, std::uint32_t h) override {
    bounds_.width = w;
    bounds_.height = h;
    calls.push_back("set_size");
    return ok_status();
  }
  Status set_position(std::int32_t x, std::int32_t y) override {
    bounds_.x = x;
    bounds_.y = y;
    calls.push_back("set_position");
    return ok_status();
  }
  void minimize() override { calls.push_back("minimize"); }
  void maximize() override {
    maximized_ = true;
    calls.push_back("maximize");
  }
  void unmaximize() override {
    maximized_ = false;
    calls.push_back("unmaximize");
  }
  bool is_maximized() const override { return maximized_; }
  bool is_fullscreen() const override { return fullscreen_; }
  void close() override { calls.push_back("close"); }
  void on_event(std::function<void(WindowEvent)> listener) override { listeners_.push_back(std::move(listener)); }

  // Moves the window as the desktop would and tells the listeners.
  void move_to(Rect bounds, WindowEvent event = WindowEvent::Moved) {
    bounds_ = bounds;
    for (auto& l : listeners_) l(event);
  }

  std::vector<std::string> calls;
  bool can_position_ = true;
  bool maximized_ = false;
  bool fullscreen_ = false;
  // Hidden, being destroyed or on a lost display: its bounds cannot be read.
  bool off_screen_ = false;

 private:
  std::string label_;
  Rect bounds_;
  std::vector<std::function<void(WindowEvent)>> listeners_;
};

class FakeApp : public AppHandle {
 public:
  struct Emitted {
    std::string name;
    std::string payload;
  };

  void run_on_main(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    queued_.push_back({std::chrono::milliseconds(0), std::move(fn)});
  }
  void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    queued_.push_back({delay, std::move(fn)});
  }
  // Runs all queued work, delays ignored (the test controls time itself).
  void run_pending() {
    for (;;) {
      std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> batch;
      {
        std::lock_guard lock(mutex_);
        batch.swap(queued_);
      }
      if (batch.empty()) return;
      for (auto& [delay, fn] : batch) fn();
    }
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return queued_.size();
  }

  std::vector<std::shared_ptr<Window>> windows() override {
    return std::vector<std::shared_ptr<Window>>(windows_.begin(), windows_.end());
  }
  Result<std::vector<Rect>> monitor_work_areas() override { return monitors; }
  Status open_window(const WindowConfig& config) override {
    for (auto& w : windows_)
      if (w->label() == config.label) return error("a window labelled " + config.label + " exists");
    opened.push_back(config);
    windows_.push_back(std::make_shared<FakeWindow>(config.label));
    return ok_status();
  }
  void exit(int code) override { exit_code = code; }
  Runtime& runtime() override {
    if (!runtime_) runtime_ = std::make_unique<Runtime>(1);
    return *runtime_;
  }
  Result<std::filesystem::path> data_directory() const override {
    if (data_dir.empty()) return AppHandle::data_directory();
    return data_dir;
  }

  std::shared_ptr<FakeWindow> add_window(std::string label, Rect bounds = {0, 0, 1000, 800}) {
    auto w = std::make_shared<FakeWindow>(std::move(label), bounds);
    windows_.push_back(w);
    return w;
  }

  std::vector<Emitted> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  // Waits until `holds` is true of the events emitted so far, looking again
  // at each new event and at each wake_waiters(); false when it still is not
  // after `bound`, which only keeps a fault from hanging the run. `holds`
  // runs under this app's lock: it must not call back into the app.
  template <class Holds>
  bool wait_emitted(Holds holds, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return holds(std::as_const(emitted_)); });
  }
  // For a waiter whose `holds` also looks at a flag of its own.
  void wake_waiters() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

  std::vector<Rect> monitors{{0, 0, 1920, 1040}};
  std::vector<WindowConfig> opened;
  std::optional<int> exit_code;
  std::filesystem::path data_dir;

 protected:
  Status deliver(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), std::move(payload)});
    changed_.notify_all();
    return ok_status();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Emitted> emitted_;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> queued_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace velnorix::testing
