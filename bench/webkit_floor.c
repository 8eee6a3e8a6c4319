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
// With `blink`, the page holds a focused text field, kept invisible as the
// program keeps its terminal's, and one cell of the terminals' size that a
// timer hides and shows every 500 ms, as their cursors blink, for 10 s after
// the window gets the focus or a key, then shows for good; the invisible
// field's caret is given the long blink cycle the program gives it
// (src/gtk_host/hidden_caret.h). The least a WebKitGTK page costs at rest:
// unfocused and minimised, and focused while the cell blinks and after.
//
// With `uri URI`, the view shows that page instead (the benchmark's page of
// bare terminal widgets, the floor of what a full scrollback costs).
//   webkit_floor [title] [keys | blink | uri URI]
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "floor_drawing.h"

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

static const char blink_page[] =
    "<!doctype html><html><body style='margin:0;background:#1e1e1e'>"
    "<div style='margin:8px;width:360px;height:17px;background:#ff00ff'></div>"
    "<textarea id='t' style='position:absolute;left:0;top:0;width:8px;height:8px;opacity:0'></textarea>"
    "<div id='c' style='margin:8px;width:9px;height:17px;background:#ddd'></div>"
    "<script>"
    "const t = document.getElementById('t'), c = document.getElementById('c');"
    "let timer = null, halves = 0, hidden = false;"
    "const hide = (h) => { hidden = h; c.style.visibility = h ? 'hidden' : 'visible'; };"
    "const tick = () => { timer = null; halves--;"
    "  if (!document.hasFocus() || (halves <= 0 && hidden)) { hide(false); return; }"
    "  hide(!hidden); timer = setTimeout(tick, 500); };"
    "const restart = () => { if (timer !== null) clearTimeout(timer); timer = null; hide(false); halves = 20;"
    "  if (document.hasFocus()) timer = setTimeout(tick, 500); };"
    "window.addEventListener('focus', restart); window.addEventListener('blur', restart);"
    "t.addEventListener('keydown', restart);"
    "t.focus(); restart();"
    "</script></body></html>";

int main(int argc, char** argv) {
  const gboolean gpu = floor_choose_compositing();
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "webkit-floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 450);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new();
  floor_draw_view(WEBKIT_WEB_VIEW(view), gpu);
  gtk_container_add(GTK_CONTAINER(window), view);
  const char* mode = argc > 2 ? argv[2] : "";
  const gboolean blink = g_str_equal(mode, "blink");
  if (blink) g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-time", 60 * 60 * 1000, NULL);
  if (g_str_equal(mode, "uri") && argc > 3)
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[3]);
  else
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), g_str_equal(mode, "keys") ? keys_page : blink ? blink_page : page,
                              NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
