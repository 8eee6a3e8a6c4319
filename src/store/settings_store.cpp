#include "store/settings_store.h"

#include "base/utf8_decoder.h"
#include "json/reader.h"
#include "platform/data_directory.h"

namespace velnorix::store {

Result<std::filesystem::path> settings_file_path(AppHandle& app) {
  auto dir = app.data_directory();
  if (!dir) return dir.err();
  return *dir / "settings.json";
}

Status check_utf8(std::string_view text) {
  // The decoder replaces what is invalid and holds back a cut-off tail, so
  // the text is valid exactly when it comes back unchanged and whole.
  std::string decoded;
  decoded.reserve(text.size());
  const std::size_t incomplete = append_valid_utf8(decoded, text);
  if (incomplete != 0 || decoded != text) return error("stream did not contain valid UTF-8");
  return ok_status();
}

json::Value merge_json_value(json::Value base, json::Value overlay) {
  if (!base.is_object() || !overlay.is_object()) return overlay;
  json::Object& into = base.as_object();
  for (auto& [key, value] : overlay.as_object()) {
    auto it = into.find(key);
    if (it == into.end()) {
      into.emplace(key, std::move(value));
    } else {
      it->second = merge_json_value(std::move(it->second), std::move(value));
    }
  }
  return base;
}

Result<Settings> get_settings(AppHandle& app) {
  auto path = settings_file_path(app);
  if (!path) return path.err();
  auto content = platform::read_file_if_exists(*path);
  if (!content) return content.err();
  // Only a missing file means "never saved"; anything else that fails was
  // answered above, so a later save cannot replace the user's settings
  // with defaults.
  if (!*content) return default_settings();
  if (auto utf8 = check_utf8(**content); !utf8) return utf8.err();
  auto parsed = json::parse(**content);
  if (!parsed) return parsed.err().to_error();
  json::Value merged = merge_json_value(settings_to_json(default_settings()), std::move(parsed).value());
  return settings_from_json(merged);
}

Status save_settings(AppHandle& app, const Settings& settings) {
  auto path = settings_file_path(app);
  if (!path) return path.err();
  return platform::replace_file_atomically(*path, settings_to_pretty_json(settings));
}

}  // namespace velnorix::store
