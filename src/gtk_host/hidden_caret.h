#pragma once
// The caret of a text field that nobody sees: the terminal widget takes its
// keys through a text field kept invisible under the terminal, and while
// that field has the keyboard focus WebKit still blinks its caret. Each
// blink step is a repaint that keeps the web view producing frames for a
// while after it, so a focused terminal where nothing happens woke its
// processes about a hundred times a second for a caret no one can see.
//
// While the focused page of any window says its focus is on such a field,
// the process's caret blink cycle (GtkSettings "gtk-cursor-blink-time",
// which WebKit's carets follow) is made so long that the caret hardly ever
// changes; as soon as no page says so, the setting follows the desktop's
// again, so every visible field's caret blinks as the desktop asks. Keys,
// input methods and the field itself are untouched.
#include <set>

namespace velnorix::gtk_host {

// The blink cycle while a hidden field has the focus: the caret changes
// once every half hour.
inline constexpr int kHiddenCaretBlinkMs = 60 * 60 * 1000;

class HiddenCaret {
 public:
  // What the page of `window` says: whether its keyboard focus is on a
  // field it keeps hidden. Any key identifying the window will do.
  void set(const void* window, bool focused);
  // The window or its page went away: whatever it said no longer holds.
  void forget(const void* window) { set(window, false); }

 private:
  void apply();
  std::set<const void*> focused_;
  bool resting_ = false;
};

}  // namespace velnorix::gtk_host
