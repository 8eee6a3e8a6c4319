// Menu ids and what each does to the windows and the page.
#include "native_window/menu_events.h"

#include <gtest/gtest.h>

#include "fake_app.h"

namespace velnorix {
namespace {

using testing::FakeApp;

// Every id in the list is passed on under its own name, and the payload is the JSON text null, not
// an empty string. "about" is the one id here whose event has another name, so it is checked apart
// from the loop.
TEST(MenuEvents, ForwardedIdsBecomeEventsWithANullPayload) {
  FakeApp app;
  for (const char* id : {"menu-new-local", "menu-new-ssh", "menu-new-telnet", "menu-new-serial", "menu-close-tab",
                         "menu-open-settings", "menu-toggle-bookmarks", "menu-toggle-remote-files",
                         "menu-increase-font-size", "menu-decrease-font-size", "menu-reset-font-size"}) {
    native_window::handle_menu_event(app, id);
    // Stops the test before back() is called on an empty list.
    ASSERT_FALSE(app.emitted().empty());
    EXPECT_EQ(app.emitted().back().name, id);
    EXPECT_EQ(app.emitted().back().payload, "null");
  }
  native_window::handle_menu_event(app, "about");
  EXPECT_EQ(app.emitted().back().name, "show-about");
}

TEST(MenuEvents, UnknownIdsChangeNothing) {
  FakeApp app;
  auto w = app.add_window("main");
  // Ids match exactly: a capital letter, a trailing space or a shortened form is enough to make
  // one unknown.
  for (const char* id : {"", "Exit", "menu-split-right", "menu-new-local ", "quit"}) native_window::handle_menu_event(app, id);
  EXPECT_TRUE(app.emitted().empty());
  EXPECT_TRUE(w->calls.empty());
  EXPECT_FALSE(app.exit_code);
  EXPECT_TRUE(app.opened.empty());
}

TEST(MenuEvents, WindowActions) {
  FakeApp app;
  auto main = app.add_window("main");
  native_window::handle_menu_event(app, "maximize");
  // The same id toggles: sent to a window that is already maximized, it is expected to arrive as
  // "unmaximize".
  native_window::handle_menu_event(app, "maximize");
  native_window::handle_menu_event(app, "minimize");
  EXPECT_EQ(main->calls, (std::vector<std::string>{"maximize", "unmaximize", "minimize"}));
  native_window::handle_menu_event(app, "exit");
  EXPECT_EQ(app.exit_code, 0);
}

TEST(MenuEvents, ChildWindowsAndClosingThemAll) {
  FakeApp app;
  auto main = app.add_window("main");
  native_window::handle_menu_event(app, "menu-new-window");
  ASSERT_EQ(app.opened.size(), 1u);
  const auto& child = app.opened[0];
  // rfind with start 0 can only match at the beginning, so 0 means the label starts with
  // "window-".
  EXPECT_EQ(child.label.rfind("window-", 0), 0u);
  // The prefix has 7 characters, so more than 12 digits must follow: a 13-digit time gives 20,
  // which is above 19.
  EXPECT_GT(child.label.size(), 7u + 12u);  // epoch milliseconds
  EXPECT_EQ(child.page, "index.html?role=child");
  EXPECT_EQ(child.title, "Velnorix");
  EXPECT_EQ(child.width, 1000);
  EXPECT_EQ(child.height, 800);
  EXPECT_TRUE(child.decorations);
  native_window::handle_menu_event(app, "menu-close-window");
  EXPECT_EQ(main->calls, std::vector<std::string>{"close"});
}

}  // namespace
}  // namespace velnorix
