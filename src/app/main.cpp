// Velnorix: start-up. Reads the start-up directory, creates the managed
// states, registers the hooks, the dispatcher and the plug-ins with the
// application shell, builds the configuration on a thread with an 8 MiB
// stack, then runs the window event loop until the last window closes.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/managed_states.h"
#include "app/session_owners.h"
#include "app/startup.h"
#include "base/startup_trace.h"
#include "core/events.h"
#include "platform/allocator.h"
#include "gtk_host/acceleration.h"
#include "gtk_host/application.h"
#include "gtk_host/plugins.h"
#include "local/early_shell.h"
#include "native_window/bounds.h"
#include "native_window/menu_events.h"

namespace {

constexpr int kStartupFailure = 101;
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

struct ConfigJob {
  velnorix::Result<velnorix::gtk_host::AppConfig> result = velnorix::error("not built");
};

velnorix::gtk_host::AppConfig build_config() {
  velnorix::gtk_host::AppConfig config;
  config.product_name = "Velnorix";
  config.version = std::string(velnorix::kVersion);
  config.identifier = "com.brindlex.velnorix";
  velnorix::WindowConfig main_window;
  main_window.label = "main";
  main_window.page = "index.html";
  main_window.title = "Velnorix";
  main_window.width = 1000;
  main_window.height = 800;
  main_window.decorations = false;  // the page draws its own title bar
  config.windows.push_back(main_window);
  config.assets = velnorix::gtk_host::builtin_assets();
  return config;
}

void* build_config_thread(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->result = build_config();
  } catch (const std::exception& e) {
    job->result = velnorix::error(e.what());
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velnorix;
  startup_mark("main");
  // Before anything starts a thread or GTK: it sets the process's environment.
  gtk_host::choose_compositing_before_start();
  platform::keep_freed_memory_for_reuse();
  const std::vector<std::string> arguments(argv, argv + argc);

  gtk_host::Builder builder;
  builder.setup([](AppHandle& app) {
    // The first tab's shell starts while the page boots.
    local::start_early_shell(app);
    native_window::setup_app(app);
  });
  builder.on_menu_event([](AppHandle& app, std::string_view id) { native_window::handle_menu_event(app, id); });
  register_managed_states(builder, read_startup_dir_argument(arguments));
  // Sessions belong to the page that started them: a page that goes away
  // (reload, crashed web process, closed window) has them closed.
  auto owners = std::make_shared<SessionOwners>();
  builder.invoke_handler([owners](AppHandle& app, Invocation invocation) {
    if (const CommandRow* row = find_command(invocation.name)) owners->note(invocation.window, *row, invocation.args);
    return dispatch_command(app, std::move(invocation));
  });
  builder.on_page_gone([owners](AppHandle& app, std::string_view window) {
    close_sessions(app, owners->release(window));
  });
  builder.plugin(gtk_host::os_info_plugin());
  builder.plugin(gtk_host::opener_plugin());
#ifdef VELNORIX_ALLOW_AUTOMATION
  builder.allow_automation(true);
#endif

  // The configuration is built apart from the main thread, on a stack of a
  // known size, and the main thread waits for it.
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  if (int err = pthread_create(&thread, &attr, build_config_thread, &job); err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(err), err);
    return kStartupFailure;
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "generated application context failed during creation: %s\n",
                 job.result.err().text.c_str());
    return kStartupFailure;
  }

  auto exit_code = builder.run(std::move(job.result).value());
  if (!exit_code) {
    const auto& failure = exit_code.err();
    if (failure.stage == gtk_host::RunError::Stage::Setup)
      std::fprintf(stderr, "Failed to setup app: %s\n", failure.text.c_str());
    else
      std::fprintf(stderr, "error while running velnorix application: %s\n", failure.text.c_str());
    return kStartupFailure;
  }
  return *exit_code;
}
