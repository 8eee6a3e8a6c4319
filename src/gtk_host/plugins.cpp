/*
 * Builds plugins as tables from an operation name to a function that answers JSON or an error. The
 * opener's command and its link hook share open_link, which checks the address before GIO launches
 * a handler; the command returns a failure to the page, while the hook has nobody to answer and
 * prints it.
 */
#include "gtk_host/plugins.h"

#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "gtk_host/origin.h"
#include "platform/own_environment.h"

namespace velnorix::gtk_host {

Plugin os_info_plugin() {
  Plugin p;
  p.name = "os";
  p.ops.emplace("os_type", [](PluginCall&) -> Result<json::JsonText> { return json::json_string("linux"); });
  return p;
}

Status open_link(std::string_view uri) {
  if (!is_openable_link(uri)) return error("Refused to open the link: only http, https, mailto and tel links are opened");
  GError* err = nullptr;
  // A string_view need not end in NUL, and GIO wants a C string.
  const std::string text(uri);
  // The handler (a browser, a mail program) gets the user's environment, not
  // what this process set for its own libraries.
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& name : platform::own_library_variables()) g_app_launch_context_unsetenv(context, name.c_str());
  const bool launched = g_app_info_launch_default_for_uri(text.c_str(), context, &err);
  g_object_unref(context);
  if (!launched) {
    // The message is copied before g_clear_error frees it; a failure that set no error still gets
    // a reason.
    std::string why = err ? err->message : "no handler";
    g_clear_error(&err);
    return error("Failed to open the link: " + why);
  }
  return ok_status();
}

Plugin opener_plugin() {
  Plugin p;
  p.name = "opener";
  p.ops.emplace("open_url", [](PluginCall& call) -> Result<json::JsonText> {
    const json::Value* url = call.args.find("url");
    if (!url || !url->is_string())
      return error("invalid args `url` for command `plugin:opener|open_url`: expected a string");
    auto opened = open_link(url->as_string());
    if (!opened) return std::move(opened).err();
    return json::json_null();
  });
  p.open_link = [](std::string_view uri) {
    auto opened = open_link(uri);
    if (!opened) std::fprintf(stderr, "velnorix: %s\n", opened.err().text.c_str());
  };
  return p;
}

}  // namespace velnorix::gtk_host
