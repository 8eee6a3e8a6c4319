// The home folder from the environment and the "~" forms of a path.
#include "platform/home_directory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "scoped_env.h"

namespace velnorix::platform {
namespace {

namespace fs = std::filesystem;
using velnorix::testing::ScopedEnv;

// Each step takes away the variable that won the step before, so the order of these calls is the
// order of precedence being tested.
TEST(HomeDir, FirstOfTheVariablesThatIsSet) {
  ScopedEnv env;
  env.set("HOME", "/home/a");
  env.set("USERPROFILE", "/profile");
  env.set("HOMEDRIVE", "C:");
  env.set("HOMEPATH", "/Users/b");
  EXPECT_EQ(home_dir(), fs::path("/home/a"));
  // Set but empty still counts as set: the result is an empty path, not a fall-through to
  // USERPROFILE.
  env.set("HOME", "");
  EXPECT_EQ(home_dir(), fs::path(""));
  env.set("HOME", nullptr);
  EXPECT_EQ(home_dir(), fs::path("/profile"));
  env.set("USERPROFILE", nullptr);
  // On POSIX, joining an absolute path replaces the left side, so this expects "/Users/b" there.
  EXPECT_EQ(home_dir(), fs::path("C:") / "/Users/b");
  // HOMEDRIVE is still set, but the drive without HOMEPATH is not enough.
  env.set("HOMEPATH", nullptr);
  EXPECT_EQ(home_dir(), fs::path("."));
}

TEST(ExpandUserPath, OnlyTildeAndTildeSlash) {
  ScopedEnv env;
  env.set("HOME", "/home/u");
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"~", "/home/u"},
      {"~/", "/home/u/"},
      {"~/logs/a.log", "/home/u/logs/a.log"},
      {"~root/a.log", "~root/a.log"},
      {"~\\a.log", "~\\a.log"},
      {"/var/~/a.log", "/var/~/a.log"},
      {"rel/a.log", "rel/a.log"},
      {"", ""},
  };
  // Paths compare element by element, so the trailing slash of "/home/u/" matters.
  for (const auto& c : cases) EXPECT_EQ(expand_user_path(c.path), fs::path(c.expected)) << c.path;
}

}  // namespace
}  // namespace velnorix::platform
