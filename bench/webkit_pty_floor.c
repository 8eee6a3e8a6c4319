// The least terminal made of WebKitGTK and the bare terminal widget: a shell
// on a pseudo-terminal, its output handed to the widget on a page, the
// widget's keys written back to the shell. It is the floor of the window
// benchmark's floods and of its Ctrl+C figure, beside the terminals' (nothing
// in between but what any program on this engine and this widget must do).
//
// The shell runs on a pseudo-terminal of 86x24 cells with TERM=xterm-256color,
// as the terminals' shells do. Its output is read on the GTK main loop, as
// much as is there (64 KiB at most) each time the descriptor is readable, and
// handed to the page in one script call, base64 in a string. The page (which
// the benchmark writes: PAGE_URI) decodes it and writes it to the widget, and
// the widget's write callback tells how many bytes it has parsed. Flow
// control is the widget's documented watermarks: reading stops while more
// than HIGH bytes are handed over and not yet parsed, and starts again below
// LOW (100,000 and 10,000 unless given). What is handed over and unparsed
// when a Ctrl+C stops the shell is parsed before its prompt: HIGH and one
// read more bound what the prompt waits behind. The widget's data (keys,
// its answers to queries) comes back through a script message handler and
// is written to the pseudo-terminal at once.
//
// The page calls the handlers `keys` (a string) and `parsed` (a byte count;
// 0 once the widget is on the page, before which nothing is read).
// It is drawn as bench/webkit_floor.c draws: without GL compositing on a
// machine with no GPU render node, as the program's views.
//   webkit_pty_floor TITLE PAGE_URI [HIGH LOW] -- SHELL [ARG...]
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "floor_drawing.h"

enum { COLS = 86, ROWS = 24, CHUNK = 64 * 1024 };

static long high = 100000, low = 10000;

static WebKitWebView* view;
static int master = -1;
static guint watch;
static long pending;


static gboolean readable(gint fd, GIOCondition condition, gpointer data);

static void start_reading(void) {
  if (!watch) watch = g_unix_fd_add(master, G_IO_IN | G_IO_HUP | G_IO_ERR, readable, NULL);
}

static gboolean readable(gint fd, GIOCondition condition, gpointer data) {
  (void)condition, (void)data;
  static guchar buf[CHUNK];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = read(fd, buf + got, sizeof buf - got);
    if (n > 0) {
      got += (size_t)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // The shell has gone (EIO once the last holder of its side closed it).
    if (got == 0) {
      watch = 0;
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }
    break;
  }
  if (got == 0) return G_SOURCE_CONTINUE;
  gchar* text = g_base64_encode(buf, got);
  gchar* script = g_strconcat("feed('", text, "')", NULL);
  webkit_web_view_evaluate_javascript(view, script, -1, NULL, NULL, NULL, NULL, NULL);
  g_free(script);
  g_free(text);
  pending += (long)got;
  if (pending > high) {
    watch = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

static void write_all(const char* s, size_t len) {
  while (len) {
    ssize_t n = write(master, s, len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The shell's input is full: wait for room rather than drop keys.
      fd_set out;
      FD_ZERO(&out);
      FD_SET(master, &out);
      select(master + 1, NULL, &out, NULL, NULL);
      continue;
    }
    if (n < 0) return;
    s += n;
    len -= (size_t)n;
  }
}

static void on_keys(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
  (void)manager, (void)data;
  gchar* s = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  write_all(s, strlen(s));
  g_free(s);
}

static void on_parsed(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
  (void)manager, (void)data;
  pending -= jsc_value_to_int32(webkit_javascript_result_get_js_value(result));
  if (pending < low) start_reading();
}

int main(int argc, char** argv) {
  int shell = 3;
  if (argc > 5 && strcmp(argv[5], "--") == 0) {
    high = atol(argv[3]);
    low = atol(argv[4]);
    shell = 6;
  } else if (argc > 3 && strcmp(argv[3], "--") == 0) {
    shell = 4;
  }
  if (shell >= argc || high <= 0 || low <= 0 || low > high) {
    fprintf(stderr, "usage: webkit_pty_floor TITLE PAGE_URI [HIGH LOW] -- SHELL [ARG...]\n");
    return 2;
  }
  struct winsize size = {.ws_row = ROWS, .ws_col = COLS};
  const pid_t child = forkpty(&master, NULL, NULL, &size);
  if (child < 0) {
    perror("forkpty");
    return 1;
  }
  if (child == 0) {
    setenv("TERM", "xterm-256color", 1);
    execvp(argv[shell], argv + shell);
    perror(argv[shell]);
    _exit(127);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  const gboolean gpu = floor_choose_compositing();
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 450);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::keys", G_CALLBACK(on_keys), NULL);
  g_signal_connect(content, "script-message-received::parsed", G_CALLBACK(on_parsed), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "keys");
  webkit_user_content_manager_register_script_message_handler(content, "parsed");
  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  floor_draw_view(view, gpu);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, argv[2]);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gtk_main();
  return 0;
}
