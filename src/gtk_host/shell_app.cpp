/*
 * Hosts the pages in GTK windows and carries messages between them and the back end. ShellApp::run
 * starts GTK, the runtime and the shared web context, creates the windows and turns the main loop
 * until quit. A page's message passes through handle_page_message to invoke, which picks a window
 * operation, a plugin or the program's handler. Answers and events go into the outbox, from other
 * threads too, and flush hands them to the windows on the main loop. The window table and the quit
 * state have no lock, so other threads reach them through run_on_main.
 */
#include "gtk_host/shell_app.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <thread>

#include "base/startup_trace.h"
#include "json/json_text.h"
#include "core/command.h"
#include "platform/data_directory.h"
#include "gtk_host/origin.h"
#include "gtk_host/page_message.h"
#include "gtk_host/page_reply.h"
#include "gtk_host/web_window.h"

namespace velnorix::gtk_host {
namespace {

using Closure = std::function<void()>;

// Runs a heap closure once. G_SOURCE_REMOVE ends the source, and GLib then calls delete_closure;
// the same call frees a closure whose source is destroyed before it ran.
gboolean run_closure(gpointer data) {
  (*static_cast<Closure*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_closure(gpointer data) { delete static_cast<Closure*>(data); }

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view type,
             std::string body) {
  // The bytes borrow this string's buffer instead of copying it, and their free function deletes
  // the string with the last reference. WebKit may therefore go on reading the body after this
  // function has returned.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string content_type(type);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // These headers replace every header of the response, Content-Type too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only this function's own references; the request and the stream keep what they
  // still need.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  const AssetTable assets = static_cast<ShellApp*>(self)->options().config.assets;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The path is looked up only when the whole address belongs to the app; a missing path is looked
  // up as empty text. Anything else ends as a 404.
  const Asset* asset = (uri && is_app_uri(uri)) ? find_asset(assets, path ? path : "") : nullptr;
  if (!asset) {
    respond(request, 404, "Not Found", "text/plain; charset=utf-8", "Not Found\n");
    return;
  }
  // The body is unpacked anew for each request, and a failure is answered with a 500 that carries
  // the error text.
  auto body = decompress(*asset);
  if (!body) {
    respond(request, 500, "Internal Server Error", "text/plain; charset=utf-8", body.err().text + "\n");
    return;
  }
  startup_mark("served", asset->path);
  respond(request, 200, "OK", content_type_for(asset->path), std::move(body).value());
}

// Test builds only: emits `count` events from a thread of its own, through
// the same brake as session output, so a test can watch order and flow.
Plugin test_plugin() {
  Plugin p;
  p.name = "test";
  p.ops.emplace("emit_burst", [](PluginCall& call) -> Result<json::JsonText> {
    const json::Value* count = call.args.find("count");
    if (!count || !count->is_uint() || count->as_uint() > 10'000'000)
      return error("invalid args `count` for command `plugin:test|emit_burst`: expected an integer up to 10000000");
    // The thread copies the count, because `call` is gone once the operation returns. The
    // operation answers null at once, so the page has its reply while the burst is still running.
    std::thread([&app = call.app, n = count->as_uint()] {
      for (std::uint64_t seq = 0; seq < n; ++seq) {
        app.wait_for_output_room();
        (void)app.emit("test-burst", "{\"seq\":" + std::to_string(seq) + "}");
      }
    }).detach();
    return json::json_null();
  });
  // Opens a window the way the program's own code does, so a test can check
  // what a second window gets.
  p.ops.emplace("open_window", [](PluginCall& call) -> Result<json::JsonText> {
    const json::Value* label = call.args.find("label");
    const json::Value* page = call.args.find("page");
    if (!label || !label->is_string() || !page || !page->is_string())
      return error("invalid args for command `plugin:test|open_window`: expected label and page strings");
    WindowConfig config;
    config.label = label->as_string();
    config.page = page->as_string();
    auto opened = call.app.open_window(config);
    if (!opened) return std::move(opened).err();
    return json::json_null();
  });
  return p;
}

void set_version(WebKitApplicationInfo* info, const std::string& version) {
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that sscanf cannot read keep their 0: "1.4" becomes 1.4.0, and text that does not start
  // with a number becomes 0.0.0.
  std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
}

}  // namespace

ShellApp::ShellApp(ShellOptions options)
    : options_(std::move(options)), outbox_([this] {
        // The outbox's callback sends nothing itself. It queues flush on the default main context,
        // which any thread may do, so the web views are touched only from the main loop.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer self) {
              static_cast<ShellApp*>(self)->flush();
              return G_SOURCE_REMOVE;
            },
            this, nullptr);
      }) {
  // Added after the caller's plugins, and call_plugin takes the first match, so a caller's own
  // plugin named "test" would win.
  if (options_.allow_automation) options_.plugins.push_back(test_plugin());
}

