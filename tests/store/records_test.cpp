// The stored records: what each reader accepts and the exact error texts,
// the defaults, and the exact bytes of both written forms.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "store/saved_connection.h"
#include "store/settings.h"

namespace velnorix::store {
namespace {

// Runs JSON text through the settings and saved-connection readers and compares the values, error
// texts and written bytes with fixed expectations. Most cases go through parse first and give the
// reader a finished json::Value, so their errors carry no position. The connection list is read
// straight from text instead, and its errors end in a line and column. The writers are checked
// twice: against literal text, and by reading their output back and comparing whole records.
json::Value parse(const std::string& text) {
  // The ASSERT macros return from a void function, so a helper that returns a value has to use
  // EXPECT. After a failed parse the caller goes on with a default Value.
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.err().text());
  return v.ok() ? std::move(v).value() : json::Value();
}

// These twenty colours equal the default theme. RequiredKeysAloneReadWithEveryOtherDefault
// compares whole records and depends on that, so a change to a default colour has to be made here
// and in kDefaultPretty too.
const std::string kTheme =
    R"({"background":"#000000","foreground":"#dcdcdc","cursor":"#ffffff","selectionBackground":"#264f78",)"
    R"("black":"#1f252d","red":"#c35b65","green":"#7fb069","yellow":"#d0b26f","blue":"#6ca0d8",)"
    R"("magenta":"#a889d8","cyan":"#5fb3b3","white":"#dcdcdc","brightBlack":"#5c6370","brightRed":"#e06c75",)"
    R"("brightGreen":"#98c379","brightYellow":"#e5c07b","brightBlue":"#61afef","brightMagenta":"#c678dd",)"
    R"("brightCyan":"#56b6c2","brightWhite":"#ffffff"})";

// The four required keys, then `extra`; a key repeated in `extra` wins,
// since the parser keeps the last value of a repeated key.
std::string settings_with(const std::string& extra) {
  // Font size 15 and scrollback 10000 are also the defaults, which leaves fontFamily as the one
  // value that differs from default_settings(). The object stays open until the return, so `extra`
  // must be bare members such as "fontSize":300, without braces.
  std::string s = R"({"fontSize":15,"fontFamily":"f","scrollback":10000,"theme":)" + kTheme;
  // With an empty `extra` no comma may be added, since a comma before the closing brace is not
  // valid JSON.
  if (!extra.empty()) s += "," + extra;
  return s + "}";
}

// One input and the whole error text expected for it, shared by the settings and the connection
// tables. The members are std::string because many inputs are joined at run time from kTheme or
// settings_with.
struct ErrorCase {
  std::string input;
  std::string error;
};

class SettingsErrors : public ::testing::TestWithParam<ErrorCase> {};

// The input must be valid JSON, because the failure under test has to come from settings_from_json
// and not from the parser.
TEST_P(SettingsErrors, ReadFailsWithTheExactText) {
  auto r = settings_from_json(parse(GetParam().input));
  // ASSERT stops the case here if the read succeeds, as there would be no error to look at on the
  // next line.
  ASSERT_FALSE(r.ok()) << GetParam().input;
  EXPECT_EQ(r.err().text, GetParam().error);
}

// Twenty colours in the array form of a theme, numbered by i % 10: element 0 is "#000000", element
// 9 is "#000009", element 10 starts again at "#000000" and element 19 is "#000009". AcceptedValues
// uses the first and last to check which field each position fills.
const std::string kThemeArray20 = [] {
  std::string s = "[";
  // The separator goes before each element but the first. It is wrapped in std::string because two
  // character pointers cannot be joined with +.
  for (int i = 0; i < 20; ++i) s += std::string(i ? "," : "") + "\"#00000" + std::to_string(i % 10) + "\"";
  return s + "]";
}();

// A number out of range gives "invalid value", a wrong kind of value "invalid type"; 15.0 counts
// as floating point although it is whole. In the array form the reported length is the position of
// the first element that is missing and has no default, not the array's size. For example,
// [15,"f",1,null,null] has five elements, but positions 5 and 6 (the log texts) have defaults, so
// the error names 7, the position of the theme. [15,"f",1] stops at 3: shellPath may be left out
// of an object but not out of an array.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsErrors,
    ::testing::Values(
        ErrorCase{"{}", "missing field `fontSize`"},
        ErrorCase{R"({"fontFamily":"f","scrollback":1,"theme":)" + kTheme + "}", "missing field `fontSize`"},
        ErrorCase{R"({"FontSize":15,"fontFamily":"f","scrollback":1,"theme":)" + kTheme + "}",
                  "missing field `fontSize`"},
        ErrorCase{R"({"fontSize":15,"fontFamily":"f","scrollback":1})", "missing field `theme`"},
        ErrorCase{settings_with(R"("fontSize":300)"), "invalid value: integer `300`, expected u8"},
        ErrorCase{settings_with(R"("fontSize":256)"), "invalid value: integer `256`, expected u8"},
        ErrorCase{settings_with(R"("fontSize":-1)"), "invalid value: integer `-1`, expected u8"},
        ErrorCase{settings_with(R"("fontSize":15.0)"), "invalid type: floating point `15.0`, expected u8"},
        ErrorCase{settings_with(R"("fontSize":-0)"), "invalid type: floating point `-0.0`, expected u8"},
        ErrorCase{settings_with(R"("fontSize":"16")"), "invalid type: string \"16\", expected u8"},
        ErrorCase{settings_with(R"("fontSize":null)"), "invalid type: null, expected u8"},
        ErrorCase{settings_with(R"("scrollback":-5)"), "invalid value: integer `-5`, expected u32"},
        ErrorCase{settings_with(R"("logSavePath":null)"), "invalid type: null, expected a string"},
        ErrorCase{settings_with(R"("ctrlVPaste":1)"), "invalid type: integer `1`, expected a boolean"},
        // Members are met in ascending key order: ctrlCCopy before scrollback,
        // fontSize before theme.
        ErrorCase{settings_with(R"("scrollback":"x","ctrlCCopy":"y")"),
                  "invalid type: string \"y\", expected a boolean"},
        ErrorCase{settings_with(R"("theme":null,"fontSize":null)"), "invalid type: null, expected u8"},
        ErrorCase{settings_with(R"("uiThemeMode":"Dark")"),
                  "unknown variant `Dark`, expected one of `follow-terminal`, `light`, `dark`"},
        ErrorCase{settings_with(R"("uiThemeMode":null)"), "invalid type: null, expected string or map"},
        ErrorCase{settings_with(R"("uiThemeMode":{})"), "invalid value: map, expected map with a single key"},
        ErrorCase{settings_with(R"("uiThemeMode":{"dark":1})"), "invalid type: integer `1`, expected unit"},
        ErrorCase{settings_with(R"("uiThemeMode":2)"), "invalid type: integer `2`, expected string or map"},
        ErrorCase{settings_with(R"("inputHistory":["a",5])"), "invalid type: integer `5`, expected a string"},
        ErrorCase{settings_with(R"("quickButtons":null)"), "invalid type: null, expected a sequence"},
        ErrorCase{settings_with(R"("quickButtons":[null])"), "invalid type: null, expected struct QuickButton"},
        ErrorCase{settings_with(R"("quickButtons":[{"id":"1","label":"l","command":"c"},{"id":"2","label":"l"}])"),
                  "missing field `command`"},
        ErrorCase{settings_with(R"("quickButtons":[["a","b"]])"),
                  "invalid length 2, expected struct QuickButton with 3 elements"},
        ErrorCase{settings_with(R"("windowBounds":{"x":0,"y":0,"width":1})"), "missing field `height`"},
        ErrorCase{settings_with(R"("windowMaximized":1)"), "invalid type: integer `1`, expected a boolean"},
        ErrorCase{settings_with(R"("windowBounds":{"x":2147483648,"y":0,"width":1,"height":1})"),
                  "invalid value: integer `2147483648`, expected i32"},
        ErrorCase{settings_with(R"("windowBounds":{"x":0,"y":0,"width":-1,"height":1})"),
                  "invalid value: integer `-1`, expected u32"},
        ErrorCase{settings_with(R"("windowBounds":{"x":0,"y":0,"width":true,"height":1})"),
                  "invalid type: boolean `true`, expected u32"},
        ErrorCase{settings_with(R"("windowBounds":{"x":0,"y":0,"width":4294967296,"height":1})"),
                  "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{settings_with(R"("lastSerialConfig":{"id":"i","name":"n","portName":"p","baudRate":9600,)"
                                R"("dataBits":256,"stopBits":1,"parity":"none","flowControl":"none"})"),
                  "invalid value: integer `256`, expected u8"},
        ErrorCase{settings_with(R"("recentSerialConfigs":[{"baudRate":9600.5,"dataBits":300}])"),
                  "invalid type: floating point `9600.5`, expected u32"},
        ErrorCase{settings_with(R"("recentSerialConfigs":[{"baudRate":-9600}])"),
                  "invalid value: integer `-9600`, expected u32"},
        ErrorCase{settings_with(R"("lastSerialConfig":{"stopBits":1.5})"),
                  "invalid type: floating point `1.5`, expected u8"},
        ErrorCase{settings_with(R"("lastSerialConfig":["i","n","p",9600,8,1,"none"])"),
                  "invalid length 7, expected struct SerialHistoryItem with 8 elements"},
        ErrorCase{settings_with(R"("lastSerialConfig":["i","n","p",9600,8,1,"none","none",9])"),
                  "invalid length 9, expected fewer elements in array"},
        // Theme: wrong values before missing keys, in ascending key order.
        ErrorCase{settings_with(R"("theme":{"Background":"#000000"})"), "missing field `background`"},
        ErrorCase{settings_with(R"("theme":null)"), "invalid type: null, expected struct TerminalTheme"},
        ErrorCase{settings_with(R"("theme":5)"), "invalid type: integer `5`, expected struct TerminalTheme"},
        ErrorCase{settings_with(R"("theme":{"red":255})"), "invalid type: integer `255`, expected a string"},
        ErrorCase{settings_with(R"("theme":{"red":1,"blue":true})"),
                  "invalid type: boolean `true`, expected a string"},
        ErrorCase{settings_with(R"("theme":{"background":"a","foreground":"a","cursor":"a",)"
                                R"("selectionBackground":"a","black":"a","green":"a"})"),
                  "missing field `red`"},
        ErrorCase{settings_with(R"("theme":["a","b"])"),
                  "invalid length 2, expected struct TerminalTheme with 20 elements"},
        ErrorCase{settings_with(R"("theme":)" + kThemeArray20.substr(0, kThemeArray20.size() - 1) + ",\"x\"]"),
                  "invalid length 21, expected fewer elements in array"},
        // Array form of the whole record.
        ErrorCase{"null", "invalid type: null, expected struct Settings"},
        ErrorCase{"[]", "invalid length 0, expected struct Settings with 20 elements"},
        ErrorCase{R"([15,"f",1])", "invalid length 3, expected struct Settings with 20 elements"},
        ErrorCase{R"([15,"f",1,null,null])", "invalid length 7, expected struct Settings with 20 elements"},
        ErrorCase{R"([15,"f",1,null,null,"l","t",)" + kTheme +
                      R"(,"dark",true,true,true,true,[],null,[],[],false,null,null,0])",
                  "invalid length 21, expected fewer elements in array"}));

// The whole-record comparison alone would follow any change made in default_settings(), so the
// checks after it pin the main defaults as literal values.
TEST(Settings, RequiredKeysAloneReadWithEveryOtherDefault) {
  auto r = settings_from_json(parse(settings_with("")));
  ASSERT_TRUE(r.ok()) << r.err().text;
  Settings expected = default_settings();
  // settings_with gives "f" here, while its other three required values already equal the
  // defaults.
  expected.font_family = "f";
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(r->log_save_path, "~/Velnorix/logs");
  EXPECT_EQ(r->log_file_name_template, "{timestamp}_{session}");
  EXPECT_EQ(r->ui_theme_mode, UiThemeMode::FollowTerminal);
  EXPECT_TRUE(r->ctrl_c_copy && r->ctrl_v_paste && r->middle_click_paste && r->show_input_bar);
  EXPECT_FALSE(r->restore_tabs_on_startup);
}

// Covers what the reader lets through: the top of the u8 range (255, where the error table refuses
// 256), a scrollback of zero, unknown keys holding nested values, and a key that differs from a
// known one only in case. Here "InputHistory":5 is skipped as unknown instead of failing as a
// wrong type for inputHistory.
TEST(Settings, AcceptedValues) {
  auto r = settings_from_json(parse(settings_with(
      R"("fontSize":255,"scrollback":0,"shellPath":null,"windowBounds":[10,20,800,600],"uiThemeMode":{"dark":null},)"
      R"("inputHistory":["c","b","a"],"unknownKey":{"deep":[1]},"InputHistory":5,)"
      R"("quickButtons":[{"id":"1","label":"","command":"","color":"red"},{"id":"1","label":"x","command":"y"}],)"
      R"("recentSerialConfigs":[{"id":"i","name":"COM1 · 9600 9M1","portName":"p","baudRate":9600,"dataBits":9,)"
      R"("stopBits":1,"parity":"mark","flowControl":"none"}],"theme":)" +
      kThemeArray20)));
  ASSERT_TRUE(r.ok()) << r.err().text;
  EXPECT_EQ(r->font_size, 255);
  EXPECT_EQ(r->scrollback, 0u);
  EXPECT_FALSE(r->shell_path);
  // The array form fills x, y, width and height in that order.
  EXPECT_EQ(r->window_bounds, (WindowBounds{10, 20, 800, 600}));
  // Besides the plain string, a mode may be a map with one key, which names the mode and holds
  // null. The error table shows that {} and {"dark":1} are refused.
  EXPECT_EQ(r->ui_theme_mode, UiThemeMode::Dark);
  EXPECT_EQ(r->input_history, (std::vector<std::string>{"c", "b", "a"}));
  // ASSERT guards the indexing that follows. Both buttons have the id "1" and both are kept, so
  // the reader does not treat ids as unique.
  ASSERT_EQ(r->quick_buttons.size(), 2u);
  // The unknown "color" member is dropped, and an empty label and command are accepted as they
  // are.
  EXPECT_EQ(r->quick_buttons[0], (QuickButton{"1", "", ""}));
  ASSERT_EQ(r->recent_serial_configs.size(), 1u);
  // The reader checks that the number fits a u8, not that it is a usual count of data bits, so 9
  // passes.
  EXPECT_EQ(r->recent_serial_configs[0].data_bits, 9);
  EXPECT_EQ(r->recent_serial_configs[0].name, "COM1 · 9600 9M1");
  // The theme is given twice in this input, first as kTheme and then as the array. The later one
  // wins, so bright_white comes from element 19 of kThemeArray20 and not from kTheme's "#ffffff".
  EXPECT_EQ(r->theme.background, "#000000");
  EXPECT_EQ(r->theme.bright_white, "#000009");
}

// The theme at position 7 is the last element an array must have. Stopping right after it leaves
// twelve of the twenty positions to their defaults, from uiThemeMode on. The null at position 4
// reads as no window bounds.
TEST(Settings, ArrayFormOfEightFieldsTakesTheDefaultsForTheRest) {
  auto r = settings_from_json(parse(R"([15,"f",1,"/bin/sh",null,"l","t",)" + kTheme + "]"));
  ASSERT_TRUE(r.ok()) << r.err().text;
  EXPECT_EQ(r->shell_path, "/bin/sh");
  EXPECT_EQ(r->log_save_path, "l");
  EXPECT_TRUE(r->ctrl_c_copy);
  EXPECT_TRUE(r->quick_buttons.empty());
}

// The whole default file, byte for byte.
const char* const kDefaultPretty = R"({
  "fontSize": 15,
  "fontFamily": "Consolas, \"Courier New\", monospace",
  "scrollback": 10000,
  "shellPath": null,
  "windowBounds": null,
  "logSavePath": "~/Velnorix/logs",
  "logFileNameTemplate": "{timestamp}_{session}",
  "theme": {
    "background": "#000000",
    "foreground": "#dcdcdc",
    "cursor": "#ffffff",
    "selectionBackground": "#264f78",
    "black": "#1f252d",
    "red": "#c35b65",
    "green": "#7fb069",
    "yellow": "#d0b26f",
    "blue": "#6ca0d8",
    "magenta": "#a889d8",
    "cyan": "#5fb3b3",
    "white": "#dcdcdc",
    "brightBlack": "#5c6370",
    "brightRed": "#e06c75",
    "brightGreen": "#98c379",
    "brightYellow": "#e5c07b",
    "brightBlue": "#61afef",
    "brightMagenta": "#c678dd",
    "brightCyan": "#56b6c2",
    "brightWhite": "#ffffff"
  },
  "uiThemeMode": "follow-terminal",
  "ctrlCCopy": true,
  "ctrlVPaste": true,
  "middleClickPaste": true,
  "showInputBar": true,
  "quickButtons": [],
  "lastSerialConfig": null,
  "recentSerialConfigs": [],
  "inputHistory": [],
  "restoreTabsOnStartup": false,
  "paneLayout": null,
  "workspaceState": null,
  "windowMaximized": false
})";

