// What a Secret leaves behind in the strings it was given and in the
// holders it moved out of: nothing of the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/secret.h"

namespace velnorix {
namespace {

bool all_zero(const std::string& s) {
  const char* p = s.data();
  return std::all_of(p, p + s.capacity(), [](char c) { return c == '\0'; });
}

TEST(Secret, TheStringItTakesOverAndTheHolderItLeavesKeepNoneOfTheText) {
  // Short texts stay in the string's own buffer, which a move copies and
  // leaves behind; long ones move their heap buffer.
  for (const std::string text : {std::string("pw"), std::string(200, 'k')}) {
    SCOPED_TRACE(text.size());
    std::string given = text;
    Secret held(std::move(given));
    EXPECT_TRUE(given.empty());
    EXPECT_TRUE(all_zero(given));
    ASSERT_TRUE(held.text());
    EXPECT_EQ(*held.text(), text);

    std::optional<std::string> optional_given = text;
    Secret from_optional(std::move(optional_given));
    ASSERT_TRUE(optional_given.has_value());
    EXPECT_TRUE(all_zero(*optional_given));
    EXPECT_EQ(*from_optional.text(), text);

    // A move hands the text on and leaves no text behind.
    Secret moved(std::move(held));
    EXPECT_FALSE(held.has_value());
    EXPECT_EQ(*moved.text(), text);
    Secret assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.has_value());
    EXPECT_EQ(*assigned.text(), text);

    // A copy is only ever asked for, and is a holder of its own.
    Secret twin = assigned.copy();
    assigned = Secret(std::nullopt);
    EXPECT_FALSE(assigned.has_value());
    EXPECT_EQ(*twin.text(), text);
  }
}

}  // namespace
}  // namespace velnorix
