#pragma once
// The user's settings: the whole content of settings.json. The back end reads
// two fields itself (shell_path for new local shells, window_bounds for the
// main window); the others are kept for the page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/json_text.h"
#include "json/value.h"
#include "json/writer.h"
#include "store/setting_records.h"
#include "store/terminal_theme.h"

namespace velnorix::store {

enum class UiThemeMode { FollowTerminal, Light, Dark };

struct Settings {
  std::uint8_t font_size = 15;
  std::string font_family;
  std::uint32_t scrollback = 10000;
  std::optional<std::string> shell_path;
  std::optional<WindowBounds> window_bounds;
  std::string log_save_path;
  std::string log_file_name_template;
  TerminalTheme theme;
  UiThemeMode ui_theme_mode = UiThemeMode::FollowTerminal;
  bool ctrl_c_copy = true;
  bool ctrl_v_paste = true;
  bool middle_click_paste = true;
  bool show_input_bar = true;
  std::vector<QuickButton> quick_buttons;
  std::optional<SerialHistoryItem> last_serial_config;
  std::vector<SerialHistoryItem> recent_serial_configs;
  std::vector<std::string> input_history;
  bool restore_tabs_on_startup = false;
  // Held for the page and written back as held (a JSON null reads as none).
  std::optional<json::Value> pane_layout;
  std::optional<json::Value> workspace_state;
  // Whether the main window was maximised when its bounds were last
  // recorded; `window_bounds` then stays the size it restores to. Last in
  // the record and not part of its array form, which reads as before.
  bool window_maximized = false;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// A new record of the built-in defaults on every call.
Settings default_settings();
std::string default_log_save_path();
std::string default_log_file_name_template();

// Reads a record from a JSON value (object or array form); the error text
// carries no position.
Result<Settings> settings_from_json(const json::Value& value);
Result<UiThemeMode> ui_theme_mode_from_json(const json::Value& value);

// The record with every field, in field order, in the writer's form: pretty
// for settings.json, compact for the get_settings reply.
void settings_to_json(const Settings& settings, json::Writer& out);
// The record as a JSON value (keys sorted), the base of the settings merge.
json::Value settings_to_json(const Settings& settings);
json::JsonText settings_to_compact_json(const Settings& settings);
std::string settings_to_pretty_json(const Settings& settings);

const char* ui_theme_mode_text(UiThemeMode mode);
json::Value ui_theme_mode_to_json(UiThemeMode mode);

}  // namespace velnorix::store
