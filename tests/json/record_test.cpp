// Records through their field tables: the object and array forms, presences,
// the two reading roads (value and text) with their differences, and writing.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/record.h"

namespace velnorix::json {
namespace {

// Signed corners and unsigned sizes let the tests tell the i32 and u32 ranges apart: x may be
// -1920, while a height of -1 is refused. The defaulted equality compares whole records after a
// round trip.
struct Bounds {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// The table is a function-local static, so it is built on the first call. A table that nests this
// one calls this function in its own initialiser, which settles the order of construction. The
// name given here, not the C++ type's, appears in messages such as "expected struct WindowBounds".
// The order of the fields is both the order of the array form and the order in which text is
// written.
const RecordTable<Bounds>& bounds_table() {
  static const RecordTable<Bounds> table("WindowBounds", {
                                                             field("x", &Bounds::x, kind::i32()),
                                                             field("y", &Bounds::y, kind::i32()),
                                                             field("width", &Bounds::width, kind::u32()),
                                                             field("height", &Bounds::height, kind::u32()),
                                                         });
  return table;
}

// The strings have no constraint beyond being present: empty labels and repeated ids are accepted,
// as the writing test below shows.
struct Button {
  std::string id, label, command;
  friend bool operator==(const Button&, const Button&) = default;
};

// None of the three fields has a default or is optional, so an object lacking one fails with
// "missing field", and the array form needs exactly three elements, as in ["i","l","c"].
const RecordTable<Button>& button_table() {
  static const RecordTable<Button> table("QuickButton", {
                                                            field("id", &Button::id, kind::text()),
                                                            field("label", &Button::label, kind::text()),
                                                            field("command", &Button::command, kind::text()),
                                                        });
  return table;
}

// Keep the enumerators in the same order as kModeNames. The field kind is given just the names, so
// the place in the list ties a name to its enumerator: dark has the value 2 and "dark" is at index
// 2.
enum class Mode { follow_terminal, light, dark };
// Names match case-sensitively, so "Dark" is an unknown variant. The error message lists the names
// in this order, so reordering or adding one changes the expected texts below as well.
constexpr std::string_view kModeNames[] = {"follow-terminal", "light", "dark"};

// Shaped like the settings record: required, optional, optional that may end
// the array form, defaulted, nested, lists, an enumeration and an opaque value.
struct Prefs {
  // Held in eight bits, so the u8 kind must refuse 300 and -1 instead of letting them wrap.
  std::uint8_t font_size = 0;
  std::string font_family;
  // An absent key and an explicit null both end as nullopt. Writing gives null for both, so the
  // difference between them is not kept.
  std::optional<std::string> shell_path;
  std::optional<Bounds> bounds;
  std::string log_path;
  Mode mode = Mode::follow_terminal;
  Button button;
  std::vector<Button> buttons;
  std::vector<std::string> history;
  // Takes a JSON value of whatever shape and keeps it as a Value, so no table describes what is
  // inside. A null at the top of the field means none, but nulls deeper down are kept.
  std::optional<Value> layout;
  friend bool operator==(const Prefs&, const Prefs&) = default;
};

// The positions matter for the array form. fontSize, fontFamily, shellPath and button, at indices
// 0, 1, 2 and 6, cannot be left off the end, so the shortest accepted array has seven elements.
// Moving a field changes that length and the written order. A default covers an absent key but not
// a null: "logSavePath":null is a type error.
const RecordTable<Prefs>& prefs_table() {
  static const RecordTable<Prefs> table(
      "Prefs", {
                   field("fontSize", &Prefs::font_size, kind::u8()),
                   field("fontFamily", &Prefs::font_family, kind::text()),
                   optional_field("shellPath", &Prefs::shell_path, kind::text()),
                   optional_field("windowBounds", &Prefs::bounds, kind::record(bounds_table()), ArrayForm::may_end),
                   default_field("logSavePath", &Prefs::log_path, kind::text(), "~/logs"),
                   default_field("uiThemeMode", &Prefs::mode, kind::enumeration<Mode>(kModeNames),
                                 Mode::follow_terminal),
                   field("button", &Prefs::button, kind::record(button_table())),
                   default_field("quickButtons", &Prefs::buttons, kind::list_of(kind::record(button_table())),
                                 std::vector<Button>{}),
                   default_field("inputHistory", &Prefs::history, kind::list_of(kind::text()),
                                 std::vector<std::string>{}),
                   optional_field("paneLayout", &Prefs::layout, kind::opaque(), ArrayForm::may_end),
               });
  return table;
}

// Shaped like a saved connection, read straight from text, with omissions.
struct Conn {
  // Two required texts come first. Together with created_at they are what an object must supply;
  // the other fields fall back to a default or to none.
  std::string id, name;
  std::optional<std::string> group;
  std::string protocol;
  std::uint16_t port = 0;
  std::uint64_t created_at = 0;
  // Unlike group and meta, this optional field has no omission mark in the table, so none is
  // written as null and not left out.
  std::optional<std::uint64_t> last_used;
  bool auto_reconnect = false;
  std::string reconnect_type;
  std::optional<Value> meta;
  friend bool operator==(const Conn&, const Conn&) = default;
};

// The omission marks affect writing, not what is accepted when reading. A mark is harmless to a
// round trip because the omitted value is the one an absent key yields: reconnectType "manual" is
// dropped and comes back from the default. No optional field here carries ArrayForm::may_end, and
// meta is the last of the ten, so the array form needs all ten elements.
const RecordTable<Conn>& conn_table() {
  static const RecordTable<Conn> table(
      "Conn", {
                  field("id", &Conn::id, kind::text()),
                  field("name", &Conn::name, kind::text()),
                  optional_field("group", &Conn::group, kind::text()).omit_if_none(),
                  default_field("protocol", &Conn::protocol, kind::text(), "ssh"),
                  default_field("port", &Conn::port, kind::u16(), 0),
                  field("createdAt", &Conn::created_at, kind::u64()),
                  optional_field("lastUsed", &Conn::last_used, kind::u64()),
                  default_field("autoReconnect", &Conn::auto_reconnect, kind::boolean(), false).omit_if_default(),
                  default_field("reconnectType", &Conn::reconnect_type, kind::text(), "manual").omit_if_default(),
                  optional_field("meta", &Conn::meta, kind::opaque()).omit_if_none(),
              });
  return table;
}

// Turns literal text into a Value for the tests. If the text does not parse, the failure is
// recorded without stopping the test and a default Value is returned, so the caller never
// dereferences an error result.
Value v(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r ? "" : r.err().text());
  return r ? *r : Value();
}

// Takes the value road: the text is parsed completely first and the table then reads the finished
// Value. Positions are gone by then, so the error's text is a plain member with no line or column.
// Repeated keys have also been merged already, with the last one winning, so this road cannot
// report a duplicate.
template <class R>
std::string value_outcome(const RecordTable<R>& table, std::string_view text) {
  auto r = table.read(v(text));
  return r ? "ok " + table.to_compact(*r) : r.err().text;
}

// Takes the text road: the table reads straight from the characters, so its error is composed by
// text() with a line and column. Running the same input through this and value_outcome exposes the
// differences between the roads.
template <class R>
std::string text_outcome(const RecordTable<R>& table, std::string_view text) {
  auto r = table.read_text(text);
  return r ? "ok " + table.to_compact(*r) : r.err().text();
}

// Reads a whole JSON list of connections and joins the records after "ok", each preceded by a
// space; an empty list therefore gives just "ok". One bad record makes the whole outcome an error,
// even when good records precede it.
std::string list_outcome(std::string_view text) {
  auto r = conn_table().read_array_text(text);
  if (!r) return r.err().text();
  std::string out = "ok";
  for (const auto& c : *r) out += " " + conn_table().to_compact(c);
  return out;
}

struct Case {
  std::string text;
  std::string expected;
};

// The outer braces are left off so that a test can append further members before closing the
// object. It holds just the fields that have no fallback. On the value road an appended repeat
// replaces the earlier entry, which is how ,"fontSize":300 overrides the 15 here.
const std::string kMinimal = R"("fontSize":15,"fontFamily":"f","button":{"id":"i","label":"l","command":"c"})";
// The same record after writing: fields in table order, defaults filled in and empty optionals as
// null. No Prefs field has an omission mark, so all ten appear and a wrong default would show up
// in the comparison.
const std::string kMinimalWritten =
    R"({"fontSize":15,"fontFamily":"f","shellPath":null,"windowBounds":null,"logSavePath":"~/logs",)"
    R"("uiThemeMode":"follow-terminal","button":{"id":"i","label":"l","command":"c"},"quickButtons":[],)"
    R"("inputHistory":[],"paneLayout":null})";

// Comparing the written form checks ten fields at once, including those the input never mentions.
TEST(RecordValue, AbsentKeysTakeDefaultsOrNone) {
  EXPECT_EQ(value_outcome(prefs_table(), "{" + kMinimal + "}"), "ok " + kMinimalWritten);
  // Null is none for optional fields; unknown keys are passed over.
  EXPECT_EQ(value_outcome(prefs_table(),
                          "{" + kMinimal + R"(,"shellPath":null,"windowBounds":null,"paneLayout":null,"fontWeight":1})"),
            "ok " + kMinimalWritten);
}

// When several fields are missing, the first one in table order is named: {} reports fontSize, not
// button. Errors inside nested records and list items surface unchanged, without the outer key, so
// a short windowBounds reports just its own `height`.
TEST(RecordValue, FieldErrorsAndMissingFields) {
  const Case cases[] = {
      {"null", "invalid type: null, expected struct Prefs"},
      {"\"x\"", "invalid type: string \"x\", expected struct Prefs"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Prefs"},
      {"{}", "missing field `fontSize`"},
      // Keys match whole and case-sensitively.
      {R"({"FontSize":15,"fontFamily":"f","button":{"id":"i","label":"l","command":"c"}})", "missing field `fontSize`"},
      {R"({"fontSize ":15,"fontFamily":"f"})", "missing field `fontSize`"},
      {R"({"fontSize":15,"fontFamily":"f"})", "missing field `button`"},
      {"{" + kMinimal + R"(,"fontSize":300})", "invalid value: integer `300`, expected u8"},
      {"{" + kMinimal + R"(,"logSavePath":null})", "invalid type: null, expected a string"},
      {"{" + kMinimal + R"(,"uiThemeMode":null})", "invalid type: null, expected string or map"},
      {"{" + kMinimal + R"(,"uiThemeMode":"Dark"})",
       "unknown variant `Dark`, expected one of `follow-terminal`, `light`, `dark`"},
      {"{" + kMinimal + R"(,"quickButtons":null})", "invalid type: null, expected a sequence"},
      {"{" + kMinimal + R"(,"quickButtons":[null]})", "invalid type: null, expected struct QuickButton"},
      {"{" + kMinimal + R"(,"quickButtons":[{"id":"a","label":"b","command":"c"},{"id":"a","label":"b"}]})",
       "missing field `command`"},
      {"{" + kMinimal + R"(,"windowBounds":{"x":2147483648,"y":0,"width":1,"height":1}})",
       "invalid value: integer `2147483648`, expected i32"},
      {"{" + kMinimal + R"(,"windowBounds":{"x":1,"y":2,"width":3}})", "missing field `height`"},
      {"{" + kMinimal + R"(,"inputHistory":["a",5]})", "invalid type: integer `5`, expected a string"},
      // A bad value is reported before any missing field, and of two bad
      // values the one under the smaller key.
      {R"({"uiThemeMode":"Dark","fontSize":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"uiThemeMode":"Dark"})", "unknown variant `Dark`, expected one of `follow-terminal`, `light`, `dark`"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_outcome(prefs_table(), c.text), c.expected) << c.text;
  // The keys of a Value are in ascending order, so height is met before x and y although it comes
  // last in both the text and the table. Its range error hides the type errors of the other two.
  EXPECT_EQ(value_outcome(bounds_table(), R"({"y":"1","x":1.5,"height":-1})"),
            "invalid value: integer `-1`, expected u32");
}

// Elements are matched to fields by position, and a bad element is reported before the array is
// found too short: [300] fails on the u8 range, not on its length. With eleven elements the ten
// fields are read first and the surplus is then reported with the array's full length.
TEST(RecordValue, ArrayFormTakesFieldsInOrder) {
  const Case cases[] = {
      {"[]", "invalid length 0, expected struct Prefs with 10 elements"},
      // An optional field without the mark is required in the array form.
      {R"([15,"f"])", "invalid length 2, expected struct Prefs with 10 elements"},
      // N is the position of the first field that cannot be left out, past
      // the ones that may (windowBounds) or have defaults (logSavePath, mode).
      {R"([15,"f",null])", "invalid length 6, expected struct Prefs with 10 elements"},
      {R"([15,"f",null,null,"p"])", "invalid length 6, expected struct Prefs with 10 elements"},
      {R"([15,"f","/bin/sh",[1,2,3,4],"p","dark",["i","l","c"]])",
       R"(ok {"fontSize":15,"fontFamily":"f","shellPath":"/bin/sh","windowBounds":{"x":1,"y":2,"width":3,"height":4},)"
       R"("logSavePath":"p","uiThemeMode":"dark","button":{"id":"i","label":"l","command":"c"},"quickButtons":[],)"
       R"("inputHistory":[],"paneLayout":null})"},
      {R"([15,"f",null,null,"p","dark",["i","l","c"],[],[],{"b":1},"extra"])",
       "invalid length 11, expected fewer elements in array"},
      {R"([300])", "invalid value: integer `300`, expected u8"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_outcome(prefs_table(), c.text), c.expected) << c.text;
  // The array form works for a table on its own as well as nested, and negative numbers reach the
  // signed fields intact.
  EXPECT_EQ(*bounds_table().read(v("[-1920,0,1920,1080]")), (Bounds{-1920, 0, 1920, 1080}));
  // No field of this table may be left out, so the length reported is simply the number of
  // elements given.
  EXPECT_EQ(value_outcome(bounds_table(), "[10,20]"), "invalid length 2, expected struct WindowBounds with 4 elements");
  EXPECT_EQ(value_outcome(button_table(), R"(["a","b","c","d"])"), "invalid length 4, expected fewer elements in array");
}

// An opaque field passes its data through, but not its layout in the text: object keys come out
// sorted at each depth, so "b" before "a" inside z is written as "a", "b".
TEST(RecordValue, OpaqueValuesKeepTheirDataInKeyOrder) {
  auto r = prefs_table().read(v("{" + kMinimal + R"(,"paneLayout":{"root":1,"focusedPaneId":"p1","w":1.0,"z":{"b":[],"a":{}}}})"));
  ASSERT_TRUE(r.ok()) << r.err().text;
  ASSERT_TRUE(r->layout.has_value());
  EXPECT_EQ(to_compact(*r->layout), R"({"focusedPaneId":"p1","root":1,"w":1.0,"z":{"a":{},"b":[]}})");
  // The number forms survive too. 1 stays an unsigned integer and 1.0 stays a double, which is why
  // the latter is written as 1.0 and not 1.
  EXPECT_TRUE(r->layout->find("root")->is_uint());
  EXPECT_TRUE(r->layout->find("w")->is_double());
}

// Record fields are written in table order, while the keys inside the opaque layout are written in
// ascending order. Both orders appear in the one expected text.
TEST(RecordWrite, PrettyFormAndValueForm) {
  Prefs p = *prefs_table().read(v("{" + kMinimal + "}"));
  p.bounds = Bounds{-1920, 0, 1920, 1080};
  // Two buttons share an id on purpose: the list keeps both, in order. The quotes and the line
  // feed check that strings are escaped on the way out.
  p.buttons = {Button{"1", "", ""}, Button{"1", "\"q\"", "ls\n"}};
  p.layout = v(R"({"b":[1.5],"a":null})");
  EXPECT_EQ(prefs_table().to_pretty(p),
            "{\n"
            "  \"fontSize\": 15,\n"
            "  \"fontFamily\": \"f\",\n"
            "  \"shellPath\": null,\n"
            "  \"windowBounds\": {\n"
            "    \"x\": -1920,\n"
            "    \"y\": 0,\n"
            "    \"width\": 1920,\n"
            "    \"height\": 1080\n"
            "  },\n"
            "  \"logSavePath\": \"~/logs\",\n"
            "  \"uiThemeMode\": \"follow-terminal\",\n"
            "  \"button\": {\n"
            "    \"id\": \"i\",\n"
            "    \"label\": \"l\",\n"
            "    \"command\": \"c\"\n"
            "  },\n"
            "  \"quickButtons\": [\n"
            "    {\n"
            "      \"id\": \"1\",\n"
            "      \"label\": \"\",\n"
            "      \"command\": \"\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"1\",\n"
            "      \"label\": \"\\\"q\\\"\",\n"
            "      \"command\": \"ls\\n\"\n"
            "    }\n"
            "  ],\n"
            "  \"inputHistory\": [],\n"
            "  \"paneLayout\": {\n"
            "    \"a\": null,\n"
            "    \"b\": [\n"
            "      1.5\n"
            "    ]\n"
            "  }\n"
            "}");

  // The value form holds every field under its key, in ascending key order,
  // and reads back to the same record.
  const Value as_value = prefs_table().to_value(p);
  // Here id follows command, and windowBounds comes last, because a Value orders its keys by bytes
  // and forgets the table's order. None is still held as an explicit null under shellPath.
  EXPECT_EQ(to_compact(as_value),
            R"({"button":{"command":"c","id":"i","label":"l"},"fontFamily":"f","fontSize":15,"inputHistory":[],)"
            R"("logSavePath":"~/logs","paneLayout":{"a":null,"b":[1.5]},"quickButtons":[{"command":"","id":"1",)"
            R"("label":""},{"command":"ls\n","id":"1","label":"\"q\""}],"shellPath":null,"uiThemeMode":)"
            R"("follow-terminal","windowBounds":{"height":1080,"width":1920,"x":-1920,"y":0}})");
  // Three ways back to the same record: from the Value directly, from pretty text by way of a
  // Value, and from compact text on the text road.
  EXPECT_EQ(*prefs_table().read(as_value), p);
  EXPECT_EQ(*prefs_table().read(*parse(prefs_table().to_pretty(p))), p);
  EXPECT_EQ(*prefs_table().read_text(prefs_table().to_compact(p)), p);
}

// Starts from the smallest accepted object, then sets each omittable field to something that
// differs from its omitted state as little as possible.
TEST(RecordWrite, OmissionMarksLeaveFieldsOut) {
  auto minimal = conn_table().read_text(R"({"id":"a","name":"b","createdAt":0})");
  ASSERT_TRUE(minimal.ok()) << minimal.err().text();
  EXPECT_EQ(conn_table().to_compact(*minimal),
            R"({"id":"a","name":"b","protocol":"ssh","port":0,"createdAt":0,"lastUsed":null})");
  Conn full = *minimal;
  // An empty string is a value, not none, so group is written as "". Testing for emptiness instead
  // of for nullopt would lose it.
  full.group = "";
  full.auto_reconnect = true;
  // Differs from the default "manual" in case alone, which is enough for it to be written.
  full.reconnect_type = "Manual";
  full.last_used = 5;
  // An empty array is likewise a present value and is written as [], not omitted.
  full.meta = Value(Array{});
  EXPECT_EQ(conn_table().to_compact(full),
            R"({"id":"a","name":"b","group":"","protocol":"ssh","port":0,"createdAt":0,"lastUsed":5,)"
            R"("autoReconnect":true,"reconnectType":"Manual","meta":[]})");
  // Whatever was left out reads back as the same value.
  EXPECT_EQ(*conn_table().read_text(conn_table().to_pretty(*minimal)), *minimal);
  EXPECT_EQ(*conn_table().read_text(conn_table().to_pretty(full)), full);
}

// The column counts the bytes consumed when the error is raised. In {"id":1} inside a list, the 1
// is byte 8 and has been read, giving column 8. A bracket of the wrong type is refused before it
// is consumed, so "name":[ gives 9, the colon's column. A repeated key counts as a duplicate even
// if its first value was null. Surplus array elements are trailing characters here, where the
// value road reports an invalid length.
TEST(RecordText, ListOfRecordsWithPositions) {
  const Case cases[] = {
      {"  \n[ ]\n ", "ok"},
      {R"([{"id":"a","name":"b","createdAt":1},{"id":"c","name":"d","createdAt":2,"group":"g"}])",
       R"(ok {"id":"a","name":"b","protocol":"ssh","port":0,"createdAt":1,"lastUsed":null})"
       R"( {"id":"c","name":"d","group":"g","protocol":"ssh","port":0,"createdAt":2,"lastUsed":null})"},
      // Keys are compared after their escapes are decoded.
      {R"([{"\u0069d":"a","name":"b","createdAt":1}])",
       R"(ok {"id":"a","name":"b","protocol":"ssh","port":0,"createdAt":1,"lastUsed":null})"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {" \"x\"", "invalid type: string \"x\", expected a sequence at line 1 column 4"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[1]", "invalid type: integer `1`, expected struct Conn at line 1 column 2"},
      // Record errors: past the record's closing brace for a missing field...
      {R"([{"id":"a","name":"b"}])", "missing field `createdAt` at line 1 column 22"},
      {R"([{"ID":"a","name":"b","createdAt":1}])", "missing field `id` at line 1 column 36"},
      {"[\n  {\"id\":\"1\",\"name\":\"a\",\"createdAt\":1},\n  {\"id\":\"2\",\"name\":\"b\",\"createdAt\":2},\n"
       "  {\"id\":\"3\",\"name\":\"c\"}\n]",
       "missing field `createdAt` at line 4 column 23"},
      // ... past the repeated key and the blanks after it for a duplicate...
      {R"([{"id":"a","id" :"b"}])", "duplicate field `id` at line 1 column 16"},
      {R"([{"group":null,"group":null}])", "duplicate field `group` at line 1 column 22"},
      // ... past a scalar of the wrong type or range, before a bracket.
      {R"([{"id":1}])", "invalid type: integer `1`, expected a string at line 1 column 8"},
      {R"([{"port":65536}])", "invalid value: integer `65536`, expected u16 at line 1 column 14"},
      {R"([{"port":"2\"2"}])", "invalid type: string \"2\\\"2\", expected u16 at line 1 column 15"},
      {R"([{"protocol":null}])", "invalid type: null, expected a string at line 1 column 17"},
      {R"([{"name":[[1]]}])", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"([{"name":{"a":1}}])", "invalid type: map, expected a string at line 1 column 9"},
      // Unknown keys' values are checked for syntax.
      {R"([{"x":[1,}]}])", "expected value at line 1 column 10"},
      {R"([{"x":[1,]}])", "trailing comma at line 1 column 10"},
      {R"([{"x":{"a" 1}}])", "expected `:` at line 1 column 12"},
      {R"([{"x":tru}])", "expected ident at line 1 column 10"},
      {R"([{"x":[})", "expected value at line 1 column 8"},
      {R"([{"x":[[)", "EOF while parsing a list at line 1 column 8"},
      // The array form: too short fails past its bracket, extra elements are
      // trailing characters at the first of them.
      {R"([["a","b",null]])", "invalid length 5, expected struct Conn with 10 elements at line 1 column 15"},
      {R"([["a","b",null,"ssh",22,1,null,false,"manual",null,5]])", "trailing characters at line 1 column 52"},
      {R"([["a","b",null,"ssh",22,1,null,false,"manual",null,]])", "trailing comma at line 1 column 52"},
      {R"([["a","b",null,"telnet",23,7]])", "invalid length 6, expected struct Conn with 10 elements at line 1 column 29"},
      {R"([["a","b",null,"telnet",23,7,null,true,"tmux",{}]])",
       R"(ok {"id":"a","name":"b","protocol":"telnet","port":23,"createdAt":7,"lastUsed":null,)"
       R"("autoReconnect":true,"reconnectType":"tmux","meta":{}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_outcome(c.text), c.expected) << c.text;
}

// Fields are checked as their keys arrive, so the first bad entry in the text ends the reading,
// whatever its key.
TEST(RecordText, EntriesAreMetInTextOrder) {
  // The same object read from a value reports the smaller key instead.
  EXPECT_EQ(text_outcome(bounds_table(), R"({"y":"1","x":1.5,"height":-1})"),
            "invalid type: string \"1\", expected i32 at line 1 column 8");
  // On the value road the same text fails on fontSize, since that key sorts before uiThemeMode.
  EXPECT_EQ(text_outcome(prefs_table(), R"({"uiThemeMode":"Dark","fontSize":-1})"),
            "unknown variant `Dark`, expected one of `follow-terminal`, `light`, `dark` at line 1 column 21");
  // An enumeration may also be written as an object with one key naming the variant. Two keys are
  // refused, with the position before the opening brace.
  EXPECT_EQ(text_outcome(prefs_table(), R"({"uiThemeMode":{"a":1,"b":2}})"),
            "invalid value: map, expected map with a single key at line 1 column 15");
  // The object form {"dark":null} reads as the plain name and is written back as a string. The
  // expected text is a copy of the constant with the 15 characters of "follow-terminal" replaced.
  EXPECT_EQ(text_outcome(prefs_table(), "{" + kMinimal + R"(,"uiThemeMode":{"dark":null}})"),
            "ok " + std::string(kMinimalWritten).replace(kMinimalWritten.find("follow-terminal"), 15, "dark"));
  // Blanks after the record are passed over, but the reader insists on the end of the text: the
  // brace is byte 34, the blank 35 and the stray comma 36.
  EXPECT_EQ(text_outcome(bounds_table(), R"({"x":1,"y":2,"width":3,"height":4} ,)"),
            "trailing characters at line 1 column 36");
}

// Values under unknown keys are skipped without counting levels, while values that are kept obey
// the limit of the general reader, which refuses the 128th level.
TEST(RecordText, UnknownKeysAreExemptFromTheNestingLimit) {
  // At 200 levels this would exceed the limit if it were kept, so accepting it shows that the
  // skipping does not count depth.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(list_outcome(R"([{"x":)" + deep + R"(,"id":"a","name":"b","createdAt":1}])"),
            R"(ok {"id":"a","name":"b","protocol":"ssh","port":0,"createdAt":1,"lastUsed":null})");
  // Very deep and unclosed: a syntax error, never a crash.
  EXPECT_EQ(list_outcome(R"([{"x":)" + std::string(100000, '[')), "EOF while parsing a list at line 1 column 100006");
  // The type mismatch is found at the first bracket, before any descent, so the message is about
  // the type and not the nesting.
  EXPECT_EQ(list_outcome(R"([{"name":)" + deep + "}]"), "invalid type: sequence, expected a string at line 1 column 9");
  // A kept value counts every level: the list, the record and its arrays.
  auto with_meta = [](std::size_t depth) {
    // The list and the record add two levels to depth, and nine bytes stand before the first inner
    // bracket.
    return R"([{"meta":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"id":"a","name":"b","createdAt":1}])";
  };
  // 125 inner levels plus two make 127, the deepest accepted. Just the "ok " prefix is compared,
  // which keeps the long bracket run out of the expectation.
  EXPECT_EQ(list_outcome(with_meta(125)).substr(0, 3), "ok ");
  // One more level is the 128th. It fails on reading its opening bracket, at column 9 + 126 = 135.
  EXPECT_EQ(list_outcome(with_meta(126)), "recursion limit exceeded at line 1 column 135");
}

}  // namespace
}  // namespace velnorix::json