// Derives the expected compact text from the pretty one by dropping spaces and line breaks outside
// string literals, so both forms are checked against a single literal. For example, "fontSize": 15
// becomes "fontSize":15, while the space inside "Courier New" stays.
std::string compact_of(std::string pretty) {
  // Only outside strings: the default texts hold no ": " and no line breaks.
  std::string out;
  // Tells whether the current character lies inside a string literal, where each character must be
  // kept.
  bool in_string = false;
  for (std::size_t i = 0; i < pretty.size(); ++i) {
    const char c = pretty[i];
    if (in_string) {
      out += c;
      // An escape is copied as a pair so that an escaped quote does not end the string. Otherwise
      // the quote before Courier New in the font list would switch the state and the space in that
      // name would be lost. Taking the next character relies on a backslash never being the last
      // one, which holds for well-formed JSON.
      if (c == '\\') out += pretty[++i];
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n') {
      out += c;
    }
  }
  return out;
}

// Field order, indentation and the null of unset fields are all part of the expected bytes, so
// adding or moving a field means changing kDefaultPretty as well.
TEST(Settings, DefaultRecordWritesExactlyInBothForms) {
  EXPECT_EQ(settings_to_pretty_json(default_settings()), kDefaultPretty);
  EXPECT_EQ(settings_to_compact_json(default_settings()).text, compact_of(kDefaultPretty));
  // The value in memory holds plain quotes: 34 bytes, against 36 characters between the outer
  // quotes in the file, where each of the two inner quotes takes a backslash.
  EXPECT_EQ(default_settings().font_family.size(), 34u);
}

