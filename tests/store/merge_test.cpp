// Laying a stored settings value over the defaults.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "store/settings_store.h"

namespace velnorix::store {
namespace {

json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

struct MergeCase {
  const char* base;
  const char* overlay;
  const char* merged;
};

class Merge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merge, GivesTheExpectedValue) {
  const auto& c = GetParam();
  EXPECT_EQ(json::to_compact(merge_json_value(parse(c.base), parse(c.overlay))), c.merged);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Merge,
    ::testing::Values(
        // Objects merge key by key, at every depth; keys only the base has stay.
        MergeCase{R"({"a":1,"t":{"x":1,"y":2}})", R"({"t":{"y":3,"z":4}})", R"({"a":1,"t":{"x":1,"y":3,"z":4}})"},
        MergeCase{R"({"a":{"b":{"c":1,"d":2}}})", R"({"a":{"b":{"c":9}}})", R"({"a":{"b":{"c":9,"d":2}}})"},
        MergeCase{R"({"a":1})", "{}", R"({"a":1})"},
        // Everything else replaces the base whole.
        MergeCase{R"({"l":[1,2,3]})", R"({"l":[]})", R"({"l":[]})"},
        MergeCase{R"({"t":{"x":1}})", R"({"t":null})", R"({"t":null})"},
        MergeCase{R"({"t":{"x":1}})", R"({"t":[1]})", R"({"t":[1]})"},
        MergeCase{R"({"t":5})", R"({"t":{"x":1}})", R"({"t":{"x":1}})"},
        MergeCase{R"({"a":1})", "[1,2]", "[1,2]"},
        MergeCase{R"({"a":1})", "null", "null"},
        MergeCase{"[1]", R"({"a":1})", R"({"a":1})"},
        // Keys compare byte for byte: a key differing in case is another key.
        MergeCase{R"({"fontSize":15})", R"({"FontSize":20})", R"({"FontSize":20,"fontSize":15})"}));

}  // namespace
}  // namespace velnorix::store