Result<int, RunError> ShellApp::run() {
  const AppConfig& config = options_.config;
  if (config.windows.empty()) return RunError{RunError::Stage::Build, "no window is configured"};
  // Each label is compared with those before it: for main, log, main the search stops at i = 2, j
  // = 0. Labels must differ because page_gone and the invocations name a window by its label
  // alone.
  for (std::size_t i = 0; i < config.windows.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (config.windows[i].label == config.windows[j].label)
        return RunError{RunError::Stage::Build, "two windows are labelled " + config.windows[i].label};

  // Set before GTK is initialised, because GTK derives the default window class from the program
  // name.
  if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());
  if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());
  // No argv: the program's arguments are its own, not GTK's (--display,
  // --help and the like must not change what it does).
  if (!gtk_init_check(nullptr, nullptr))
    return RunError{RunError::Stage::Build, "cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)"};
  startup_mark("gtk initialised");

  // runtime() dereferences this pointer, so nothing may call it before this point.
  runtime_ = std::make_unique<Runtime>();
  startup_mark("runtime made");
  // Must come before the first create_window, which passes context_ to the new view and at once
  // loads an address of the scheme registered here.
  prepare_context();
  startup_mark("web context made");
  for (const WindowConfig& wc : config.windows) {
    auto made = create_window(wc);
    if (!made) return RunError{RunError::Stage::Setup, made.err().text};
  }

  startup_mark("windows created");
  // Queued rather than called, so that setup runs inside the loop with loop_ already set. The
  // configured windows exist by then, and they are shown once setup has returned.
  run_on_main([this] {
    if (options_.setup) options_.setup(*this);
    for (auto& w : windows_) w->show();
    startup_mark("windows shown");
  });
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);

  // Readers waiting for the page would wait forever now.
  outbox_.close();
  // Destroying a widget leads through on_destroy to window_destroyed, which erases the entry from
  // windows_, so the loop walks a copy. The copy also keeps each window object alive until its
  // handlers are done. quitting_ is already set here, so neither a second quit nor page_gone
  // follows.
  for (auto w : std::vector<std::shared_ptr<WebWindow>>(windows_))
    if (w->alive()) gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(w->view())));
  runtime_->io().stop();
  return exit_code_;
}

void ShellApp::prepare_context() {
  // Stays null when there is no data folder or it cannot be created; both cases print their reason
  // and then share the in-memory fallback below.
  WebKitWebsiteDataManager* manager = nullptr;
  auto dir = data_directory();
  if (dir) {
    // Local storage and IndexedDB of the pages live here; without a base
    // folder they would be lost at exit.
    const auto web = *dir / "webview";
    auto made = platform::ensure_directory(web);
    if (made) {
      const auto cache = web / "cache";
      manager = webkit_website_data_manager_new("base-data-directory", web.c_str(), "base-cache-directory",
                                                cache.c_str(), nullptr);
    } else {
      std::fprintf(stderr, "velnorix: cannot create %s: %s\n", web.c_str(), made.err().text.c_str());
    }
  } else {
    std::fprintf(stderr, "velnorix: no data folder: %s\n", dir.err().text.c_str());
  }
  if (!manager) {
    std::fprintf(stderr, "velnorix: page storage will not outlive this run\n");
    manager = webkit_website_data_manager_new_ephemeral();
  }
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager.
  g_object_unref(manager);
  // One local page per window: no back-forward or page cache to keep.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, std::string(kAppScheme).c_str(), serve_asset, this, nullptr);
  // Before the first view, so the first web process loads the extension too.
  g_signal_connect(context_, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions), nullptr);
  if (options_.allow_automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

void ShellApp::on_initialize_web_extensions(WebKitWebContext* context, gpointer) {
  // Asked just before the first web process is spawned.
  startup_mark("web process spawning");
  // The extension is built beside the program, wherever the program runs from.
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) {
    std::fprintf(stderr, "velnorix: cannot find the program's own folder: the page's memory is not collected on idle\n");
    return;
  }
  // A program at /opt/app/shell gets /opt/app/web-extensions, whatever the working directory is.
  gchar* folder = g_path_get_dirname(exe);
  gchar* extensions = g_build_filename(folder, "web-extensions", nullptr);
  webkit_web_context_set_web_extensions_directory(context, extensions);
  g_free(extensions);
  g_free(folder);
  g_free(exe);
}

void ShellApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* app = static_cast<ShellApp*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->options_.config.product_name.c_str());
  set_version(info, app->options_.config.version);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Connected for each session, since it is the session that asks for new views.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* ShellApp::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  auto* app = static_cast<ShellApp*>(self);
  // The session's first browsing context is the window the program opened;
  // later ones get windows of their own.
  if (!app->automation_took_first_view_ && !app->windows_.empty() && app->windows_.front()->alive()) {
    // Never reset, so a later session gets a new window even while the first one is still open.
    app->automation_took_first_view_ = true;
    return app->windows_.front()->view();
  }
  // Static, so the numbers run on across sessions: automation-1, automation-2 and so on, and a
  // label is not used again after its window closes.
  static int counter = 0;
  WindowConfig config;
  config.label = "automation-" + std::to_string(++counter);
  auto made = app->create_window(config);
  if (!made) return nullptr;
  (*made)->show();
  return (*made)->view();
}

// A window that was made enters windows_, where flush finds it by channel and window_destroyed
// takes it out again. It is not shown yet: that is left to the caller.
Result<std::shared_ptr<WebWindow>> ShellApp::create_window(const WindowConfig& config) {
  auto made = WebWindow::create(*this, config);
  if (made) windows_.push_back(*made);
  return made;
}

Status ShellApp::deliver(std::string_view event, std::string payload_json) {
  // Only queues the entry, so success means accepted, not received by a page.
  outbox_.broadcast(event_entry(event, payload_json));
  return ok_status();
}

Status ShellApp::deliver_output(std::string_view id, std::string_view text) {
  startup_mark("first output");
  // The text is passed on as it is, not as JSON; send_batch later hands it to the page as a string
  // beside the batch.
  outbox_.broadcast_output(id, text);
  return ok_status();
}

void ShellApp::flush() {
  for (auto& batch : outbox_.take_batches()) {
    WebWindow* target = nullptr;
    for (auto& w : windows_)
      if (w->channel() == batch.channel) target = w.get();
    // A window may close between the queueing of its batch and this call. No page will acknowledge
    // that batch, so it is done here, or the outbox would go on counting it as under way.
    if (target) target->send_batch(batch);
    else outbox_.acknowledge(batch.channel, batch.seq);
  }
}

void ShellApp::handle_page_message(WebWindow& window, std::string_view text) {
  auto msg = parse_page_message(text);
  if (!msg) {
    // {"id":7} without a command is answered with an error under 7, so the page's promise settles.
    // {"cmd":"x"} has no id to answer to and only leaves a line on stderr.
    const BadMessage& bad = msg.err();
    if (bad.id) outbox_.send(window.channel(), reply_entry(*bad.id, false, json::json_string(bad.text).text));
    else std::fprintf(stderr, "velnorix: ignored a page message: %s\n", bad.text.c_str());
    return;
  }
  if (msg->kind == PageMessage::Kind::Ready) {
    // A page says it is ready once, before it starts anything: a second
    // ready is a page that started over, and what the first one ran is
    // shown by nobody.
    startup_mark("page ready");
    // Comes before set_ready, so the old page's work is ended before anything is sent to the new
    // one. It also runs for a first ready, so the page_gone handler must accept a window that has
    // nothing to end.
    page_gone(window);
    outbox_.set_ready(window.channel());
    return;
  }
  invoke(window, msg->id, std::move(msg->cmd), std::move(msg->args));
}

void ShellApp::invoke(WebWindow& window, std::uint64_t id, std::string cmd, json::Value args) {
  startup_mark("page invoked", cmd);
  // Made before any branch, so that each path below has something to answer with. It gets a copy
  // of `cmd`, which is still needed for routing.
  Reply reply = make_page_reply(outbox_, window.channel(), id, cmd);
  if (cmd.starts_with("plugin:")) {
    auto parts = split_plugin_command(cmd);
    // The selection's owner may be another program: its answer comes later.
    if (parts && parts->plugin == "window" && parts->op == "read_selection") {
      window.read_selection(args, std::move(reply));
      return;
    }
    // Stands as the answer when the command does not split, as with "plugin:os", which has no bar.
    Answer answer = error(not_found_text(cmd));
    if (parts) answer = call_plugin(window, parts->plugin, parts->op, cmd, args);
    send_answer(reply, std::move(answer));
    return;
  }
  if (!options_.invoke_handler) {
    send_answer(reply, error(not_found_text(cmd)));
    return;
  }
  // The handler takes the invocation, reply included; keep a copy for the
  // not-found answer, which is ours to give.
  Reply not_found = reply;
  // `cmd` is moved into the invocation, so its name is kept for the error text. If the handler
  // returns false after it has already answered, the not-found answer is the second one and is
  // dropped.
  std::string name = cmd;
  if (!options_.invoke_handler(*this, Invocation{std::move(cmd), std::move(args), std::move(reply), window.label()}))
    send_answer(not_found, error(not_found_text(name)));
}

