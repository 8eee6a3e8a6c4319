// The compact and pretty forms, string escapes and number forms, byte for byte.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/json_text.h"
#include "json/reader.h"
#include "json/writer.h"

namespace velnorix::json {
namespace {

// Pins the exact bytes the JSON writer produces for strings, numbers and nested values, in compact
// and pretty form. Strings are checked against literals and against a slow reference encoder,
// numbers against a table of forms. Whole documents are parsed, written and compared as text, and
// some are parsed again to show that nothing was lost. The streaming `Writer` is driven call by
// call through one sequence for both styles.
std::string as_literal(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

TEST(Writer, EscapesEveryControlCharacterAndNothingElse) {
  std::string controls;
  // The string is built byte by byte because it starts with NUL, which would end a string literal
  // passed as a C string.
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  EXPECT_EQ(as_literal(controls),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\"");
  EXPECT_EQ(as_literal("\"\\/"), "\"\\\"\\\\/\"");
  // U+007F and every non-ASCII character stay raw.
  EXPECT_EQ(as_literal("\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), "\"\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"");
  EXPECT_EQ(as_literal("\x1b[1;31mred\x1b[0m\ttab/slash \xC3\xA9"), "\"\\u001b[1;31mred\\u001b[0m\\ttab/slash \xC3\xA9\"");
  EXPECT_EQ(as_literal(""), "\"\"");
  EXPECT_EQ(json_string("a\"b").text, "\"a\\\"b\"");
}

// A byte-at-a-time reference for the block scanner: an escape at every
// offset of strings longer than one block, and bytes whose high bit is set
// next to them, must come out the same.
TEST(Writer, BlockScannerFindsEscapesAtEveryOffset) {
  auto reference = [](std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
      // Where `char` is signed, a byte such as 0xC3 is negative and would pass the `< 0x20` test
      // as a control character.
      const auto b = static_cast<unsigned char>(c);
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else if (c == '\n') out += "\\n";
      else if (b < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", b);
        out += buf;
      } else out.push_back(c);
    }
    return out + "\"";
  };
  // 0 and 0x1F are the two ends of the control range.
  for (const char special : {'"', '\\', '\x1f', '\0', '\n'}) {
    // Lengths just around 16 and 32, and 70, leave tails of different sizes after the last
    // multiple of 16.
    for (std::size_t len : {15u, 16u, 17u, 31u, 33u, 70u}) {
      for (std::size_t at = 0; at < len; ++at) {
        std::string s(len, 'a');
        // Every third byte gets its high bit set: 0xC3 where k is even, 0xFF where it is odd. The
        // result is not valid UTF-8, so the bytes must pass through unchecked. The special goes in
        // afterwards, or this loop would overwrite it at offsets 0, 3, 6 and so on.
        for (std::size_t k = 0; k < len; k += 3) s[k] = static_cast<char>(0xC3 + (k % 2) * 0x3C);
        s[at] = special;
        ASSERT_EQ(as_literal(s), reference(s)) << "len " << len << " at " << at;
      }
    }
  }
}

TEST(Writer, NumbersTakeTheirFixedForms) {
  struct Case {
    double d;
    std::string text;
  };
  // Plain digits are used from 0.00001 up to 1e15, and an exponent at 0.000001 and at 1e16. Whole
  // numbers keep a `.0` in the plain form, and positive exponents carry a plus sign. Infinities
  // and NaN become null, since JSON has no number for them.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {12.5, "12.5"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {0.00001, "0.00001"},
      {0.00001234, "0.00001234"},
      {0.000001, "1e-6"},
      {0.00000015, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_compact(Value(c.d)), c.text) << c.d;
  // The extreme integers would lose digits if they were written by way of a double, which is exact
  // only up to 2^53.
  EXPECT_EQ(to_compact(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(to_compact(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(to_compact(Value(-7)), "-7");
}

TEST(Writer, DoublesReadBackToTheSameValue) {
  // 9007199254740993 is 2^53 + 1, which no double holds, so the literal itself is already
  // 9007199254740992. The last two values are the smallest subnormal and the smallest normal
  // double.
  for (const double d : {0.1, 1.0 / 3, 2.0 / 3 * 1e-7, 6.02214076e23, 1e15 + 0.5, 9007199254740993.0, 5e-324,
                         2.2250738585072014e-308}) {
    auto back = parse(to_compact(Value(d)));
    ASSERT_TRUE(back.ok()) << d;
    // A double must not come back as an integer, which is why whole values need their `.0` or
    // exponent.
    ASSERT_TRUE(back->is_double());
    EXPECT_EQ(back->as_double(), d);
  }
}

// The keys are out of order on purpose, because objects are written sorted by byte: `Zone` comes
// before `a` since capitals sort first, and `tab` before `tabs` since a prefix does.
const char* const kNested =
    R"({"b":[1,{},[],{"y":null,"x":[true,false]}],"a":{},"Zone":"z","c":[],"tab":1.0,"tabs":-2})";

TEST(Writer, CompactFormHasNoSpaceOutsideStrings) {
  EXPECT_EQ(to_compact(*parse(kNested)),
            R"({"Zone":"z","a":{},"b":[1,{},[],{"x":[true,false],"y":null}],"c":[],"tab":1.0,"tabs":-2})");
  EXPECT_EQ(to_compact(*parse(" [ \"a b\" , { } ] ")), "[\"a b\",{}]");
}

TEST(Writer, PrettyFormIndentsTwoSpacesPerLevel) {
  EXPECT_EQ(to_pretty(*parse(kNested)),
            "{\n"
            "  \"Zone\": \"z\",\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {},\n"
            "    [],\n"
            "    {\n"
            "      \"x\": [\n"
            "        true,\n"
            "        false\n"
            "      ],\n"
            "      \"y\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": [],\n"
            "  \"tab\": 1.0,\n"
            "  \"tabs\": -2\n"
            "}");
  EXPECT_EQ(to_pretty(*parse("[]")), "[]");
  EXPECT_EQ(to_pretty(*parse("{}")), "{}");
  EXPECT_EQ(to_pretty(*parse("\"a\"")), "\"a\"");
  // Only an empty container stays on one line. The outer array has an element, so it opens up even
  // though that element is empty.
  EXPECT_EQ(to_pretty(*parse("[[]]")), "[\n  []\n]");
}

TEST(Writer, StreamingWriterServesBothForms) {
  // The caller gives only keys, values and the begin and end calls; commas, line breaks and
  // indentation come from the writer.
  auto build = [](Style style) {
    std::string out;
    Writer w(out, style);
    w.begin_object();
    w.key("fontSize");
    w.uint(15);
    w.key("x");
    w.integer(-1920);
    w.key("shellPath");
    w.null();
    w.key("quickButtons");
    w.begin_array();
    w.end_array();
    w.key("list");
    w.begin_array();
    w.string("a");
    w.boolean(false);
    w.number(2.0);
    // A complete `Value` can be put in the middle of a stream and is indented from the current
    // depth: its `k` stands at six spaces in the pretty form.
    w.value(*parse("{\"k\":[1]}"));
    w.end_array();
    w.end_object();
    return out;
  };
  // Streamed keys keep the order of the calls, here `fontSize`, `x`, `shellPath`, and are not
  // sorted as those of a `Value` are.
  EXPECT_EQ(build(Style::compact),
            R"({"fontSize":15,"x":-1920,"shellPath":null,"quickButtons":[],"list":["a",false,2.0,{"k":[1]}]})");
  EXPECT_EQ(build(Style::pretty),
            "{\n"
            "  \"fontSize\": 15,\n"
            "  \"x\": -1920,\n"
            "  \"shellPath\": null,\n"
            "  \"quickButtons\": [],\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    false,\n"
            "    2.0,\n"
            "    {\n"
            "      \"k\": [\n"
            "        1\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(Writer, WrittenValuesParseBackEqual) {
  // The spelling may change on the way, as 0.000001 is written `1e-6`, so values are compared and
  // not texts. Empty keys are covered as well.
  const char* texts[] = {kNested, "[0.000001,1e21,-0.0,18446744073709551615,-9223372036854775808]",
                         "\"\\u0000\\u001b\\\"\\\\\xF0\x9F\x98\x80\"", "{\"\":{\"\":[]}}"};
  for (const char* t : texts) {
    const Value v = *parse(t);
    EXPECT_EQ(*parse(to_compact(v)), v) << t;
    EXPECT_EQ(*parse(to_pretty(v)), v) << t;
  }
}

}  // namespace
}  // namespace velnorix::json