// The record's own fields are written in a fixed order, but the members of an opaque value come
// out in ascending key order, whatever order they were given in.
TEST(Settings, OpaqueValuesAndTextsWriteByTheRules) {
  Settings s = default_settings();
  // Numbers keep their kind through parsing and writing: 2 stays an integer, 2.0 stays floating
  // point, and 1e2 is floating point too, so it is written as 100.0. Very small and very large
  // values use an exponent, with a plus sign when it is positive.
  s.pane_layout = parse(R"({"root":1,"focusedPaneId":"p1","b":{},"a":[],"n":[0.5,0.000001,1e21,2.0,2,1e2]})");
  s.workspace_state = parse("false");
  // A \x escape takes in all hex digits that follow it, and the backslash of \t ends it here. Of
  // these characters the writer escapes the two control characters, the tab by its short form, and
  // leaves the slash and the non-ASCII letter as they are.
  s.shell_path = "\x1b\t/é";
  s.window_bounds = WindowBounds{-1920, 0, 1920, 1080};
  const std::string text = settings_to_compact_json(s).text;
  EXPECT_NE(text.find(R"("shellPath":"\u001b\t/é")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("windowBounds":{"x":-1920,"y":0,"width":1920,"height":1080})"), std::string::npos);
  EXPECT_NE(text.find(R"("paneLayout":{"a":[],"b":{},"focusedPaneId":"p1","n":[0.5,1e-6,1e+21,2.0,2,100.0],"root":1})"),
            std::string::npos)
      << text;
  // The closing brace is part of the searched text, so this also checks that windowMaximized is
  // the last field written.
  EXPECT_NE(text.find(R"("workspaceState":false,"windowMaximized":false})"), std::string::npos);
}

