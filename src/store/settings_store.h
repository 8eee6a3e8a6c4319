#pragma once
// settings.json: loaded anew on every call, rewritten whole.
#include <filesystem>

#include "base/result.h"
#include "json/value.h"
#include "core/app_handle.h"
#include "store/settings.h"

namespace velnorix::store {

// The stored settings merged over the defaults; the defaults when there is no file.
Result<Settings> get_settings(AppHandle& app);
// Rewrites settings.json with `settings`, as the native window code does.
Status save_settings(AppHandle& app, const Settings& settings);

Result<std::filesystem::path> settings_file_path(AppHandle& app);

// Lays `overlay` over `base`: objects merge key by key, at every depth; any
// other overlay value (arrays and null included) replaces the base whole.
json::Value merge_json_value(json::Value base, json::Value overlay);

// Text of a file kept by the store: fails with "stream did not contain valid
// UTF-8" unless it is valid UTF-8.
Status check_utf8(std::string_view text);

}  // namespace velnorix::store
