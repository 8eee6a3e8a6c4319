// The text reader: what it accepts, the message and position of each syntax
// error, numbers' forms and the nesting limit.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "json/json_text.h"
#include "json/reader.h"
#include "json/writer.h"

namespace velnorix::json {
namespace {

std::string outcome(std::string_view text) {
  auto r = parse(text);
  if (!r) return r.err().text();
  return "ok " + to_compact(*r);
}

struct Case {
  std::string text;
  std::string expected;
};

TEST(Reader, SyntaxErrorsCarryMessageAndPosition) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e-", "EOF while parsing a value at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,x]", "expected value at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"nul1", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"fals e", "expected ident at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1 , }", "trailing comma at line 1 column 10"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}}", "trailing characters at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      // The offending line feed ends its line, so the position is on the next.
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xC3(\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << "text: " << c.text;
}

TEST(Reader, ColumnsCountBytesAndCarriageReturnsBelongToTheirLine) {
  const Case cases[] = {
      // A carriage return is the last byte of its line: the first byte of
      // line 2 is still column 1.
      {"[1,\r\nx]", "expected value at line 2 column 1"},
      {"[1,\r\n\r\n  x]", "expected value at line 3 column 3"},
      // A three-byte character counts three columns.
      {"[\"\xE2\x82\xAC\" x]", "expected `,` or `]` at line 1 column 8"},
      // An error at a line feed lies on the line it ends.
      {"{\"a\"\n", "EOF while parsing an object at line 2 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << "text: " << c.text;
}

TEST(Reader, AcceptsValuesAndDecodesEscapes) {
  const Case cases[] = {
      {" \t\r\n{\"a\" : [ true , false , null ] } \n", "ok {\"a\":[true,false,null]}"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "ok \"\\\"\\\\/\\b\\f\\n\\r\\t\""},
      {"\"\\u0041\\u00e9\\u20AC\\uD83D\\uDE00\"", "ok \"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\"\\u0000\"", "ok \"\\u0000\""},
      {"\"\x7F \xC3\xA9\"", "ok \"\x7F \xC3\xA9\""},
      {"[]", "ok []"},
      {"{}", "ok {}"},
      // Keys are held once each, in ascending byte order; the last repeat wins.
      {"{\"b\":1,\"a\":2,\"b\":3}", "ok {\"a\":2,\"b\":3}"},
      {"{\"tabs\":1,\"tab\":2,\"area\":3,\"Zone\":4}", "ok {\"Zone\":4,\"area\":3,\"tab\":2,\"tabs\":1}"},
      {"{\"\xC3\xA9\":1,\"z\":2}", "ok {\"z\":2,\"\xC3\xA9\":1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << "text: " << c.text;
}

// Clean runs are skipped many bytes at a time: whatever byte ends the run,
// at whatever offset of a long string, it is met where it stands.
TEST(Reader, EveryKindOfStopIsMetAtEveryOffsetOfALongString) {
  struct Stop {
    std::string raw;      // as written in the text
    std::string decoded;  // what the string holds there, or "" for an error
    std::string error;    // the message of the error it causes
  };
  const Stop stops[] = {
      {"\\\"", "\"", ""},
      {"\\\\", "\\", ""},
      {"\\r\\n", "\r\n", ""},
      {"\\u00e9", "\u00e9", ""},
      {"\u00e9", "\u00e9", ""},
      {"\u6771", "\u6771", ""},
      {"\x7f", "\x7f", ""},
      {"\x01", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\xff", "", "invalid unicode code point"},
  };
  for (const Stop& stop : stops) {
    for (std::size_t before = 0; before < 40; ++before) {
      const std::string head(before, 'a'), tail(21, 'b');
      const std::string text = "\"" + head + stop.raw + tail + "\"";
      auto r = parse(text);
      if (stop.error.empty()) {
        ASSERT_TRUE(r) << before << ": " << r.err().text();
        EXPECT_EQ(r->as_string(), head + stop.decoded + tail) << before;
      } else {
        ASSERT_FALSE(r) << before;
        EXPECT_EQ(r.err().text(), stop.error + " at line 1 column " + std::to_string(before + 2)) << before;
      }
    }
  }
}

TEST(Reader, NumbersKeepTheFormTheyWereWrittenIn) {
  struct NumberCase {
    std::string text;
    Value::Kind kind;
    std::string written;
  };
  const NumberCase cases[] = {
      {"0", Value::Kind::UInt, "0"},
      {"18446744073709551615", Value::Kind::UInt, "18446744073709551615"},
      {"-1", Value::Kind::NegInt, "-1"},
      {"-9223372036854775808", Value::Kind::NegInt, "-9223372036854775808"},
      // Outside both integer ranges: a double.
      {"18446744073709551616", Value::Kind::Double, "1.8446744073709552e+19"},
      {"-9223372036854775809", Value::Kind::Double, "-9.223372036854776e+18"},
      {"-0", Value::Kind::Double, "-0.0"},
      {"15.0", Value::Kind::Double, "15.0"},
      {"2e1", Value::Kind::Double, "20.0"},
      {"2E+1", Value::Kind::Double, "20.0"},
      {"1e2", Value::Kind::Double, "100.0"},
      {"2.00", Value::Kind::Double, "2.0"},
      {"0.1", Value::Kind::Double, "0.1"},
      {"1e-400", Value::Kind::Double, "0.0"},
      {"1.7976931348623157e308", Value::Kind::Double, "1.7976931348623157e+308"},
      {"123456789012345678901234567890", Value::Kind::Double, "1.2345678901234568e+29"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.err().text();
    EXPECT_EQ(r->kind(), c.kind) << c.text;
    EXPECT_EQ(to_compact(*r), c.written) << c.text;
  }
  EXPECT_TRUE(std::signbit(parse("-0")->as_double()));
  EXPECT_EQ(parse("-9223372036854775808")->as_neg_int(), INT64_MIN);
}

std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// A long array of byte numbers is held one byte an item, and is still the
// array it was in every way that shows; anything else in such an array is
// read, or refused, as it always was.
TEST(Reader, LongArraysOfByteNumbersAreHeldAsBytes) {
  auto list = [](std::size_t n, const std::string& last) {
    std::string text = "[";
    for (std::size_t i = 0; i + 1 < n; ++i) text += std::to_string(i % 256) + (i % 7 == 0 ? " , " : ",");
    return text + last + "]";
  };
  const std::size_t n = kMinByteArray;
  auto bytes = parse(list(n, "255"));
  ASSERT_TRUE(bytes.ok());
  EXPECT_TRUE(bytes->is_byte_array());
  EXPECT_TRUE(bytes->is_array());
  ASSERT_EQ(bytes->as_byte_array().size(), n);
  EXPECT_EQ(bytes->as_byte_array()[8], 8);
  EXPECT_EQ(bytes->as_byte_array().back(), 255);
  Array plain;
  for (std::size_t i = 0; i + 1 < n; ++i) plain.emplace_back(static_cast<std::uint64_t>(i % 256));
  plain.emplace_back(std::uint64_t{255});
  EXPECT_EQ(*bytes, Value(plain));
  EXPECT_EQ(to_compact(*bytes), to_compact(Value(plain)));

  EXPECT_FALSE(parse(list(n - 1, "255"))->is_byte_array()) << "a short one stays an ordinary array";
  // Items that are not plain byte numbers: an ordinary array, or the same
  // error as ever.
  for (const std::string last : {"256", "1.0", "-1", "1e2", "\"1\"", "null", "[1]"}) {
    auto other = parse(list(n, last));
    ASSERT_TRUE(other.ok()) << last;
    EXPECT_FALSE(other->is_byte_array()) << last;
    EXPECT_EQ(other->as_array().size(), n) << last;
  }
  std::string prefix = list(n, "1");
  prefix.pop_back();
  const auto column = [&](std::size_t extra) { return std::to_string(prefix.size() + extra); };
  EXPECT_EQ(outcome(prefix + ",01]"), "invalid number at line 1 column " + column(3));
  EXPECT_EQ(outcome(prefix + ",]"), "trailing comma at line 1 column " + column(2));
  EXPECT_EQ(outcome(prefix), "EOF while parsing a list at line 1 column " + column(0));
}

// Bytes that are not UTF-8 (a file name as a server has it) leave as the
// escapes of the lone low surrogates U+DC80 to U+DCFF and come back as the
// same bytes; any other lone surrogate is still refused.
TEST(Reader, BytesThatAreNotUtf8TravelAsLoneLowSurrogateEscapes) {
  const std::string bytes = std::string("bad\xff\xfe") + "\xc3\xa9" + "\x1b\"" + "\xed\xa0\x80" + "\xc3";
  std::string text;
  append_quoted_bytes(text, bytes);
  EXPECT_EQ(text, R"("bad\udcff\udcfe)" "\xc3\xa9" R"(\u001b\"\udced\udca0\udc80\udcc3")");
  auto back = parse(text);
  ASSERT_TRUE(back.ok()) << back.err().text();
  EXPECT_EQ(back->as_string(), bytes);
  EXPECT_EQ(json_byte_string("plain é").text, json_string("plain é").text);
  EXPECT_EQ(outcome(R"("\udc7f")"), "lone leading surrogate in hex escape at line 1 column 7");
  EXPECT_EQ(outcome(R"("\udd00")"), "lone leading surrogate in hex escape at line 1 column 7");
}

TEST(Reader, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  EXPECT_TRUE(parse(nested(127)).ok());
  EXPECT_EQ(outcome(nested(128)), "recursion limit exceeded at line 1 column 128");
  // Objects count like arrays, and a deep value under any key counts too.
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"k\":";
  EXPECT_TRUE(parse(objects + "1" + std::string(127, '}')).ok());
  EXPECT_EQ(outcome("{\"unknown\":" + nested(127) + "}"), "recursion limit exceeded at line 1 column 138");
  // A huge depth fails at the limit instead of exhausting the stack.
  EXPECT_EQ(outcome(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(Reader, ErrorTextWithoutPositionIsTheMessageAlone) {
  EXPECT_EQ((ReadError{"missing field `id`", std::nullopt}).text(), "missing field `id`");
  EXPECT_EQ((ReadError{"missing field `id`", Position{9, 3}}).text(), "missing field `id` at line 9 column 3");
  EXPECT_EQ(position_of("ab\ncd\n", 4), (Position{2, 1}));
  EXPECT_EQ(position_of("ab\ncd\n", 6), (Position{3, 0}));
}

// A value read from such escapes, in a key or a text, is written back with
// them in both forms, so what a file holds stays UTF-8 and reads back the
// same value.
TEST(Reader, AValueHoldingBytesThatAreNotUtf8ReadsBackFromBothForms) {
  auto value = parse(R"({"i@t\r\udcbe/ ca\nd": ["b\udcff", "é"]})");
  ASSERT_TRUE(value.ok()) << value.err().text();
  EXPECT_EQ(to_compact(*value), R"({"i@t\r\udcbe/ ca\nd":["b\udcff","é"]})");
  for (const std::string& text : {to_compact(*value), to_pretty(*value)}) {
    auto again = parse(text);
    ASSERT_TRUE(again.ok()) << again.err().text() << " in " << text;
    EXPECT_TRUE(*again == *value) << text;
  }
}

}  // namespace
}  // namespace velnorix::json

