/*
 * Tracks which windows report a focused hidden field, and changes the blink setting only when that
 * set turns empty or stops being empty.
 */
#include "gtk_host/hidden_caret.h"

#include <gtk/gtk.h>

namespace velnorix::gtk_host {

void HiddenCaret::set(const void* window, bool focused) {
  if (focused)
    focused_.insert(window);
  else
    focused_.erase(window);
  apply();
}

void HiddenCaret::apply() {
  const bool rest = !focused_.empty();
  if (rest == resting_) return;
  GtkSettings* settings = gtk_settings_get_default();
  // Leaves before resting_ changes, so the next set() tries again.
  if (!settings) return;
  resting_ = rest;
  if (rest)
    g_object_set(settings, "gtk-cursor-blink-time", kHiddenCaretBlinkMs, nullptr);
  else
    // Back to the session's own value, whatever it became meanwhile.
    gtk_settings_reset_property(settings, "gtk-cursor-blink-time");
}

}  // namespace velnorix::gtk_host
