// Reading command arguments by kind: what each kind accepts and the exact
// texts of what it refuses.
#include "main/arguments.h"

#include <gtest/gtest.h>

#include "json/reader.h"

namespace velnorix {
namespace {

// A text that does not parse is a failure of the test, not of the code under test. EXPECT records
// it and the default value lets the caller go on, as ASSERT cannot be used in a function that
// returns a value.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(v).value() : json::Value();
}

// One row of the table: a kind, the whole arguments object holding the key `k`, and the outcome.
// The expected text is only the part after the frame that names key and command, which the test
// puts in front.
struct Case {
  ArgKind kind;
  const char* args;      // the arguments object
  const char* expected;  // "" when the value reads
};

class ArgumentKinds : public ::testing::TestWithParam<Case> {};

TEST_P(ArgumentKinds, ReadOrRefuseWithTheFramedText) {
  const Case& c = GetParam();
  auto r = read_argument("cmd", ArgSpec{"k", c.kind}, parse(c.args));
  // An empty text marks a row that must read. Only success is checked there, so what the value
  // reads as is left to the tests further down.
  if (std::string(c.expected).empty()) {
    EXPECT_TRUE(r) << c.args << " -> " << (r ? "" : r.err().text);
  } else {
    // ASSERT, because the next line takes the error out of the result and there is none when the
    // value was read.
    ASSERT_FALSE(r) << c.args;
    // The refused 70000 for a U16 gives in full: invalid args `k` for command `cmd`: invalid
    // value: integer `70000`, expected u16.
    EXPECT_EQ(r.err().text, std::string("invalid args `k` for command `cmd`: ") + c.expected);
  }
}

// The rows pin which complaint wins. A value of the wrong type is an "invalid type", a whole
// number out of range an "invalid value": 70000 is refused as U16 but reads as U32. Any floating
// point number is the wrong type even when it is whole, so 8e1 is refused as `80.0`. A bad list
// element is reported by itself, without its position. Optional kinds and ReconnectType take both
// null and a missing key, while TransferMode needs its key.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentKinds,
    ::testing::Values(
        Case{ArgKind::Text, R"({"k":"x"})", ""},
        Case{ArgKind::Text, R"({})", "command cmd missing required key k"},
        Case{ArgKind::Text, R"({"k":null})", "invalid type: null, expected a string"},
        Case{ArgKind::Text, R"({"k":5})", "invalid type: integer `5`, expected a string"},
        Case{ArgKind::OptionalText, R"({})", ""},
        Case{ArgKind::OptionalText, R"({"k":null})", ""},
        Case{ArgKind::OptionalText, R"({"k":true})", "invalid type: boolean `true`, expected a string"},
        Case{ArgKind::U16, R"({"k":65535})", ""},
        Case{ArgKind::U16, R"({"k":70000})", "invalid value: integer `70000`, expected u16"},
        Case{ArgKind::U32, R"({"k":70000})", ""},
        Case{ArgKind::U16, R"({"k":80.0})", "invalid type: floating point `80.0`, expected u16"},
        Case{ArgKind::U16, R"({"k":8e1})", "invalid type: floating point `80.0`, expected u16"},
        Case{ArgKind::U16, R"({"k":"80"})", "invalid type: string \"80\", expected u16"},
        Case{ArgKind::U16, R"({"k":-1})", "invalid value: integer `-1`, expected u16"},
        Case{ArgKind::U16, R"({"k":null})", "invalid type: null, expected u16"},
        Case{ArgKind::U8, R"({"k":256})", "invalid value: integer `256`, expected u8"},
        Case{ArgKind::U64, R"({"k":18446744073709551615})", ""},
        Case{ArgKind::U64, R"({"k":0})", ""},
        Case{ArgKind::U64, R"({"k":-5})", "invalid value: integer `-5`, expected u64"},
        Case{ArgKind::OptionalU64, R"({"k":null})", ""},
        Case{ArgKind::OptionalU64, R"({"k":1.5})", "invalid type: floating point `1.5`, expected u64"},
        Case{ArgKind::Bool, R"({"k":"true"})", "invalid type: string \"true\", expected a boolean"},
        Case{ArgKind::Bool, R"({})", "command cmd missing required key k"},
        Case{ArgKind::OptionalBool, R"({})", ""},
        Case{ArgKind::TextList, R"({"k":["a","b"]})", ""},
        Case{ArgKind::TextList, R"({"k":["a",1]})", "invalid type: integer `1`, expected a string"},
        Case{ArgKind::TextList, R"({"k":"a"})", "invalid type: string \"a\", expected a sequence"},
        Case{ArgKind::ByteList, R"({"k":[0,255]})", ""},
        Case{ArgKind::ByteList, R"({"k":[0,256]})", "invalid value: integer `256`, expected u8"},
        Case{ArgKind::ByteList, R"({"k":[-1]})", "invalid value: integer `-1`, expected u8"},
        Case{ArgKind::ReconnectType, R"({"k":"tmux"})", ""},
        Case{ArgKind::ReconnectType, R"({"k":{"screen":null}})", ""},
        Case{ArgKind::ReconnectType, R"({"k":null})", ""},
        Case{ArgKind::ReconnectType, R"({})", ""},
        Case{ArgKind::ReconnectType, R"({"k":"Tmux"})",
             "unknown variant `Tmux`, expected one of `manual`, `simple`, `screen`, `tmux`"},
        Case{ArgKind::TransferMode, R"({"k":"scp"})", ""},
        Case{ArgKind::TransferMode, R"({"k":"ftp"})", "unknown variant `ftp`, expected `sftp` or `scp`"},
        Case{ArgKind::TransferMode, R"({})", "command cmd missing required key k"}));

// The value comes back in a std::any, so its exact type is part of the contract: any_cast throws
// when the type differs. Optional kinds hold a std::optional even when a value is there, as the 7
// shows.
TEST(Arguments, AbsentOptionalsReadAsNoValue) {
  auto r = read_argument("c", ArgSpec{"k", ArgKind::OptionalText}, parse("{}"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(std::any_cast<std::optional<std::string>>(*r).has_value());
  auto u = read_argument("c", ArgSpec{"k", ArgKind::OptionalU64}, parse(R"({"k":7})"));
  ASSERT_TRUE(u);
  EXPECT_EQ(std::any_cast<std::optional<std::uint64_t>>(*u), 7u);
}

// Arguments that are no object count as an object without the key, so the error is the missing key
// and not a wrong type. The string "k" equals the key and still does not count as having it.
TEST(Arguments, NonObjectArgumentsHoldNoKeys) {
  for (const char* args : {"[1,2]", "\"k\"", "null", "3"}) {
    auto r = read_argument("c", ArgSpec{"k", ArgKind::Text}, parse(args));
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.err().text, "invalid args `k` for command `c`: command c missing required key k");
  }
}

// Reading follows the order of the specs and stops at the first failure: `id` reads, `cols` is a
// string and is refused, and `rows` is never reported.
TEST(Arguments, FirstBadKeyInReadingOrderIsReported) {
  // `cols` is bad and `rows` missing: only `cols` is reported.
  std::vector<ArgSpec> specs{{"id", ArgKind::Text}, {"cols", ArgKind::U16}, {"rows", ArgKind::U16}};
  auto r = read_arguments("resize_pty", specs, parse(R"({"id":"tab-1","cols":"80"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.err().text, "invalid args `cols` for command `resize_pty`: invalid type: string \"80\", expected u16");
}

}  // namespace
}  // namespace velnorix