Result<json::JsonText> ShellApp::call_plugin(WebWindow& window, std::string_view plugin, std::string_view op,
                                             const std::string& cmd, const json::Value& args) {
  // Tested first, so a registered plugin named "window" is never reached.
  if (plugin == "window") return window.window_op(op, args);
  for (const Plugin& p : options_.plugins) {
    if (p.name != plugin) continue;
    auto it = p.ops.find(op);
    // The first plugin of that name decides: one that lacks the operation ends the search, even if
    // a later plugin has the same name.
    if (it == p.ops.end()) break;
    PluginCall call{*this, window, args};
    return it->second(call);
  }
  return error(not_found_text(cmd));
}

// The address is passed on unchecked; refusing one is up to the plugin's open_link. Only the first
// plugin that has such a hook is asked.
void ShellApp::open_external(std::string_view uri) {
  for (const Plugin& p : options_.plugins) {
    if (p.open_link) {
      p.open_link(uri);
      return;
    }
  }
  std::fprintf(stderr, "velnorix: no link opener; the link stays closed\n");
}

void ShellApp::window_destroyed(WebWindow& window) {
  // Erasing the entry may drop the last reference to the window, so this one keeps it alive until
  // page_gone has read its label.
  std::shared_ptr<WebWindow> gone;
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == &window) {
      gone = std::move(*it);
      windows_.erase(it);
      break;
    }
  }
  if (windows_.empty() && !quitting_) quit(0);
  // A window closed while others stay takes its page's sessions with it;
  // the last window's end with the program.
  else if (gone && !quitting_) page_gone(*gone);
}

// Can come several times for one window: on a load start, a ready message, the end of the web
// process and a close. It is silent once the program is quitting.
void ShellApp::page_gone(const WebWindow& window) {
  if (options_.page_gone && !quitting_) options_.page_gone(*this, window.label());
}

void ShellApp::quit(int code) {
  // The first call decides the code: after exit(3), the closing of the last window does not turn
  // it into 0.
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = code;
  if (loop_) g_main_loop_quit(loop_);
}

void ShellApp::wait_for_output_room() {
  // Only the main loop drains the queue: waiting on it would never end.
  if (g_main_context_is_owner(g_main_context_default())) return;
  outbox_.wait_for_room();
}

void ShellApp::run_on_main(std::function<void()> fn) {
  // Always queued, even when called on the main thread, so `fn` never runs inside this call.
  // Whatever it captures must still be alive when the loop gets to it.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new Closure(std::move(fn)), delete_closure);
}

void ShellApp::run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  // A negative delay counts as 0. Cast directly, -5 would become 4294967291 ms, a wait of over 49
  // days.
  const auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, delay.count()));
  g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_closure, new Closure(std::move(fn)), delete_closure);
}

void ShellApp::exit(int code) {
  // quit changes plain members that the main thread reads, so the call is moved there; run returns
  // the code once the loop has ended.
  run_on_main([this, code] { quit(code); });
}

std::vector<std::shared_ptr<Window>> ShellApp::windows() {
  std::vector<std::shared_ptr<Window>> out;
  // The list shares ownership, so a window that closes while a caller holds it stays a valid
  // object.
  for (auto& w : windows_)
    if (w->alive()) out.push_back(w);
  return out;
}

Result<std::vector<Rect>> ShellApp::monitor_work_areas() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return error("no display");
  std::vector<Rect> out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    // GDK reports logical units. At scale 2 a work area of 1920 x 1053 at 0, 27 becomes 3840 x
    // 2106 at 0, 54, the same device pixels that WebWindow::outer_bounds returns, so the two can
    // be compared.
    const int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
    out.push_back(Rect{r.x * s, r.y * s, static_cast<std::uint32_t>(r.width * s),
                       static_cast<std::uint32_t>(r.height * s)});
  }
  return out;
}

Status ShellApp::open_window(const WindowConfig& config) {
  // Checked here because create_window does not look for duplicates, and before anything is made,
  // so a refusal leaves nothing to undo.
  for (auto& w : windows_)
    if (w->label() == config.label) return error("a window labelled " + config.label + " is already open");
  auto made = create_window(config);
  if (!made) return std::move(made).err();
  (*made)->show();
  return ok_status();
}

}  // namespace velnorix::gtk_host
