#include "native_window/menu_events.h"

#include <array>
#include <chrono>
#include <string>

namespace velnorix::native_window {
namespace {

// Menu ids that become page events of the same name, with a null payload.
constexpr std::array<std::string_view, 11> kForwarded = {
    "menu-new-local",          "menu-new-ssh",          "menu-new-telnet",
    "menu-new-serial",         "menu-close-tab",        "menu-open-settings",
    "menu-toggle-bookmarks",   "menu-toggle-remote-files", "menu-increase-font-size",
    "menu-decrease-font-size", "menu-reset-font-size",
};

// The shell's window table has no defined order; any window will do.
std::shared_ptr<Window> any_window(AppHandle& app) {
  auto all = app.windows();
  return all.empty() ? nullptr : all.front();
}

}  // namespace

void open_child_window(AppHandle& app) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  WindowConfig config;
  config.label = "window-" + std::to_string(ms);
  config.page = "index.html?role=child";
  config.title = "Velnorix";
  config.width = 1000;
  config.height = 800;
  config.decorations = true;
  (void)app.open_window(config);  // a clash of labels in one millisecond just fails
}

void handle_menu_event(AppHandle& app, std::string_view id) {
  if (id == "exit") {
    app.exit(0);
  } else if (id == "about") {
    (void)app.emit("show-about", "null");
  } else if (id == "minimize") {
    if (auto w = any_window(app)) w->minimize();
  } else if (id == "maximize") {
    if (auto w = any_window(app)) {
      if (w->is_maximized()) w->unmaximize();
      else w->maximize();
    }
  } else if (id == "menu-new-window") {
    open_child_window(app);
  } else if (id == "menu-close-window") {
    for (auto& w : app.windows()) w->close();
  } else {
    for (auto name : kForwarded)
      if (id == name) {
        (void)app.emit(name, "null");
        return;
      }
  }
}

}  // namespace velnorix::native_window
