// Reading command arguments by the body's parameter type: what each type
// accepts and the exact texts of what it refuses.
#include "core/arg_reader.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "remote_files/transfer_mode.h"
#include "ssh/reconnect_type.h"

namespace velnorix {
namespace {

// Text that doesn't parse fails the test through EXPECT_TRUE but doesn't stop it: the caller goes
// on with a default-constructed value, so a malformed row may also report a mismatch further on.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(v).value() : json::Value();
}

// The outcome of reading key `k` of `args` as a T: "" when it reads, else
// the error text.
using ReadAs = std::string (*)(const json::Value& args);
// Every instantiation has the same signature whatever T is, so one table can hold readers for
// different types as plain function pointers. The command is fixed as `cmd` and the key as `k`,
// and the expected texts rely on both.
template <class T>
std::string read_as(const json::Value& args) {
  auto r = read_argument<T>("cmd", "k", args);
  // The value itself is dropped here, so a row that reads proves only that it was accepted. The
  // Arguments tests below check what was read.
  return r ? "" : r.err().text;
}

using Text = std::string;
using OptText = std::optional<std::string>;
using OptReconnect = std::optional<ssh::ReconnectType>;
using TransferMode = remote_files::SshTransferMode;

struct Case {
  ReadAs read;
  const char* args;      // the arguments object
  // Only the part after the common prefix, which the test body puts in front.
  const char* expected;  // "" when the value reads
};

class ArgumentKinds : public ::testing::TestWithParam<Case> {};

TEST_P(ArgumentKinds, ReadOrRefuseWithTheFramedText) {
  const Case& c = GetParam();
  const std::string outcome = c.read(parse(c.args));
  // Wrapped in std::string so that the characters are tested, not the pointer.
  if (std::string(c.expected).empty()) {
    EXPECT_EQ(outcome, "") << c.args;
  } else {
    // The whole text must match. For `{"k":5}` read as a string that is "invalid args `k` for
    // command `cmd`: invalid type: integer `5`, expected a string".
    EXPECT_EQ(outcome, std::string("invalid args `k` for command `cmd`: ") + c.expected) << c.args;
  }
}

// Rows come in contrasting pairs. 70000 is refused as u16 with "invalid value" but reads as u32,
// while a value of the wrong kind gives "invalid type". 80.0 and 8e1 are both refused as floating
// point although they are whole numbers. A plain type tells an absent key from a null one, and an
// optional accepts both. A bad list element is reported by its own error, without its position.
// Tests are numbered by row, so a row added in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentKinds,
    ::testing::Values(
        Case{read_as<Text>, R"({"k":"x"})", ""},
        Case{read_as<Text>, R"({})", "command cmd missing required key k"},
        Case{read_as<Text>, R"({"k":null})", "invalid type: null, expected a string"},
        Case{read_as<Text>, R"({"k":5})", "invalid type: integer `5`, expected a string"},
        Case{read_as<OptText>, R"({})", ""},
        Case{read_as<OptText>, R"({"k":null})", ""},
        Case{read_as<OptText>, R"({"k":true})", "invalid type: boolean `true`, expected a string"},
        Case{read_as<std::uint16_t>, R"({"k":65535})", ""},
        Case{read_as<std::uint16_t>, R"({"k":70000})", "invalid value: integer `70000`, expected u16"},
        Case{read_as<std::uint32_t>, R"({"k":70000})", ""},
        Case{read_as<std::uint16_t>, R"({"k":80.0})", "invalid type: floating point `80.0`, expected u16"},
        Case{read_as<std::uint16_t>, R"({"k":8e1})", "invalid type: floating point `80.0`, expected u16"},
        Case{read_as<std::uint16_t>, R"({"k":"80"})", "invalid type: string \"80\", expected u16"},
        Case{read_as<std::uint16_t>, R"({"k":-1})", "invalid value: integer `-1`, expected u16"},
        Case{read_as<std::uint16_t>, R"({"k":null})", "invalid type: null, expected u16"},
        Case{read_as<std::uint8_t>, R"({"k":256})", "invalid value: integer `256`, expected u8"},
        Case{read_as<std::uint64_t>, R"({"k":18446744073709551615})", ""},
        Case{read_as<std::uint64_t>, R"({"k":0})", ""},
        Case{read_as<std::uint64_t>, R"({"k":-5})", "invalid value: integer `-5`, expected u64"},
        Case{read_as<std::optional<std::uint64_t>>, R"({"k":null})", ""},
        Case{read_as<std::optional<std::uint64_t>>, R"({"k":1.5})", "invalid type: floating point `1.5`, expected u64"},
        Case{read_as<bool>, R"({"k":"true"})", "invalid type: string \"true\", expected a boolean"},
        Case{read_as<bool>, R"({})", "command cmd missing required key k"},
        Case{read_as<std::optional<bool>>, R"({})", ""},
        Case{read_as<std::vector<std::string>>, R"({"k":["a","b"]})", ""},
        Case{read_as<std::vector<std::string>>, R"({"k":["a",1]})", "invalid type: integer `1`, expected a string"},
        Case{read_as<std::vector<std::string>>, R"({"k":"a"})", "invalid type: string \"a\", expected a sequence"},
        Case{read_as<std::vector<std::uint8_t>>, R"({"k":[0,255]})", ""},
        Case{read_as<std::vector<std::uint8_t>>, R"({"k":[0,256]})", "invalid value: integer `256`, expected u8"},
        Case{read_as<std::vector<std::uint8_t>>, R"({"k":[-1]})", "invalid value: integer `-1`, expected u8"},
        Case{read_as<OptReconnect>, R"({"k":"tmux"})", ""},
        Case{read_as<OptReconnect>, R"({"k":{"screen":null}})", ""},
        Case{read_as<OptReconnect>, R"({"k":null})", ""},
        Case{read_as<OptReconnect>, R"({})", ""},
        Case{read_as<OptReconnect>, R"({"k":"Tmux"})",
             "unknown variant `Tmux`, expected one of `manual`, `simple`, `screen`, `tmux`"},
        Case{read_as<TransferMode>, R"({"k":"scp"})", ""},
        Case{read_as<TransferMode>, R"({"k":"ftp"})", "unknown variant `ftp`, expected `sftp` or `scp`"},
        Case{read_as<TransferMode>, R"({})", "command cmd missing required key k"}));

