#pragma once
// The two plug-ins the program registers: the operating-system type and the
// link opener.
#include "gtk_host/application.h"

namespace velnorix::gtk_host {

// "plugin:os|os_type" answers "linux".
Plugin os_info_plugin();

// "plugin:opener|open_url" {url}, and every link the page opens in a new
// window: http, https, mailto and tel go to the desktop's default handler;
// anything else is refused.
Plugin opener_plugin();

// Hands one address to the desktop's default handler, without a shell.
Status open_link(std::string_view uri);

}  // namespace velnorix::gtk_host
