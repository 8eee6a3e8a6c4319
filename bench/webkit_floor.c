// The least a WebKitGTK program does: one window with one web view showing a
// static page. Its start-up and memory are the floor of the window
// benchmark's, printed beside the terminals' (the program cannot start faster
// or hold less than the engine it is built on).
//
// The page is a block of the colour the benchmark looks for (#ff00ff), the
// same colour its terminals show with their first prompt. It is drawn as the
// program draws its views: without GL compositing on a machine with no GPU
// render node (src/gtk_host/acceleration.h): the views' policy, and the
// environment variable set before GTK and WebKit start, unless the user set
// it, so the web context skips EGL as the program's does.
//
// With `keys`, the page also holds a focused text field and a screenful of
// text (24 lines of 60 characters, as the terminals show): Shift+PageUp
// presses are counted, and the release of Shift shows the screenful as many
// pages up. The least any page can do with a burst of those presses: WebKit
// hands the page one key event at a time, and one frame is painted at the
// end. It is the floor of the terminals' Shift+PageUp figure.
//
// With `uri URI`, the view shows that page instead (the benchmark's page of
// bare terminal widgets, the floor of what a full scrollback costs).
//   webkit_floor [title] [keys | uri URI]
#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean has_render_node(void) {
  DIR* dri = opendir("/dev/dri");
  if (!dri) return FALSE;
  gboolean found = FALSE;
  for (struct dirent* e; !found && (e = readdir(dri));) found = strncmp(e->d_name, "renderD", 7) == 0;
  closedir(dri);
  return found;
}

static const char page[] =
    "<!doctype html><html><body style='margin:0;background:#1e1e1e'>"
    "<div style='margin:8px;width:360px;height:17px;background:#ff00ff'></div>"
    "</body></html>";

static const char keys_page[] =
    "<!doctype html><html><body style='margin:0;background:#1e1e1e'>"
    "<div style='margin:8px;width:360px;height:17px;background:#ff00ff'></div>"
    "<textarea id='t' style='position:absolute;left:0;top:0;width:8px;height:8px;opacity:0'></textarea>"
    "<div id='d' style='margin:8px;color:#ddd;font:15px \"DejaVu Sans Mono\";white-space:pre'></div>"
    "<script>"
    "const t = document.getElementById('t'), d = document.getElementById('d');"
    "let presses = 0, pages = 0;"
    "const show = () => { let s = ''; for (let i = 0; i < 24; i++) s += String(pages * 23 + i).padStart(60, '0') + '\\n'; d.textContent = s; };"
    "show(); t.focus();"
    "t.addEventListener('keydown', (e) => { if (e.key === 'PageUp' && e.shiftKey) { presses++; e.preventDefault(); } });"
    "t.addEventListener('keyup', (e) => { if (e.key === 'Shift' && presses) { pages += presses; presses = 0; show(); } });"
    "</script></body></html>";

int main(int argc, char** argv) {
  const gboolean gpu = has_render_node();
  if (!gpu) setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "webkit-floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 450);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new();
  if (!gpu)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  const gboolean keys = argc > 2 && g_str_equal(argv[2], "keys");
  const char* uri = argc > 3 && g_str_equal(argv[2], "uri") ? argv[3] : NULL;
  if (uri)
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  else
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), keys ? keys_page : page, NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
