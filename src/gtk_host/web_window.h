#pragma once
// One native window holding one web view of the built-in front end.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json_text.h"
#include "json/value.h"
#include "core/app_handle.h"
#include "core/command.h"
#include "gtk_host/outbox.h"
#include "gtk_host/page_keys.h"

namespace velnorix::gtk_host {

class ShellApp;

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  // Creates the window and its view and starts loading the page; the window
  // stays hidden until show().
  static Result<std::shared_ptr<WebWindow>> create(ShellApp& app, const WindowConfig& config);
  ~WebWindow() override;

  void show();
  WebKitWebView* view() const { return view_; }
  Outbox::ChannelId channel() const { return channel_; }
  bool alive() const { return window_ != nullptr; }
  // The view has committed a built-in page and still shows it.
  bool shows_app_page() const;

  // Hands one batch to the page; the page's answer acknowledges it.
  void send_batch(const Outbox::Batch& batch);

  // The window operations the page reaches as "plugin:window|<op>".
  Result<json::JsonText> window_op(std::string_view op, const json::Value& args);
  // "plugin:window|read_selection" {selection}: the text of the desktop's
  // "clipboard" or "primary" selection (what was last selected in any
  // program), or the empty text; answered once its owner has given it.
  void read_selection(const json::Value& args, Reply reply);

  // Window
  std::string label() const override { return label_; }
  bool can_position() const override;
  Result<Rect> outer_bounds() const override;
  Status set_size(std::uint32_t width, std::uint32_t height) override;
  Status set_position(std::int32_t x, std::int32_t y) override;
  void minimize() override;
  void maximize() override;
  void unmaximize() override;
  bool is_maximized() const override;
  bool is_fullscreen() const override { return fullscreen_; }
  void close() override;
  void on_event(std::function<void(WindowEvent)> listener) override;

 private:
  WebWindow(ShellApp& app, std::string label);
  void notify(WindowEvent event);
  void send_to_page(std::string_view event, std::string payload_json);
  // Counts a batch's output; after a large burst, asks the web process to
  // collect its garbage once the output has paused.
  void note_output(const Outbox::Batch& batch);
  static gboolean on_quiet_check(gpointer self);
  Status start_dragging();
  Status start_resize_dragging(const json::Value& args);
  int scale() const;

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_page_keys_idle(gpointer self);
  void hand_over_page_keys();
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static gboolean on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer);

  ShellApp& app_;
  const std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  Outbox::ChannelId channel_ = 0;
  std::string page_uri_;
  std::string committed_uri_;
  std::vector<std::function<void(WindowEvent)>> listeners_;
  std::optional<GdkRectangle> last_configure_;
  bool fullscreen_ = false;
  // Whether the X server has the window mapped, as its map and unmap events
  // tell; GTK's own mapped flag stays set when another program (or a window
  // manager that goes away) unmaps it.
  bool on_screen_ = false;
  std::size_t output_since_collect_ = 0;
  gint64 last_batch_us_ = 0;
  guint collect_timer_ = 0;
  bool frameless_ = false;
  // Shift+PageUp/PageDown taken before the view while the page asks for
  // them (page_keys.h); handed over once the main loop is idle.
  PageKeys page_keys_;
  guint page_keys_idle_ = 0;
  // The latest primary-button press in the view: a window drag started by
  // the page continues that press.
  struct Press {
    guint button;
    gdouble x_root;
    gdouble y_root;
    guint32 time;
  };
  std::optional<Press> last_press_;
  // The press to continue, used up by the drag it starts.
  std::optional<Press> take_press();
};

}  // namespace velnorix::gtk_host
