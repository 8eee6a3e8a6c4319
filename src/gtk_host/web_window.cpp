#include "gtk_host/web_window.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/startup_trace.h"
#include "core/command.h"
#include "gtk_host/acceleration.h"
#include "gtk_host/automation_frames.h"
#include "gtk_host/origin.h"
#include "gtk_host/page_message.h"
#include "gtk_host/shell_app.h"

namespace velnorix::gtk_host {
namespace {

// The page's bridge defines window.__velnorix.receive(batch, out) and
// returns when it has handed every entry to its listeners, or returns a
// promise when a listener (a terminal still busy with earlier output) holds
// the batch; that return, or the promise settling, is the acknowledgement
// that lets another batch leave. `out` holds the batch's output texts under
// the keys "0", "1", ...
constexpr const char* kReceive = "return window.__velnorix.receive(batch, out);";

// GVariant strings must be UTF-8; a bad byte becomes U+FFFD rather than the
// whole batch failing.
GVariant* utf8_variant(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return g_variant_new_string(text.c_str());
  return g_variant_new_take_string(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

// A session's output may hold NUL (U+0000), which a GVariant string cannot:
// such a text goes as a dictionary of its parts between the NULs, keyed
// "0", "1", ..., and the page joins them with U+0000 again.
GVariant* output_variant(const std::string& text) {
  std::size_t nul = text.find('\0');
  if (nul == std::string::npos) return utf8_variant(text);
  GVariantDict parts;
  g_variant_dict_init(&parts, nullptr);
  std::size_t start = 0;
  for (std::size_t k = 0;; ++k) {
    const std::size_t end = nul == std::string::npos ? text.size() : nul;
    g_variant_dict_insert_value(&parts, std::to_string(k).c_str(), utf8_variant(text.substr(start, end - start)));
    if (nul == std::string::npos) break;
    start = nul + 1;
    nul = text.find('\0', start);
  }
  return g_variant_dict_end(&parts);
}

// After this much output the page holds enough dead texts to be worth a
// full collection once the output pauses for kQuietUs. Parsing leaves
// several times the output's size in dead objects (7 MB of scrollback
// written into ten tabs left 30 to 110 MB for a full collection to free), so
// a megabyte of output is already worth one.
constexpr std::size_t kCollectAfterBytes = 1u << 20;
constexpr gint64 kQuietUs = 1500 * G_TIME_SPAN_MILLISECOND;
constexpr guint kQuietCheckMs = 500;
// Understood by the web process extension (web_extension/collect_garbage.c).
constexpr const char* kCollectMessage = "velnorix-collect-garbage";

struct PendingBatch {
  std::weak_ptr<WebWindow> window;
  std::uint64_t seq;
  bool has_output;
};

// The `selection` argument of the selection operations: the desktop's
// clipboard (copy and paste keys) or its primary selection (select, then
// middle-click).
Result<GdkAtom> selection_atom(const json::Value& args, std::string_view op) {
  const json::Value* which = args.find("selection");
  if (which && which->is_string()) {
    if (which->as_string() == "clipboard") return GDK_SELECTION_CLIPBOARD;
    if (which->as_string() == "primary") return GDK_SELECTION_PRIMARY;
  }
  return error("invalid args `selection` for command `plugin:window|" + std::string(op) +
               "`: expected \"clipboard\" or \"primary\"");
}

// A boolean argument of a window operation.
Result<bool> bool_arg(const json::Value& args, std::string_view key, std::string_view op) {
  const json::Value* value = args.find(key);
  if (value && value->is_bool()) return value->as_bool();
  return error("invalid args `" + std::string(key) + "` for command `plugin:window|" + std::string(op) +
               "`: expected a boolean");
}

std::string size_json(int width, int height) {
  return "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
}

}  // namespace

WebWindow::WebWindow(ShellApp& app, std::string label) : app_(app), label_(std::move(label)) {}

WebWindow::~WebWindow() {
  if (collect_timer_) g_source_remove(collect_timer_);
  if (page_keys_idle_) g_source_remove(page_keys_idle_);
  if (content_) g_object_unref(content_);
}

Result<std::shared_ptr<WebWindow>> WebWindow::create(ShellApp& app, const WindowConfig& config) {
  std::shared_ptr<WebWindow> w(new WebWindow(app, config.label));

  w->content_ = webkit_user_content_manager_new();
  // Connected before the handler exists, so no message can slip past.
  g_signal_connect(w->content_, "script-message-received::velnorix", G_CALLBACK(on_script_message), w.get());
  if (!webkit_user_content_manager_register_script_message_handler(w->content_, "velnorix"))
    return error("cannot register the page's message handler for window " + config.label);
  if (app.options().allow_automation) keep_frames_coming(w->content_);
  startup_mark("content manager made");

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context(), "user-content-manager",
                                            w->content_, "is-controlled-by-automation",
                                            app.options().allow_automation ? TRUE : FALSE, nullptr));
  if (!view) return error("cannot create the web view for window " + config.label);
  w->view_ = WEBKIT_WEB_VIEW(view);
  startup_mark("view created");
  // The page's own first colour (its style sheet's --app-bg), so the view
  // shows no white before the page has painted.
  const GdkRGBA first_paint{0x11 / 255.0, 0x14 / 255.0, 0x18 / 255.0, 1.0};
  webkit_web_view_set_background_color(w->view_, &first_paint);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (auto policy = acceleration_policy()) webkit_settings_set_hardware_acceleration_policy(settings, *policy);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return error("cannot create window " + config.label);
  w->window_ = GTK_WINDOW(window);
  w->frameless_ = !config.decorations;
  gtk_window_set_title(w->window_, config.title.c_str());
  gtk_window_set_default_size(w->window_, std::max(1, config.width), std::max(1, config.height));
  gtk_window_set_decorated(w->window_, config.decorations ? TRUE : FALSE);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);