TEST(Arguments, AbsentOptionalsReadAsNoValueAndPresentOnesAsTheirType) {
  auto r = read_argument<OptText>("c", "k", parse("{}"));
  ASSERT_TRUE(r);
  // Two layers: the read succeeded, and the optional it produced is empty.
  EXPECT_FALSE(r->has_value());
  auto u = read_argument<std::optional<std::uint64_t>>("c", "k", parse(R"({"k":7})"));
  ASSERT_TRUE(u);
  // An empty optional never equals 7, so this checks both presence and value.
  EXPECT_EQ(*u, 7u);
  auto t = read_argument<OptReconnect>("c", "k", parse(R"({"k":{"screen":null}})"));
  ASSERT_TRUE(t);
  // The object form, with the variant's name as key and null beneath it, must give the variant
  // itself.
  EXPECT_EQ(*t, ssh::ReconnectType::Screen);
  auto m = read_argument<TransferMode>("c", "k", parse(R"({"k":"scp"})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, TransferMode::Scp);
}

// Arguments that aren't an object give the same error as an object without the key, even when they
// are the string "k" itself.
TEST(Arguments, NonObjectArgumentsHoldNoKeys) {
  for (const char* args : {"[1,2]", "\"k\"", "null", "3"}) {
    auto r = read_argument<Text>("c", "k", parse(args));
    // Stops here if the read succeeded, since the next line needs an error to look at.
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.err().text, "invalid args `k` for command `c`: command c missing required key k");
  }
}

}  // namespace
}  // namespace velnorix
