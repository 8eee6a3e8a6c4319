#pragma once
// The GTK host of the application: the AppHandle the back end talks to, the
// web context all views share and the table of open windows. Main-thread
// only unless a member says otherwise.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "gtk_host/application.h"
#include "gtk_host/hidden_caret.h"
#include "gtk_host/outbox.h"

namespace velnorix::gtk_host {

class WebWindow;

struct ShellOptions {
  AppConfig config;
  std::vector<Plugin> plugins;
  std::function<void(AppHandle&)> setup;
  std::function<void(AppHandle&, std::string_view)> menu_handler;
  std::function<bool(AppHandle&, Invocation)> invoke_handler;
  std::function<void(AppHandle&, std::string_view window)> page_gone;
  bool allow_automation = false;
};

class ShellApp final : public AppHandle {
 public:
  explicit ShellApp(ShellOptions options);

  // Builds the web context and the configured windows, then runs the loop.
  Result<int, RunError> run();

  // AppHandle. Any thread: deliver, run_on_main*, exit, the output brake.
  void wait_for_output_room() override;
  bool output_backlogged() const override { return outbox_.backlogged(); }
  void when_output_room(std::function<void()> wake) override { outbox_.when_room(std::move(wake)); }
  void run_on_main(std::function<void()> fn) override;
  void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Result<std::vector<Rect>> monitor_work_areas() override;
  Status open_window(const WindowConfig& config) override;
  void exit(int code) override;
  Runtime& runtime() override { return *runtime_; }

  // For the windows.
  Outbox& outbox() { return outbox_; }
  HiddenCaret& hidden_caret() { return hidden_caret_; }
  const ShellOptions& options() const { return options_; }
  WebKitWebContext* context() const { return context_; }
  void handle_page_message(WebWindow& window, std::string_view text);
  void open_external(std::string_view uri);
  void window_destroyed(WebWindow& window);
  // What the window's page had is gone with it (see Builder::on_page_gone).
  void page_gone(const WebWindow& window);

 protected:
  Status deliver(std::string_view event, std::string payload_json) override;
  Status deliver_output(std::string_view id, std::string_view text) override;

 private:
  Result<std::shared_ptr<WebWindow>> create_window(const WindowConfig& config);
  void invoke(WebWindow& window, std::uint64_t id, std::string cmd, json::Value args);
  Result<json::JsonText> call_plugin(WebWindow& window, std::string_view plugin, std::string_view op,
                                     const std::string& cmd, const json::Value& args);
  void flush();
  void quit(int code);
  void prepare_context();
  static void on_initialize_web_extensions(WebKitWebContext* context, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  ShellOptions options_;
  Outbox outbox_;
  HiddenCaret hidden_caret_;
  std::unique_ptr<Runtime> runtime_;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::shared_ptr<WebWindow>> windows_;
  GMainLoop* loop_ = nullptr;
  bool quitting_ = false;
  int exit_code_ = 0;
  bool automation_took_first_view_ = false;
};

}  // namespace velnorix::gtk_host