  WebWindow* self = w.get();
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), self);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), self);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), self);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), self);
  g_signal_connect(window, "unmap-event", G_CALLBACK(on_unmap_event), self);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), self);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), self);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), self);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), self);
  // Before the view's own handlers, which give the key to the web process.
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), self);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_key), self);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), self);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), self);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), self);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), self);

  w->channel_ = app.outbox().add_channel();
  w->page_uri_ = app_page_uri(config.page);
  startup_mark("window made");
  webkit_web_view_load_uri(w->view_, w->page_uri_.c_str());
  startup_mark("page load asked");
  return w;
}

void WebWindow::show() {
  if (window_) gtk_widget_show(GTK_WIDGET(window_));
}

bool WebWindow::shows_app_page() const {
  if (!view_ || !is_app_uri(committed_uri_)) return false;
  // During a navigation the view already reports the address it is going
  // to; the committed page must be ours and so must the one on its way.
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && is_app_uri(uri);
}

void WebWindow::send_batch(const Outbox::Batch& batch) {
  if (!shows_app_page()) {
    app_.outbox().reset_channel(channel_);
    return;
  }
  // The batch reaches the page as string arguments, never as script text.
  GVariantDict out;
  g_variant_dict_init(&out, nullptr);
  for (std::size_t k = 0; k < batch.outputs.size(); ++k)
    g_variant_dict_insert_value(&out, std::to_string(k).c_str(), output_variant(batch.outputs[k]));
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "batch", utf8_variant(batch.text));
  g_variant_dict_insert_value(&dict, "out", g_variant_dict_end(&out));
  // WebKit reads the arguments during the call and takes no reference of
  // its own, not even the floating one: unless it is dropped here, every
  // batch's text stays in this process for good.
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
  note_output(batch);
  const bool has_output = !batch.outputs.empty();
  if (has_output) startup_mark("first output to the page");
  auto* pending = new PendingBatch{weak_from_this(), batch.seq, has_output};
  webkit_web_view_call_async_javascript_function(
      view_, kReceive, -1, arguments, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<PendingBatch> p(static_cast<PendingBatch*>(data));
        GError* err = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
        if (value) g_object_unref(value);
        if (p->has_output) startup_mark("first output taken by the page");
        auto w = p->window.lock();
        if (err) {
          // A page that went away takes its batch with it; anything else is
          // a fault in the page worth a line.
          if (w && w->shows_app_page()) std::fprintf(stderr, "velnorix: the page failed a batch: %s\n", err->message);
          g_error_free(err);
        }
        if (w) w->app_.outbox().acknowledge(w->channel_, p->seq);
      },
      pending);
  g_variant_unref(arguments);
}

void WebWindow::note_output(const Outbox::Batch& batch) {
  for (const auto& text : batch.outputs) output_since_collect_ += text.size();
  last_batch_us_ = g_get_monotonic_time();
  if (output_since_collect_ >= kCollectAfterBytes && !collect_timer_)
    collect_timer_ = g_timeout_add(kQuietCheckMs, on_quiet_check, this);
}

