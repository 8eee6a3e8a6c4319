#pragma once
// The application shell: GTK 3 windows, each showing the built-in front end
// in a WebKitGTK view, and the bridge between those pages and the back end.
//
//   gtk_host::Builder builder;
//   builder.setup(setup_app)
//       .on_menu_event(handle_menu_event)
//       .manage(app_state)            // once per state type
//       .invoke_handler(dispatch_command)
//       .plugin(gtk_host::os_info_plugin())
//       .plugin(gtk_host::opener_plugin());
//   auto code = builder.run(std::move(config));
//
// run() owns the main thread until the last window closes or exit() is called.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/json_text.h"
#include "json/value.h"
#include "core/app_handle.h"
#include "core/command.h"
#include "gtk_host/assets.h"

namespace velnorix::gtk_host {

// One call of a plug-in operation, on the main thread.
struct PluginCall {
  AppHandle& app;
  Window& window;  // the window whose page made the call
  const json::Value& args;
};
using PluginOp = std::function<Result<json::JsonText>(PluginCall&)>;

// Operations the page reaches as "plugin:<name>|<op>". They are answered by
// the shell and never reach the invoke handler.
struct Plugin {
  std::string name;
  std::map<std::string, PluginOp, std::less<>> ops;
  // Set by a plug-in that opens links for the page: a link the page asks to
  // open in a new window goes here instead of into a view.
  std::function<void(std::string_view uri)> open_link;
};

struct AppConfig {
  std::string product_name;
  std::string version;     // "major.minor.micro"
  std::string identifier;  // program name for the desktop (WM class, D-Bus)
  std::vector<WindowConfig> windows;
  AssetTable assets;
};

// Why run() could not start. `Build`: the application could not be built
// (no display, a bad configuration); `Setup`: a configured window or its web
// view could not be created once the loop was about to start.
struct RunError {
  enum class Stage { Build, Setup };
  Stage stage;
  std::string text;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Runs once on the main thread after the configured windows exist and
  // before they are shown, so it can place them.
  Builder& setup(std::function<void(AppHandle&)> hook);
  // Native menu items; the shell builds no native menu, so nothing calls it
  // today.
  Builder& on_menu_event(std::function<void(AppHandle&, std::string_view)> handler);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    states_.manage<T>(std::move(state));
    return *this;
  }
  // Gets every invocation that is not a plug-in operation, on the main
  // thread; false means the name is unknown and the page is told so.
  Builder& invoke_handler(std::function<bool(AppHandle&, Invocation)> handler);
  // Called on the main thread when the page a window showed is gone: a new
  // page is loading in its place (a reload, a restart after its web process
  // ended), the page said again that it is ready, or the window closed while
  // others stay open. `window` is the window's label, as invocations carry it.
  Builder& on_page_gone(std::function<void(AppHandle&, std::string_view window)> hook);
  Builder& plugin(Plugin plugin);
  // Lets WebKitWebDriver drive the windows. Only test builds pass true.
  Builder& allow_automation(bool allow);

  // Builds the application and runs its event loop on the calling thread.
  // Returns the exit code: 0 once the last window has closed, or the code
  // given to AppHandle::exit(). Call once.
  Result<int, RunError> run(AppConfig config);

  struct Parts;

 private:
  ManagedStates states_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace velnorix::gtk_host