// Sets most of the optional fields, so that one lost or changed between writer and reader shows up
// in the comparison. The default font list takes part too, with its quotes that need escaping.
TEST(Settings, WrittenRecordReadsBackEqual) {
  Settings s = default_settings();
  s.shell_path = "/bin/zsh";
  // A negative position and both ends of the u32 range, 0 and 4294967295.
  s.window_bounds = WindowBounds{-5, 7, 0, 4294967295u};
  s.ui_theme_mode = UiThemeMode::Light;
  s.quick_buttons = {{"a", "b", "c\n"}};
  s.last_serial_config = SerialHistoryItem{"i", "n", "p", 115200, 8, 1, "none", "hardware"};
  // The same entry twice: neither the writer nor the reader may merge duplicates.
  s.recent_serial_configs = {*s.last_serial_config, *s.last_serial_config};
  s.input_history = {"ls", ""};
  s.restore_tabs_on_startup = true;
  s.workspace_state = parse(R"({"version":1,"tabs":[{"id":"tab-1"}]})");
  // Both layouts must read back to the same record, so whitespace can carry no meaning.
  for (const std::string& text : {settings_to_pretty_json(s), settings_to_compact_json(s).text}) {
    auto back = settings_from_json(parse(text));
    ASSERT_TRUE(back.ok()) << back.err().text;
    EXPECT_EQ(*back, s);
  }
}