gboolean WebWindow::on_quiet_check(gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (g_get_monotonic_time() - w->last_batch_us_ < kQuietUs) return G_SOURCE_CONTINUE;
  w->collect_timer_ = 0;
  w->output_since_collect_ = 0;
  // The texts of a burst outlive the young generation while they wait in the
  // page; JavaScriptCore collects the old one only when allocation asks, so
  // an idle page would keep a flood's garbage for good.
  if (w->shows_app_page())
    webkit_web_view_send_message_to_page(w->view_, webkit_user_message_new(kCollectMessage, nullptr), nullptr, nullptr,
                                         nullptr);
  return G_SOURCE_REMOVE;
}

void WebWindow::send_to_page(std::string_view event, std::string payload_json) {
  app_.outbox().send(channel_, event_entry(event, payload_json));
}

void WebWindow::notify(WindowEvent event) {
  // A listener may add listeners; those hear the next event.
  const std::size_t n = listeners_.size();
  for (std::size_t i = 0; i < n && i < listeners_.size(); ++i) {
    auto listener = listeners_[i];
    listener(event);
  }
}

void WebWindow::on_event(std::function<void(WindowEvent)> listener) { listeners_.push_back(std::move(listener)); }

int WebWindow::scale() const { return window_ ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1; }

bool WebWindow::can_position() const {
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) return false;
#endif
  return true;
}

Result<Rect> WebWindow::outer_bounds() const {
  if (!window_) return error("window " + label_ + " is closed");
  // Only a window on the screen has bounds: one not shown yet, hidden,
  // unmapped by another program, minimised, being destroyed or on a display
  // that is gone would report what GTK asks for, where it was put while off
  // the screen, or GDK's 0, 0, 1 x 1 stand-in.
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (!gw || !on_screen_ || !gtk_widget_get_mapped(widget) || gtk_widget_in_destruction(widget) ||
      gdk_window_is_destroyed(gw) || gdk_display_is_closed(gdk_window_get_display(gw)) ||
      (gdk_window_get_state(gw) & (GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED)) != 0)
    return error("window " + label_ + " is not on the screen");
  const int s = scale();
  GdkRectangle r;
  gdk_window_get_frame_extents(gw, &r);
  return Rect{r.x * s, r.y * s, static_cast<std::uint32_t>(r.width * s), static_cast<std::uint32_t>(r.height * s)};
}

Status WebWindow::set_size(std::uint32_t width, std::uint32_t height) {
  if (!window_) return error("window " + label_ + " is closed");
  if (width == 0 || height == 0) return error("window size must be at least 1 x 1");
  const int s = scale();
  // The size asked for is the outer one; GTK sizes the inside, so take the
  // frame off first.
  int frame_w = 0, frame_h = 0;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gw && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    frame_w = std::max(0, r.width - gdk_window_get_width(gw));
    frame_h = std::max(0, r.height - gdk_window_get_height(gw));
  }
  const int w = std::max(1, static_cast<int>(width) / s - frame_w);
  const int h = std::max(1, static_cast<int>(height) / s - frame_h);
  gtk_window_resize(window_, w, h);
  return ok_status();
}

Status WebWindow::set_position(std::int32_t x, std::int32_t y) {
  if (!window_) return error("window " + label_ + " is closed");
  if (!can_position()) return error("this desktop does not let programs place their windows");
  const int s = scale();
  gtk_window_move(window_, x / s, y / s);
  return ok_status();
}

void WebWindow::minimize() {
  if (window_) gtk_window_iconify(window_);
}

void WebWindow::maximize() {
  if (window_) gtk_window_maximize(window_);
}

void WebWindow::unmaximize() {
  if (window_) gtk_window_unmaximize(window_);
}

bool WebWindow::is_maximized() const {
  if (!window_) return false;
  // GDK's state is current inside the window-state handlers, where GTK's
  // own flag is only updated after them.
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gw) return (gdk_window_get_state(gw) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return gtk_window_is_maximized(window_);
}

void WebWindow::close() {
  // As if the user closed it: delete-event first, so close listeners run.
  if (window_) gtk_window_close(window_);
}

std::optional<WebWindow::Press> WebWindow::take_press() {
  if (last_press_) return std::exchange(last_press_, std::nullopt);
  // No press seen by GTK (a synthetic one): start from where the pointer is.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return Press{GDK_BUTTON_PRIMARY, static_cast<gdouble>(x), static_cast<gdouble>(y), GDK_CURRENT_TIME};
}

