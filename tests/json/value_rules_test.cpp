// Reading field kinds from JSON values: accepted ranges and the exact texts
// of every failure.
#include <string>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/value_rules.h"

namespace velnorix::json {
namespace {

// Checks how parsed JSON values are turned into integers, strings, booleans, lists and enumeration
// indexes, and pins the exact error text of each refusal. Table entries hold JSON source rather
// than ready values, so every case passes through `parse` before a reader sees it, and how a
// number is spelled can decide the result. Most tables flatten a reader's result into one string
// through `outcome`, which lets successes and failures share a column. Lists have no such text
// form, so their tests look at the result directly.
Value v(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.ok()) << text;
  // A text that does not parse is reported by the expectation above, and the test then carries on
  // with a default `Value`, so a second mismatch may follow from the same bad text.
  return r ? *r : Value();
}

// Turns a reader's result into text: the error's own text on failure, or "ok " and the value on
// success. `read` can be any callable that takes a `Value` alone.
template <class F>
std::string outcome(F read, std::string_view text) {
  // The parsed value is a temporary that is gone after this statement, so what `read` returns must
  // not point into it.
  auto r = read(v(text));
  if (!r) return r.err().text;
  // The type is chosen at compile time because `std::to_string` has no overload for a string.
  // Booleans need their own branch too: they would convert to int and print as 1 or 0.
  if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, std::string>) return "ok " + *r;
  else if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, bool>) return *r ? "ok true" : "ok false";
  else return "ok " + std::to_string(*r);
}

struct Case {
  std::string text;
  std::string expected;
};

// These descriptions are the "found" half of the reader errors below. The spelling of a number
// picks its kind: `15.0` stays floating point although it is whole, and `-0` becomes `-0.0`
// because an integer cannot keep the sign.
TEST(ValueRules, FoundValuesAreDescribed) {
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"15.0", "floating point `15.0`"},
      {"1.5", "floating point `1.5`"},
      {"-0", "floating point `-0.0`"},
      {"1e16", "floating point `1e+16`"},
      {"\"16\"", "string \"16\""},
      {"\"a\\\"b\\\\c\\n\\r\\t\\u0000\\u001b\\u007f\xC3\xA9\"", "string \"a\\\"b\\\\c\\n\\r\\t\\0\\u{1b}\\u{7f}\xC3\xA9\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_found(v(c.text)), c.expected) << c.text;
}

