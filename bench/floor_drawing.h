// How the window benchmark's floors draw: as the program draws its views
// (src/gtk_host/acceleration.h), without GL compositing on a machine with no
// GPU render node, where Mesa can only rasterise in software. So a floor
// stays the floor of what the program does on the same machine.
#pragma once
#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <webkit2/webkit2.h>

static inline gboolean floor_has_render_node(void) {
  DIR* dri = opendir("/dev/dri");
  if (!dri) return FALSE;
  gboolean found = FALSE;
  for (struct dirent* e; !found && (e = readdir(dri));) found = strncmp(e->d_name, "renderD", 7) == 0;
  closedir(dri);
  return found;
}

// Before GTK and WebKit start: the process's own choice, unless the
// environment has made one. Tells whether views may composite.
static inline gboolean floor_choose_compositing(void) {
  const gboolean gpu = floor_has_render_node();
  if (!gpu) setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  return gpu;
}

static inline void floor_draw_view(WebKitWebView* view, gboolean gpu) {
  if (!gpu)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}