Status WebWindow::start_dragging() {
  auto press = take_press();
  if (!press) return error("no pointer to move the window with");
  gtk_window_begin_move_drag(window_, static_cast<gint>(press->button), static_cast<gint>(press->x_root),
                             static_cast<gint>(press->y_root), press->time);
  return ok_status();
}

Status WebWindow::start_resize_dragging(const json::Value& args) {
  static constexpr std::pair<std::string_view, GdkWindowEdge> kEdges[] = {
      {"north-west", GDK_WINDOW_EDGE_NORTH_WEST}, {"north", GDK_WINDOW_EDGE_NORTH},
      {"north-east", GDK_WINDOW_EDGE_NORTH_EAST}, {"west", GDK_WINDOW_EDGE_WEST},
      {"east", GDK_WINDOW_EDGE_EAST},             {"south-west", GDK_WINDOW_EDGE_SOUTH_WEST},
      {"south", GDK_WINDOW_EDGE_SOUTH},           {"south-east", GDK_WINDOW_EDGE_SOUTH_EAST},
  };
  const json::Value* edge = args.find("edge");
  const GdkWindowEdge* found = nullptr;
  if (edge && edge->is_string())
    for (const auto& [name, value] : kEdges)
      if (name == edge->as_string()) found = &value;
  if (!found)
    return error(
        "invalid args `edge` for command `plugin:window|start_resize_dragging`: expected one of north, south, east, "
        "west, north-east, north-west, south-east, south-west");
  auto press = take_press();
  if (!press) return error("no pointer to resize the window with");
  gtk_window_begin_resize_drag(window_, *found, static_cast<gint>(press->button), static_cast<gint>(press->x_root),
                               static_cast<gint>(press->y_root), press->time);
  return ok_status();
}

Result<json::JsonText> WebWindow::window_op(std::string_view op, const json::Value& args) {
  if (!window_) return error("window " + label_ + " is closed");
  using Answer = Result<json::JsonText>;
  using Op = Answer (*)(WebWindow&, const json::Value&);
  static constexpr auto boolean = [](bool b) { return json::JsonText{b ? "true" : "false"}; };
  static constexpr auto null_unless_failed = [](Status done) -> Answer {
    if (!done) return std::move(done).err();
    return json::json_null();
  };
  // The operations of the window plugin, by the name after "plugin:window|".
  static constexpr std::pair<std::string_view, Op> kOps[] = {
      {"start_dragging", [](WebWindow& w, const json::Value&) { return null_unless_failed(w.start_dragging()); }},
      {"start_resize_dragging",
       [](WebWindow& w, const json::Value& a) { return null_unless_failed(w.start_resize_dragging(a)); }},
      {"minimize", [](WebWindow& w, const json::Value&) -> Answer {
         w.minimize();
         return json::json_null();
       }},
      {"maximize", [](WebWindow& w, const json::Value&) -> Answer {
         w.maximize();
         return json::json_null();
       }},
      {"unmaximize", [](WebWindow& w, const json::Value&) -> Answer {
         w.unmaximize();
         return json::json_null();
       }},
      {"toggle_maximize", [](WebWindow& w, const json::Value&) -> Answer {
         w.is_maximized() ? w.unmaximize() : w.maximize();
         return json::json_null();
       }},
      {"is_maximized", [](WebWindow& w, const json::Value&) -> Answer { return boolean(w.is_maximized()); }},
      {"close", [](WebWindow& w, const json::Value&) -> Answer {
         w.close();
         return json::json_null();
       }},
      {"is_fullscreen", [](WebWindow& w, const json::Value&) -> Answer { return boolean(w.fullscreen_); }},
      {"set_fullscreen", [](WebWindow& w, const json::Value& a) -> Answer {
         auto on = bool_arg(a, "fullscreen", "set_fullscreen");
         if (!on) return std::move(on).err();
         *on ? gtk_window_fullscreen(w.window_) : gtk_window_unfullscreen(w.window_);
         return json::json_null();
       }},
      // The page's keyboard focus went onto a text field it keeps hidden
      // (the terminal's input field) or off it: its caret rests
      // (hidden_caret.h) and the page keys are taken for it (page_keys.h).
      {"set_hidden_field_focused", [](WebWindow& w, const json::Value& a) -> Answer {
         auto focused = bool_arg(a, "focused", "set_hidden_field_focused");
         if (!focused) return std::move(focused).err();
         w.app_.hidden_caret().set(&w, *focused);
         w.page_keys_.set_wanted(*focused);
         return json::json_null();
       }},
      // The caret blink cycle in force in this process, in milliseconds.
      {"caret_blink_time", [](WebWindow&, const json::Value&) -> Answer {
         gint ms = 0;
         g_object_get(gtk_settings_get_default(), "gtk-cursor-blink-time", &ms, nullptr);
         return json::JsonText{std::to_string(ms)};
       }},
      {"set_focus", [](WebWindow& w, const json::Value&) -> Answer {
         gtk_window_present(w.window_);
         return json::json_null();
       }},
      {"write_selection", [](WebWindow& w, const json::Value& a) -> Answer {
         auto which = selection_atom(a, "write_selection");
         if (!which) return std::move(which).err();
         const json::Value* text = a.find("text");
         if (!text || !text->is_string())
           return error("invalid args `text` for command `plugin:window|write_selection`: expected a string");
         const std::string& t = text->as_string();
         gtk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(w.window_), *which), t.data(),
                                static_cast<gint>(t.size()));
         return json::json_null();
       }},
  };
  for (const auto& [name, run] : kOps)
    if (name == op) return run(*this, args);
  return error(not_found_text("plugin:window|" + std::string(op)));
}