// The object form has 21 members and the array form 20 positions, because windowMaximized exists
// only as a key.
TEST(Settings, ValueFormHoldsEveryFieldWithNoneAsNull) {
  json::Value v = settings_to_json(default_settings());
  ASSERT_TRUE(v.is_object());
  // Unset fields are counted as well: they are present with a null value and not left out, unlike
  // most unset fields of a saved connection.
  EXPECT_EQ(v.as_object().size(), 21u);
  EXPECT_TRUE(v.find("shellPath")->is_null());
  EXPECT_FALSE(v.find("windowMaximized")->as_bool());
  // Read back from the object form; the array form has no element for it.
  v.as_object().insert_or_assign("windowMaximized", json::Value(true));
  EXPECT_TRUE(settings_from_json(v).value().window_maximized);
  EXPECT_EQ(v.find("uiThemeMode")->as_string(), "follow-terminal");
  EXPECT_EQ(v.find("theme")->as_object().size(), 20u);
  // The mode can also be read on its own, from the same name that the record writes.
  EXPECT_EQ(ui_theme_mode_from_json(json::Value("light")).value(), UiThemeMode::Light);
}

// ---- SavedConnection ----

class ConnectionErrors : public ::testing::TestWithParam<ErrorCase> {};

// Works like the settings table, with saved_connection_from_json as the reader under test.
TEST_P(ConnectionErrors, ReadFailsWithTheExactText) {
  auto r = saved_connection_from_json(parse(GetParam().input));
  ASSERT_FALSE(r.ok()) << GetParam().input;
  EXPECT_EQ(r.err().text, GetParam().error);
}

