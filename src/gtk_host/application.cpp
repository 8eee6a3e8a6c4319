/*
 * Collects the application's hooks, plug-ins and settings in one options object, then hands it to
 * a ShellApp that runs the loop. Each hook setter replaces the value set before, while plugin()
 * appends.
 */
#include "gtk_host/application.h"

#include "gtk_host/shell_app.h"

namespace velnorix::gtk_host {

struct Builder::Parts {
  ShellOptions options;
  bool ran = false;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
// Defined here because destroying the unique_ptr needs the complete Parts, which the header only
// declares.
Builder::~Builder() = default;

Builder& Builder::setup(std::function<void(AppHandle&)> hook) {
  parts_->options.setup = std::move(hook);
  return *this;
}

Builder& Builder::on_menu_event(std::function<void(AppHandle&, std::string_view)> handler) {
  parts_->options.menu_handler = std::move(handler);
  return *this;
}

Builder& Builder::invoke_handler(std::function<bool(AppHandle&, Invocation)> handler) {
  parts_->options.invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::on_page_gone(std::function<void(AppHandle&, std::string_view)> hook) {
  parts_->options.page_gone = std::move(hook);
  return *this;
}

Builder& Builder::plugin(Plugin plugin) {
  parts_->options.plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::allow_automation(bool allow) {
  parts_->options.allow_automation = allow;
  return *this;
}

Result<int, RunError> Builder::run(AppConfig config) {
  if (parts_->ran) return RunError{RunError::Stage::Build, "the application has already run"};
  // Set before the options are moved out below, so a second call is refused rather than run with
  // emptied options.
  parts_->ran = true;
  parts_->options.config = std::move(config);
  // Never destroyed: session threads and tasks keep using the handle until
  // the process ends, after run() has returned.
  auto* app = new ShellApp(std::move(parts_->options));
  // The states must be in place before run(), which can call hooks that use them.
  app->states() = states_;
  return app->run();
}

}  // namespace velnorix::gtk_host