void WebWindow::read_selection(const json::Value& args, Reply reply) {
  if (!window_) {
    send_answer(reply, error("window " + label_ + " is closed"));
    return;
  }
  auto which = selection_atom(args, "read_selection");
  if (!which) {
    send_answer(reply, std::move(which).err());
    return;
  }
  // GTK asks the selection's owner, which may be another program, and
  // answers once it has replied (or given up).
  gtk_clipboard_request_text(
      gtk_widget_get_clipboard(GTK_WIDGET(window_), *which),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<Reply> r(static_cast<Reply*>(data));
        // No selection, or one that is not text: nothing to paste.
        send_answer(*r, json::json_string(text ? text : ""));
      },
      new Reply(std::move(reply)));
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebWindow*>(self)->notify(WindowEvent::CloseRequested);
  return FALSE;
}

void WebWindow::on_destroy(GtkWidget* widget, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  g_signal_handlers_disconnect_by_data(widget, w);
  if (w->view_) g_signal_handlers_disconnect_by_data(w->view_, w);
  if (w->content_) g_signal_handlers_disconnect_by_data(w->content_, w);
  if (w->collect_timer_) g_source_remove(w->collect_timer_);
  w->collect_timer_ = 0;
  if (w->page_keys_idle_) g_source_remove(w->page_keys_idle_);
  w->page_keys_idle_ = 0;
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->app_.hidden_caret().forget(w);
  w->notify(WindowEvent::Destroyed);
  w->app_.outbox().remove_channel(w->channel_);
  // May drop the last reference to `w`: nothing may follow.
  w->app_.window_destroyed(*w);
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  const GdkRectangle now{event->x, event->y, event->width, event->height};
  const auto before = w->last_configure_;
  w->last_configure_ = now;
  if (!before || before->x != now.x || before->y != now.y) w->notify(WindowEvent::Moved);
  if (!before || before->width != now.width || before->height != now.height) {
    w->notify(WindowEvent::Resized);
    const int s = w->scale();
    w->send_to_page("window-resized", size_json(now.width * s, now.height * s));
  }
  return FALSE;
}

gboolean WebWindow::on_map_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->on_screen_ = true;
  // The window manager places a window before it maps it: the bounds it
  // got while still off the screen count from now on.
  w->notify(WindowEvent::Moved);
  return FALSE;
}

gboolean WebWindow::on_unmap_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebWindow*>(self)->on_screen_ = false;
  return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))
    w->notify(WindowEvent::StateChanged);
  return FALSE;
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->notify(WindowEvent::Focused);
  w->send_to_page("window-focus", "null");
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->notify(WindowEvent::Blurred);
  w->send_to_page("window-blur", "null");
  return FALSE;
}