// When several required keys are missing, the first in field order is named: {"createdAt":0} lacks
// both id and name and reports id. A field with a default may be left out but not set to null, as
// protocol, port and autoReconnect show. In the array form the length is again the first position
// that cannot be filled: two elements stop at 2, the group, and seventeen stop at 17, createdAt. A
// text such as "9600" is not turned into a number.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionErrors,
    ::testing::Values(ErrorCase{R"({"id":"a","name":"b"})", "missing field `createdAt`"},
                      ErrorCase{R"({"createdAt":0})", "missing field `id`"},
                      ErrorCase{R"({"ID":"a","Id":"a","name":"b","createdAt":0})", "missing field `id`"},
                      ErrorCase{R"({"id":"a","name":"b","createdAt":0,"protocol":null})",
                                "invalid type: null, expected a string"},
                      ErrorCase{R"({"id":"a","name":"b","createdAt":0,"port":65536})",
                                "invalid value: integer `65536`, expected u16"},
                      ErrorCase{R"({"id":"a","name":"b","createdAt":0,"port":-1})",
                                "invalid value: integer `-1`, expected u16"},
                      ErrorCase{R"({"id":"a","name":"b","createdAt":0,"port":22.0})",
                                "invalid type: floating point `22.0`, expected u16"},
                      ErrorCase{R"({"id":"a","name":"b","createdAt":0,"port":null})",
                                "invalid type: null, expected u16"},
                      ErrorCase{R"({"id":"a","name":"b","createdAt":null})", "invalid type: null, expected u64"},
                      ErrorCase{R"({"id":"a","name":"b","createdAt":-1})",
                                "invalid value: integer `-1`, expected u64"},
                      ErrorCase{R"({"id":"a","name":"b","createdAt":0,"dataBits":256})",
                                "invalid value: integer `256`, expected u8"},
                      ErrorCase{R"({"id":"a","name":"b","createdAt":0,"baudRate":"9600"})",
                                "invalid type: string \"9600\", expected u32"},
                      ErrorCase{R"({"id":"a","name":"b","createdAt":0,"autoReconnect":null})",
                                "invalid type: null, expected a boolean"},
                      ErrorCase{R"("a")", "invalid type: string \"a\", expected struct SavedConnection"},
                      ErrorCase{R"(["a"])", "invalid length 1, expected struct SavedConnection with 21 elements"},
                      ErrorCase{R"(["a","b"])", "invalid length 2, expected struct SavedConnection with 21 elements"},
                      ErrorCase{R"(["a","b",null,null,"ssh","h",22,"u","password",null,null,null,null,null,null,)"
                                R"(null,null])",
                                "invalid length 17, expected struct SavedConnection with 21 elements"},
                      ErrorCase{R"(["a","b",null,null,"ssh","h",22,"u","password",null,null,null,null,null,null,)"
                                R"(null,null,0,null,false,"manual",1])",
                                "invalid length 22, expected fewer elements in array"}));