// An integer outside the range is an "invalid value", while anything that is not an integer is an
// "invalid type". Whole floating point numbers are not converted: `8e1` is refused as `80.0` even
// though 80 fits a u8.
TEST(ValueRules, IntegerKindsTakeTheirRangeOnly) {
  struct IntCase {
    const char* kind;
    std::string text;
    std::string expected;
  };
  // The limits are tried from both sides, such as 255 and 256 for u8. One past the u64 maximum no
  // longer fits an integer when parsed, so 18446744073709551616 arrives as a double and fails by
  // type, not by range.
  const IntCase cases[] = {
      {"u8", "0", "ok 0"},
      {"u8", "255", "ok 255"},
      {"u8", "256", "invalid value: integer `256`, expected u8"},
      {"u8", "300", "invalid value: integer `300`, expected u8"},
      {"u8", "-1", "invalid value: integer `-1`, expected u8"},
      {"u8", "15.0", "invalid type: floating point `15.0`, expected u8"},
      {"u8", "8e1", "invalid type: floating point `80.0`, expected u8"},
      {"u8", "-0", "invalid type: floating point `-0.0`, expected u8"},
      {"u8", "\"16\"", "invalid type: string \"16\", expected u8"},
      {"u8", "true", "invalid type: boolean `true`, expected u8"},
      {"u8", "null", "invalid type: null, expected u8"},
      {"u8", "[]", "invalid type: sequence, expected u8"},
      {"u16", "65535", "ok 65535"},
      {"u16", "65536", "invalid value: integer `65536`, expected u16"},
      {"u16", "22.0", "invalid type: floating point `22.0`, expected u16"},
      {"u32", "4294967295", "ok 4294967295"},
      {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"u32", "-9600", "invalid value: integer `-9600`, expected u32"},
      {"u32", "9600.5", "invalid type: floating point `9600.5`, expected u32"},
      {"u64", "18446744073709551615", "ok 18446744073709551615"},
      {"u64", "18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"u64", "-1", "invalid value: integer `-1`, expected u64"},
      {"u64", "{}", "invalid type: map, expected u64"},
      {"i32", "2147483647", "ok 2147483647"},
      {"i32", "2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"i32", "-2147483648", "ok -2147483648"},
      {"i32", "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"i32", "-1920", "ok -1920"},
      {"i32", "1.5", "invalid type: floating point `1.5`, expected i32"},
  };
  for (const auto& c : cases) {
    const std::string kind = c.kind;
    std::string got;
    // `kind` is a `std::string` so that this compares characters and not pointers. The last branch
    // takes whatever is left as i32, so a new kind in the table needs a branch of its own.
    if (kind == "u8") got = outcome(read_u8, c.text);
    else if (kind == "u16") got = outcome(read_u16, c.text);
    else if (kind == "u32") got = outcome(read_u32, c.text);
    else if (kind == "u64") got = outcome(read_u64, c.text);
    else got = outcome(read_i32, c.text);
    EXPECT_EQ(got, c.expected) << kind << " " << c.text;
  }
}

TEST(ValueRules, TextAndBooleanTakeOnlyTheirOwnType) {
  EXPECT_EQ(outcome(read_string, "\"\""), "ok ");
  // The JSON text holds the escape `\n`, which the parser decodes, so the expected text has a real
  // line break. The outer spaces are kept.
  EXPECT_EQ(outcome(read_string, "\" a\\nb \""), "ok  a\nb ");
  EXPECT_EQ(outcome(read_string, "null"), "invalid type: null, expected a string");
  EXPECT_EQ(outcome(read_string, "255"), "invalid type: integer `255`, expected a string");
  EXPECT_EQ(outcome(read_bool, "false"), "ok false");
  EXPECT_EQ(outcome(read_bool, "\"true\""), "invalid type: string \"true\", expected a boolean");
  // Numbers do not stand in for booleans, not even 1 and 0.
  EXPECT_EQ(outcome(read_bool, "1"), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(outcome(read_bool, "0"), "invalid type: integer `0`, expected a boolean");
  EXPECT_EQ(outcome(read_bool, "null"), "invalid type: null, expected a boolean");
}

TEST(ValueRules, ListsFailOnTheirFirstBadElement) {
  auto strings = read_string_list(v("[\"a\",\"\",\"c\"]"));
  ASSERT_TRUE(strings.ok());
  EXPECT_EQ(*strings, (std::vector<std::string>{"a", "", "c"}));
  // Both 5 and null are wrong here, and the error names the 5 because it comes first. It does not
  // give the element's position.
  EXPECT_EQ(read_string_list(v("[\"a\",5,null]")).err().text, "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_string_list(v("null")).err().text, "invalid type: null, expected a sequence");
  EXPECT_EQ(read_string_list(v("\"a\"")).err().text, "invalid type: string \"a\", expected a sequence");
  EXPECT_TRUE(read_string_list(v("[]"))->empty());

  auto bytes = read_byte_list(v("[0,27,255]"));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0, 27, 255}));
  EXPECT_EQ(read_byte_list(v("[1,256]")).err().text, "invalid value: integer `256`, expected u8");
  EXPECT_EQ(read_byte_list(v("{}")).err().text, "invalid type: map, expected a sequence");
}

// "AH8b" holds the sextets 0, 7, 60 and 27, which make the bytes 0, 127 and 27. "/w==" holds 63
// and 48, which make 255 with four zero bits left over.
TEST(ValueRules, ByteListsAlsoComeAsBase64) {
  auto bytes = read_byte_list(v(R"({"base64":"AH8b/w=="})"));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0, 127, 27, 255}));
  // In order: padding one short, non-zero leftover bits, a lone sextet, a trailing line break,
  // padding in the middle, a character outside the alphabet, and leading padding. `Zh==` would
  // give the same byte as `Zg==` if its leftover bits were ignored, so only one spelling is
  // accepted.
  for (const char* bad : {R"("Zg=")", R"("Zh==")", R"("Z===")", R"("Zm9v\n")", R"("Zm=v")", R"("Zm9*")", R"("=Zm9")"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(read_byte_list(v(std::string(R"({"base64":)") + bad + "}")).err().text,
              "invalid value: string, expected base64 text");
  }
  EXPECT_EQ(read_byte_list(v(R"({"base64":[1]})")).err().text, "invalid type: sequence, expected base64 text");
}

// The position in this array is what `read_enum` returns, so reordering the names changes the
// expected numbers below.
constexpr std::string_view kModes[] = {"follow-terminal", "light", "dark"};

// The map form `{"light":null}` means the same as the plain name, and its value must be null,
// called "unit" in the errors. Names are matched with their case, so `Dark` is unknown in either
// form.
TEST(ValueRules, EnumerationsReadANameOrAMapWithOneKey) {
  const Case cases[] = {
      {"\"follow-terminal\"", "ok 0"},
      {"\"dark\"", "ok 2"},
      {"{\"light\":null}", "ok 1"},
      {"\"Dark\"", "unknown variant `Dark`, expected one of `follow-terminal`, `light`, `dark`"},
      {"\"\"", "unknown variant ``, expected one of `follow-terminal`, `light`, `dark`"},
      {"{\"Dark\":null}", "unknown variant `Dark`, expected one of `follow-terminal`, `light`, `dark`"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"{\"dark\":null,\"light\":null}", "invalid value: map, expected map with a single key"},
      {"{\"dark\":true}", "invalid type: boolean `true`, expected unit"},
      {"{\"dark\":{}}", "invalid type: map, expected unit"},
      {"2", "invalid type: integer `2`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"[\"dark\"]", "invalid type: sequence, expected string or map"},
  };
  auto read_mode = [](const Value& x) { return read_enum(x, kModes); };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_mode, c.text), c.expected) << c.text;

  // The list of choices is worded by its length: one name stands alone, two are joined by "or",
  // and the three modes above follow "one of".
  constexpr std::string_view two[] = {"on", "off"};
  constexpr std::string_view one[] = {"only"};
  EXPECT_EQ(read_enum(v("\"x\""), two).err().text, "unknown variant `x`, expected `on` or `off`");
  EXPECT_EQ(read_enum(v("\"x\""), one).err().text, "unknown variant `x`, expected `only`");
}

}  // namespace
}  // namespace velnorix::json
