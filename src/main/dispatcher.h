#pragma once
#include <string_view>

#include "main/app_handle.h"
#include "main/command.h"

namespace velnorix {

// Routes an invocation to its command. Returns false, without answering, when
// the name is not one of ours; the host then answers not_found_text(name).
// Sync commands run on the calling thread (the main thread); async ones as
// tasks on the runtime.
bool dispatch_command(AppHandle& app, Invocation invocation);

std::string not_found_text(std::string_view name);

}  // namespace velnorix