// The file writer takes a list, so a single record is wrapped in a list of one and its text has
// the surrounding brackets.
std::string file_text_of(const SavedConnection& c) { return connections_to_file_text({c}); }

// Only id, name and createdAt are required. For group and lastUsed an explicit null reads the same
// as a missing key.
TEST(SavedConnectionRecord, MinimalRecordTakesDefaultsAndWritesItsNineKeys) {
  auto r = saved_connection_from_json(parse(R"({"id":"a","name":"b","createdAt":0,"group":null,"lastUsed":null})"));
  ASSERT_TRUE(r.ok()) << r.err().text;
  EXPECT_EQ(r->protocol, "ssh");
  EXPECT_EQ(r->auth_type, "password");
  EXPECT_EQ(r->reconnect_type, "manual");
  // The port falls back to 0 and is not derived from the protocol, which is "ssh" here.
  EXPECT_EQ(r->port, 0);
  EXPECT_FALSE(r->auto_reconnect || r->group || r->last_used || r->password);
  // lastUsed is written as null while the unset group is left out. autoReconnect and reconnectType
  // are left out too, because they hold their defaults of false and "manual".
  EXPECT_EQ(connections_to_reply({*r}).text,
            R"([{"id":"a","name":"b","protocol":"ssh","host":"","port":0,"user":"","authType":"password",)"
            R"("createdAt":0,"lastUsed":null}])");
  // The file form indents by two spaces and has no line break after the closing bracket.
  EXPECT_EQ(file_text_of(*r),
            "[\n  {\n    \"id\": \"a\",\n    \"name\": \"b\",\n    \"protocol\": \"ssh\",\n    \"host\": \"\",\n"
            "    \"port\": 0,\n    \"user\": \"\",\n    \"authType\": \"password\",\n    \"createdAt\": 0,\n"
            "    \"lastUsed\": null\n  }\n]");
}

// The same record goes through both writers. The reply carries the password and the private key,
// while the file text must hold neither the values nor their keys.
TEST(SavedConnectionRecord, OmissionRulesAndSecretsByForm) {
  SavedConnection c;
  c.id = "id";
  c.name = "n";
  c.group = "g";
  c.password = "hunter2";
  c.private_key = "-----BEGIN KEY-----\nabc\n";
  c.baud_rate = 9600;
  c.created_at = 1;
  c.last_used = 2;
  c.auto_reconnect = true;
  // Differs from the default "manual" only in case. The comparison that decides on omission is
  // exact, so this value is written.
  c.reconnect_type = "Manual";
  const std::string reply = connections_to_reply({c}).text;
  EXPECT_EQ(reply,
            R"([{"id":"id","name":"n","group":"g","protocol":"ssh","host":"","port":0,"user":"","authType":"password",)"
            R"("password":"hunter2","privateKey":"-----BEGIN KEY-----\nabc\n","baudRate":9600,"createdAt":1,)"
            R"("lastUsed":2,"autoReconnect":true,"reconnectType":"Manual"}])");
  const std::string file = file_text_of(c);
  EXPECT_EQ(file.find("hunter2"), std::string::npos);
  EXPECT_EQ(file.find("privateKey"), std::string::npos);
  // The colon is needed in the search, because "password" also appears in the file as the value of
  // authType.
  EXPECT_EQ(file.find("\"password\":"), std::string::npos);
  EXPECT_NE(file.find("\"reconnectType\": \"Manual\""), std::string::npos);
  // Back to the defaults, after which both keys must disappear from the file text.
  c.reconnect_type = "manual";
  c.auto_reconnect = false;
  EXPECT_EQ(file_text_of(c).find("reconnectType"), std::string::npos);
  EXPECT_EQ(file_text_of(c).find("autoReconnect"), std::string::npos);
  // An empty list has no line break inside its brackets, even in the indented form.
  EXPECT_EQ(connections_to_file_text({}), "[]");
  EXPECT_EQ(connections_to_reply({}).text, "[]");
}

