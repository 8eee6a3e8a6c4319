/*
 * Holds the built-in defaults of the settings and the field tables that tie each record's members
 * to their JSON keys. One table per record drives both directions: the read functions pass a JSON
 * value to it, and the write functions ask it for streamed text, a JSON value, or compact or
 * pretty text. The settings table nests the tables of the smaller records, so a change to one of
 * those also changes how the settings are read and written. The defaults matter on loading too,
 * since get_settings lays the stored file over default_settings() before the table reads the
 * result.
 */
#include "store/settings.h"

#include <array>
#include <string_view>

#include "store/tables.h"

namespace velnorix::store {
namespace {

// Order must match the enumerators of UiThemeMode, because the position here is cast to the enum
// and back: "light" is at index 1, which is UiThemeMode::Light. Reordering one side alone would
// make saved settings load as a different mode.
constexpr std::array<std::string_view, 3> kUiThemeModeNames = {"follow-terminal", "light", "dark"};

}  // namespace

// Sets all 20 colours, which matters because the table gives none of them a default. A stored
// theme holding only "red" still loads: the merge in get_settings takes the other 19 from here.
TerminalTheme default_terminal_theme() {
  TerminalTheme t;
  t.background = "#000000";
  t.foreground = "#dcdcdc";
  t.cursor = "#ffffff";
  t.selection_background = "#264f78";
  t.black = "#1f252d";
  t.red = "#c35b65";
  t.green = "#7fb069";
  t.yellow = "#d0b26f";
  t.blue = "#6ca0d8";
  t.magenta = "#a889d8";
  t.cyan = "#5fb3b3";
  t.white = "#dcdcdc";
  t.bright_black = "#5c6370";
  t.bright_red = "#e06c75";
  t.bright_green = "#98c379";
  t.bright_yellow = "#e5c07b";
  t.bright_blue = "#61afef";
  t.bright_magenta = "#c678dd";
  t.bright_cyan = "#56b6c2";
  t.bright_white = "#ffffff";
  return t;
}

// The "~" is plain text here; nothing in this function turns it into a real directory.
std::string default_log_save_path() { return "~/Velnorix/logs"; }
std::string default_log_file_name_template() { return "{timestamp}_{session}"; }

// Members not assigned here keep their initialisers from the struct: the optionals are empty, the
// lists are empty and window_maximized is false. Several values set here are also given as field
// defaults in settings_table(). The two must agree, or a key left out would load differently
// through get_settings, which merges these values first, than through settings_from_json called
// directly.
Settings default_settings() {
  Settings s;
  s.font_size = 15;
  s.font_family = "Consolas, \"Courier New\", monospace";
  s.scrollback = 10000;
  s.log_save_path = default_log_save_path();
  s.log_file_name_template = default_log_file_name_template();
  s.theme = default_terminal_theme();
  s.ui_theme_mode = UiThemeMode::FollowTerminal;
  s.ctrl_c_copy = s.ctrl_v_paste = s.middle_click_paste = s.show_input_bar = true;
  s.restore_tabs_on_startup = false;
  return s;
}

// The keys are the stored format. After a rename, a colour saved under the old key would no longer
// reach its member, and get_settings would yield the default colour instead.
const json::RecordTable<TerminalTheme>& terminal_theme_table() {
  using namespace json;
  using T = TerminalTheme;
  // A function-local static is built once, on the first call, even when several threads arrive
  // together. The returned reference therefore stays good until the program ends.
  static const RecordTable<T> table("TerminalTheme", {
      field("background", &T::background, kind::text()),
      field("foreground", &T::foreground, kind::text()),
      field("cursor", &T::cursor, kind::text()),
      field("selectionBackground", &T::selection_background, kind::text()),
      field("black", &T::black, kind::text()),
      field("red", &T::red, kind::text()),
      field("green", &T::green, kind::text()),
      field("yellow", &T::yellow, kind::text()),
      field("blue", &T::blue, kind::text()),
      field("magenta", &T::magenta, kind::text()),
      field("cyan", &T::cyan, kind::text()),
      field("white", &T::white, kind::text()),
      field("brightBlack", &T::bright_black, kind::text()),
      field("brightRed", &T::bright_red, kind::text()),
      field("brightGreen", &T::bright_green, kind::text()),
      field("brightYellow", &T::bright_yellow, kind::text()),
      field("brightBlue", &T::bright_blue, kind::text()),
      field("brightMagenta", &T::bright_magenta, kind::text()),
      field("brightCyan", &T::bright_cyan, kind::text()),
      field("brightWhite", &T::bright_white, kind::text()),
  });
  return table;
}

const json::RecordTable<WindowBounds>& window_bounds_table() {
  using namespace json;
  // The position is signed, so a window on a display left of the origin, say at x = -1920, can be
  // stored; the size is unsigned.
  static const RecordTable<WindowBounds> table("WindowBounds", {
      field("x", &WindowBounds::x, kind::i32()),
      field("y", &WindowBounds::y, kind::i32()),
      field("width", &WindowBounds::width, kind::u32()),
      field("height", &WindowBounds::height, kind::u32()),
  });
  return table;
}

const json::RecordTable<QuickButton>& quick_button_table() {
  using namespace json;
  static const RecordTable<QuickButton> table("QuickButton", {
      field("id", &QuickButton::id, kind::text()),
      field("label", &QuickButton::label, kind::text()),
      field("command", &QuickButton::command, kind::text()),
  });
  return table;
}

const json::RecordTable<SerialHistoryItem>& serial_history_item_table() {
  using namespace json;
  using S = SerialHistoryItem;
  // The baud rate needs the wide type, as a common rate such as 115200 is beyond the 65535 that 16
  // bits hold. Data and stop bits fit in 8.
  static const RecordTable<S> table("SerialHistoryItem", {
      field("id", &S::id, kind::text()),
      field("name", &S::name, kind::text()),
      field("portName", &S::port_name, kind::text()),
      field("baudRate", &S::baud_rate, kind::u32()),
      field("dataBits", &S::data_bits, kind::u8()),
      field("stopBits", &S::stop_bits, kind::u8()),
      field("parity", &S::parity, kind::text()),
      field("flowControl", &S::flow_control, kind::text()),
  });
  return table;
}

// Calling the other table functions while this table is being built makes sure that the nested
// tables exist first, whatever order the callers come in. The row order is also the order in which
// the fields are written, and positions count in the array form, so moving a row changes both.
const json::RecordTable<Settings>& settings_table() {
  using namespace json;
  using S = Settings;
  // In the array form shellPath cannot be left out, while the other optional
  // fields may be; the fields with a default may be left out too.
  static const RecordTable<S> table("Settings", {
      field("fontSize", &S::font_size, kind::u8()),
      field("fontFamily", &S::font_family, kind::text()),
      field("scrollback", &S::scrollback, kind::u32()),
      optional_field("shellPath", &S::shell_path, kind::text()),
      optional_field("windowBounds", &S::window_bounds, kind::record(window_bounds_table()), ArrayForm::may_end),
      default_field("logSavePath", &S::log_save_path, kind::text(), default_log_save_path()),
      default_field("logFileNameTemplate", &S::log_file_name_template, kind::text(),
                    default_log_file_name_template()),
      field("theme", &S::theme, kind::record(terminal_theme_table())),
      default_field("uiThemeMode", &S::ui_theme_mode, kind::enumeration<UiThemeMode>(kUiThemeModeNames),
                    UiThemeMode::FollowTerminal),
      default_field("ctrlCCopy", &S::ctrl_c_copy, kind::boolean(), true),
      default_field("ctrlVPaste", &S::ctrl_v_paste, kind::boolean(), true),
      default_field("middleClickPaste", &S::middle_click_paste, kind::boolean(), true),
      default_field("showInputBar", &S::show_input_bar, kind::boolean(), true),
      default_field("quickButtons", &S::quick_buttons, kind::list_of(kind::record(quick_button_table())),
                    std::vector<QuickButton>{}),
      optional_field("lastSerialConfig", &S::last_serial_config, kind::record(serial_history_item_table()),
                     ArrayForm::may_end),
      default_field("recentSerialConfigs", &S::recent_serial_configs,
                    kind::list_of(kind::record(serial_history_item_table())), std::vector<SerialHistoryItem>{}),
      default_field("inputHistory", &S::input_history, kind::list_of(kind::text()), std::vector<std::string>{}),
      default_field("restoreTabsOnStartup", &S::restore_tabs_on_startup, kind::boolean(), false),
      optional_field("paneLayout", &S::pane_layout, kind::opaque(), ArrayForm::may_end),
      optional_field("workspaceState", &S::workspace_state, kind::opaque(), ArrayForm::may_end),
      default_field("windowMaximized", &S::window_maximized, kind::boolean(), false).object_only(),
  });
  return table;
}

Result<TerminalTheme> terminal_theme_from_json(const json::Value& value) { return terminal_theme_table().read(value); }
Result<WindowBounds> window_bounds_from_json(const json::Value& value) { return window_bounds_table().read(value); }
Result<QuickButton> quick_button_from_json(const json::Value& value) { return quick_button_table().read(value); }
Result<SerialHistoryItem> serial_history_item_from_json(const json::Value& value) {
  return serial_history_item_table().read(value);
}
Result<Settings> settings_from_json(const json::Value& value) { return settings_table().read(value); }

// Turns the text into its index in kUiThemeModeNames and casts that to the enum, so "dark" gives
// index 2 and UiThemeMode::Dark. An error from the lookup is passed on to the caller.
Result<UiThemeMode> ui_theme_mode_from_json(const json::Value& value) {
  auto index = json::read_enum(value, kUiThemeModeNames);
  if (!index) return std::move(index).err();
  return static_cast<UiThemeMode>(*index);
}

// The mode must be one of the three enumerators, since the index is not checked. The pointer is to
// a string literal, so it is null-terminated and the caller never frees it.
const char* ui_theme_mode_text(UiThemeMode mode) { return kUiThemeModeNames[static_cast<std::size_t>(mode)].data(); }
json::Value ui_theme_mode_to_json(UiThemeMode mode) { return json::Value(ui_theme_mode_text(mode)); }

// Each record has two overloads: the one with a writer appends to output the caller is building,
// the other returns a separate JSON value.
void terminal_theme_to_json(const TerminalTheme& theme, json::Writer& out) { terminal_theme_table().write(out, theme); }
json::Value terminal_theme_to_json(const TerminalTheme& theme) { return terminal_theme_table().to_value(theme); }
void window_bounds_to_json(const WindowBounds& bounds, json::Writer& out) { window_bounds_table().write(out, bounds); }
json::Value window_bounds_to_json(const WindowBounds& bounds) { return window_bounds_table().to_value(bounds); }
void quick_button_to_json(const QuickButton& button, json::Writer& out) { quick_button_table().write(out, button); }
json::Value quick_button_to_json(const QuickButton& button) { return quick_button_table().to_value(button); }
void serial_history_item_to_json(const SerialHistoryItem& item, json::Writer& out) {
  serial_history_item_table().write(out, item);
}
json::Value serial_history_item_to_json(const SerialHistoryItem& item) {
  return serial_history_item_table().to_value(item);
}

void settings_to_json(const Settings& settings, json::Writer& out) { settings_table().write(out, settings); }
json::Value settings_to_json(const Settings& settings) { return settings_table().to_value(settings); }
// Wrapped as JsonText, which marks the string as already being JSON rather than plain text.
json::JsonText settings_to_compact_json(const Settings& settings) {
  return json::JsonText{settings_table().to_compact(settings)};
}
// This is the text save_settings puts into settings.json.
std::string settings_to_pretty_json(const Settings& settings) { return settings_table().to_pretty(settings); }

}  // namespace velnorix::store
