#pragma once
// settings.json: loaded anew on every call, rewritten whole.
#include "base/result.h"
#include "main/app_handle.h"
#include "store/settings.h"

namespace velnorix::store {

// The stored settings merged over the defaults; the defaults when there is no file.
Result<Settings> get_settings(AppHandle& app);
// Rewrites settings.json with `settings`, as the native window code does.
Status save_settings(AppHandle& app, const Settings& settings);

}  // namespace velnorix::store