// No password or private key is set here, since the file form drops them and the records would no
// longer compare equal.
TEST(SavedConnectionRecord, WrittenRecordReadsBackEqual) {
  SavedConnection c;
  c.id = "\"quoted\" \\ id";
  c.name = "n\u00b7";
  c.log_path = "~/x.log";
  c.protocol = "serial";
  c.port_name = "/dev/ttyUSB0";
  c.baud_rate = 4294967295u;
  c.data_bits = 8;
  c.stop_bits = 2;
  c.parity = "even";
  c.flow_control = "software";
  // The largest u64. A double cannot hold it exactly, so it survives only if writer and reader
  // both treat it as an integer.
  c.created_at = 18446744073709551615ull;
  c.reconnect_type = "tmux";
  c.auto_reconnect = true;
  // Two records with the same id must both come back, so the list reader does not remove
  // duplicates.
  auto back = read_connections_text(connections_to_file_text({c, c}));
  ASSERT_TRUE(back.ok()) << back.err().text;
  EXPECT_EQ(*back, (std::vector<SavedConnection>{c, c}));
}

// The text here is raw file content and need not be valid JSON, unlike the input of an ErrorCase.
struct TextCase {
  std::string text;
  std::string error;
};

class ConnectionsTextErrors : public ::testing::TestWithParam<TextCase> {};

// There is no parse step: read_connections_text gets the text itself, so it reports syntax errors
// as well as field errors, each with its position.
TEST_P(ConnectionsTextErrors, FailWithMessageAndPosition) {
  auto r = read_connections_text(GetParam().text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().text, GetParam().error);
}

// It is 35 characters long, and the columns in the table depend on that. In "[" + kGood + ",]" the
// bracket is column 1, the record ends at 36, the comma is 37 and the refused "]" is 38.
const std::string kGood = R"({"id":"a","name":"b","createdAt":0})";

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionsTextErrors,
    ::testing::Values(
        TextCase{"", "EOF while parsing a value at line 1 column 0"},
        TextCase{"null", "invalid type: null, expected a sequence at line 1 column 4"},
        TextCase{"{}", "invalid type: map, expected a sequence at line 1 column 0"},
        TextCase{"[" + kGood + ",\n " + kGood + ",\n {\"id\":\"c\",\"name\":\"d\"}\n]",
                 "missing field `createdAt` at line 3 column 22"},
        TextCase{"[{\"id\":\"a\",\"name\":\"b\",\"name\" : null,\"createdAt\":0}]",
                 "duplicate field `name` at line 1 column 29"},
        TextCase{"[" + kGood + ",]", "trailing comma at line 1 column 38"},
        TextCase{"[" + kGood + "] x", "trailing characters at line 1 column 39"},
        TextCase{"[[\"a\",\"b\",null,null,\"ssh\",\"h\",22,\"u\",\"password\",null,null,null,null,null,null,"
                 "null,null,0,null,false,\"manual\",1]]",
                 "trailing characters at line 1 column 111"},
        TextCase{"[{\"id\":\"a\",\"name\":" + std::string(200, '[') + std::string(200, ']') + "}]",
                 "invalid type: sequence, expected a string at line 1 column 18"},
        TextCase{"\xef\xbb\xbf[]", "expected value at line 1 column 1"}));

// A value nested 200 arrays deep under an unknown key must be passed over without an error, and
// reading must then pick up the fields after it. The \r\n after the first bracket counts as plain
// whitespace.
TEST(ConnectionsText, UnknownKeysAreSkippedAtAnyDepth) {
  const std::string text = "[\r\n{\"id\":\"a\",\"color\":" + std::string(200, '[') + std::string(200, ']') +
                           ",\"name\":\"b\",\"createdAt\":5}]";
  auto r = read_connections_text(text);
  ASSERT_TRUE(r.ok()) << r.err().text;
  // ASSERT, because the next line indexes the first element.
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].created_at, 5u);
}

}  // namespace
}  // namespace velnorix::store
