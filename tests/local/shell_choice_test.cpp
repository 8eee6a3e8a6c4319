/*
 * Checks how a shell is picked on POSIX and Windows without touching the real machine. The
 * choosing functions receive their view of the system as callables, and a fake system supplies
 * these from plain containers that a test edits between calls. The order tests start with the
 * sources filled in, then blank or remove the current winner, so that each next fallback shows
 * itself. The steps therefore build on one another and cannot be reordered freely.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "local/shell.h"

namespace velnorix::local {
namespace {

struct FakeSystem {
  // The transparent comparator lets find() take a string_view without building a std::string
  // first.
  std::map<std::string, std::string, std::less<>> env;
  std::set<std::string> files;
  std::optional<std::string> login;

  // The returned callables capture this, so the object must outlive them, and they see later edits
  // to its members.
  EnvLookup lookup() const {
    return [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  }
  PathExists exists() const {
    return [this](const std::string& path) { return files.count(path) != 0; };
  }
  LoginShell login_shell() const {
    return [this] { return login; };
  }
};

TEST(ShellChoice, BlankMeansNoShellPath) {
  struct Case {
    const char* text;
    bool non_blank;
  };
  const Case cases[] = {
      {"", false},
      {"   ", false},
      {"\t\r\n\v\f", false},
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8", false},  // no-break space, ideographic space, line separator
      {" /bin/zsh ", true},
      {"\xE2\x80\x8B", true},  // zero-width space is not white space
      {"\xFF", true},          // a byte that is no character is no blank either
  };
  for (const auto& c : cases) EXPECT_EQ(has_non_blank(c.text), c.non_blank) << '"' << c.text << '"';
}

TEST(ShellChoice, PosixOrder) {
  FakeSystem sys;
  sys.env["SHELL"] = "/bin/env-shell";
  sys.login = "/bin/login-shell";
  // The settings' path wins and is used untrimmed, whether or not it exists.
  EXPECT_EQ(choose_posix_shell(std::string("  /opt/my shell "), sys.lookup(), sys.login_shell()), "  /opt/my shell ");
  // A path of white space alone counts as not set, so the choice moves on to SHELL.
  EXPECT_EQ(choose_posix_shell(std::string(" \t"), sys.lookup(), sys.login_shell()), "/bin/env-shell");
  EXPECT_EQ(choose_posix_shell(std::nullopt, sys.lookup(), sys.login_shell()), "/bin/env-shell");
  // An empty SHELL is passed over just like a missing one, checked after the erase below.
  sys.env["SHELL"] = "";
  EXPECT_EQ(choose_posix_shell(std::nullopt, sys.lookup(), sys.login_shell()), "/bin/login-shell");
  sys.env.erase("SHELL");
  EXPECT_EQ(choose_posix_shell(std::nullopt, sys.lookup(), sys.login_shell()), "/bin/login-shell");
  sys.login.reset();
  EXPECT_EQ(choose_posix_shell(std::nullopt, sys.lookup(), sys.login_shell()), "/bin/sh");
}

TEST(ShellChoice, WindowsOrder) {
  const std::string git64 = "C:\\Program Files\\Git\\bin\\bash.exe";
  const std::string git32 = "C:\\Program Files (x86)\\Git\\bin\\bash.exe";
  FakeSystem sys;
  sys.env["ProgramFiles"] = "D:\\Apps";
  sys.env["ProgramFiles(x86)"] = "E:\\Apps86";
  sys.env["COMSPEC"] = "C:\\Windows\\system32\\cmd.exe";
  sys.files = {git64, git32, "D:\\Apps\\Git\\bin\\bash.exe", "E:\\Apps86\\Git\\bin\\bash.exe"};

  EXPECT_EQ(choose_windows_shell(std::string(" pwsh.exe"), sys.lookup(), sys.exists()), " pwsh.exe");
  EXPECT_EQ(choose_windows_shell(std::string(""), sys.lookup(), sys.exists()), git64);
  // Both fixed Git paths come before those built from the variables, so they must go before
  // "D:\\Apps" can win.
  sys.files.erase(git64);
  EXPECT_EQ(choose_windows_shell(std::nullopt, sys.lookup(), sys.exists()), git32);
  sys.files.erase(git32);
  EXPECT_EQ(choose_windows_shell(std::nullopt, sys.lookup(), sys.exists()), "D:\\Apps\\Git\\bin\\bash.exe");
  // A variable whose value is no valid Unicode text is passed over.
  sys.env["ProgramFiles"] = "D:\\Apps\xFF";
  EXPECT_EQ(choose_windows_shell(std::nullopt, sys.lookup(), sys.exists()), "E:\\Apps86\\Git\\bin\\bash.exe");
  // COMSPEC is taken although the set of files is now empty: its value needs no existence check.
  sys.files.clear();
  EXPECT_EQ(choose_windows_shell(std::nullopt, sys.lookup(), sys.exists()), "C:\\Windows\\system32\\cmd.exe");
  sys.env.clear();
  EXPECT_EQ(choose_windows_shell(std::nullopt, sys.lookup(), sys.exists()), "cmd.exe");
}

}  // namespace
}  // namespace velnorix::local
