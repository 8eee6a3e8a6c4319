#pragma once
// Native menu events. The program builds no native menu, so nothing calls
// this in normal use; it is registered so a menu could be added without
// touching the page.
#include <string_view>

#include "core/app_handle.h"

namespace velnorix::native_window {

// Runs on the main thread; ids it does not know are ignored, failures dropped.
void handle_menu_event(AppHandle& app, std::string_view id);
// Opens a child window: label "window-" + epoch milliseconds, page
// "index.html?role=child", native frame.
void open_child_window(AppHandle& app);

}  // namespace velnorix::native_window