gboolean WebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY)
    static_cast<WebWindow*>(self)->last_press_ = Press{event->button, event->x_root, event->y_root, event->time};
  return FALSE;  // the page gets the press as usual
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second view ever opens from a page: such links belong to the
    // desktop's own programs.
    webkit_policy_decision_ignore(decision);
    w->app_.open_external(target);
    return TRUE;
  }
  // The page holds the tabs: loading it again would drop them. No key,
  // script or menu reloads it; only a restart after its web process ended
  // loads it afresh.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD && w->shows_app_page()) {
    webkit_policy_decision_ignore(decision);
    std::fprintf(stderr, "velnorix: refused to reload the page in window %s\n", w->label_.c_str());
    return TRUE;
  }
  if (is_allowed_navigation(target) || (w->app_.options().allow_automation && is_loopback_test_page(target))) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
    std::fprintf(stderr, "velnorix: refused to leave the built-in pages in window %s\n", w->label_.c_str());
  }
  return TRUE;
}

gboolean WebWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  constexpr guint kOtherModifiers = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;
  PageKeys::Event e;
  e.press = event->type == GDK_KEY_PRESS;
  e.key = event->keyval == GDK_KEY_Page_Up     ? PageKeys::Key::PageUp
          : event->keyval == GDK_KEY_Page_Down ? PageKeys::Key::PageDown
                                               : PageKeys::Key::Other;
  e.shift_alone = (event->state & GDK_SHIFT_MASK) && !(event->state & kOtherModifiers);
  e.keycode = event->hardware_keycode;
  if (w->page_keys_.take(e)) {
    if (w->page_keys_.full()) w->hand_over_page_keys();
    else if (!w->page_keys_idle_ && w->page_keys_.has_presses())
      w->page_keys_idle_ = g_idle_add(on_page_keys_idle, w);
    return TRUE;
  }
  // Any other key goes after the presses before it.
  if (e.press && w->page_keys_.has_presses()) w->hand_over_page_keys();
  return FALSE;
}

gboolean WebWindow::on_page_keys_idle(gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->page_keys_idle_ = 0;
  w->hand_over_page_keys();
  return G_SOURCE_REMOVE;
}

void WebWindow::hand_over_page_keys() {
  if (page_keys_idle_) g_source_remove(page_keys_idle_);
  page_keys_idle_ = 0;
  if (page_keys_.has_presses()) send_to_page("page-keys", page_keys_.drain_json());
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    // The old page and whatever it had in flight are going; what is queued
    // waits for the new page's ready.
    w->committed_uri_.clear();
    w->app_.outbox().reset_channel(w->channel_);
    w->app_.hidden_caret().forget(w);
    w->app_.page_gone(*w);
    // The new page asks for the page keys itself once its terminal has the
    // keyboard; presses the old one never got are gone with it.
    w->page_keys_ = PageKeys{};
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    startup_mark("page committed");
    const char* uri = webkit_web_view_get_uri(view);
    w->committed_uri_ = uri ? uri : "";
  } else if (event == WEBKIT_LOAD_FINISHED) {
    startup_mark("page loaded");
  }
}

gboolean WebWindow::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  std::fprintf(stderr, "velnorix: the web process of window %s ended (%d); reloading the page\n", w->label_.c_str(),
               static_cast<int>(reason));
  w->committed_uri_.clear();
  w->app_.outbox().reset_channel(w->channel_);
  w->app_.hidden_caret().forget(w);
  w->app_.page_gone(*w);
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_load_uri(view, w->page_uri_.c_str());
  return TRUE;
}

void WebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // Every page the view shows can post here; only the built-in ones count.
  if (!w->shows_app_page()) {
    std::fprintf(stderr, "velnorix: refused a message from a page outside %s in window %s\n",
                 std::string(kAppOrigin).c_str(), w->label_.c_str());
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) {
    std::fprintf(stderr, "velnorix: ignored a page message that is not text\n");
    return;
  }
  gchar* text = jsc_value_to_string(value);
  w->app_.handle_page_message(*w, text ? text : "");
  g_free(text);
}

gboolean WebWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
  // The built-in page may read the clipboard (a paste into one of its
  // fields); nothing else is granted, to it or to any other page.
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && static_cast<WebWindow*>(self)->shows_app_page())
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

gboolean WebWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // The page draws every menu it has; the view's own (Back, Reload, Cut,
  // Insert Emoji, ...) never opens.
  return TRUE;
}

gboolean WebWindow::on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer) {
  // A native tooltip is a window of its own above the page: it covers the
  // page's menus and outlives the element it belongs to. The page draws its
  // tooltips itself, so the view's class handler must not run.
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

}  // namespace velnorix::gtk_host
