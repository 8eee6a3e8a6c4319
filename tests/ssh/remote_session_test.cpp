// The pure parts of remote tmux and screen sessions: quoting, the parsers of
// both listings, and the names a rename accepts.
#include <gtest/gtest.h>

#include "ssh/remote_command.h"
#include "ssh/remote_session.h"
#include "ssh/shell_quote.h"

namespace velnorix::ssh {
namespace {

// Compares the results of string functions with fixed expectations; no connection or event loop is
// involved. The two listing tests run a table of single lines through a parser, where nullopt
// means the line offers no session, and the whole-output test then checks how those per-line
// answers are gathered. Quoting comes first because the rename and attach scripts at the end put
// session names into shell text and expect the same quoted forms.
struct Case {
  std::string input;
  std::optional<std::string> expected;
};

TEST(ShellQuote, KeepsEveryByteAndSplicesSingleQuotes) {
  // A single quote cannot be escaped inside single quotes, so the quoted word is closed, the quote
  // added in double quotes, and the word reopened: it's becomes 'it', "'" and 's' side by side,
  // which the shell joins into one word. Empty text still yields '' so that the argument does not
  // vanish.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "''"},
      {"vn-tab-2", "'vn-tab-2'"},
      {"it's", "'it'\"'\"'s'"},
      {"vn-it's", "'vn-it'\"'\"'s'"},
      {"''", "''\"'\"''\"'\"''"},
      {"$(rm -rf ~); `id` \"x\" \\n", "'$(rm -rf ~); `id` \"x\" \\n'"},
      {"line\nbreak", "'line\nbreak'"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(shell_quote(text), quoted) << text;
}

TEST(ShellQuote, ScriptsRunUnderAPosixShellWithTheScriptAsOneWord) {
  // The && ends up inside the quoted word, so the inner sh evaluates it and not whatever login
  // shell receives the command.
  EXPECT_EQ(posix_shell_command("echo 'a' && true"), "sh -c 'echo '\"'\"'a'\"'\"' && true'");
}

TEST(TmuxListing, OffersOnlyDetachedSessionsWithThePrefix) {
  // The second field must be exactly "0": a missing count and "00" are both refused. Spaces or
  // tabs may surround the fields and further fields are ignored, while the prefix is
  // case-sensitive and may stand alone, as in "vn-".
  const std::vector<Case> cases = {
      {"vn-a 0", "vn-a"},
      {"vn-b 1", std::nullopt},
      {"main 0", std::nullopt},
      {"vn- 0", "vn-"},
      {"vn-a", std::nullopt},
      {"vn-a 00", std::nullopt},
      {"  vn-a\t0 extra", "vn-a"},
      {"", std::nullopt},
      {"VN-a 0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_tmux_sessions(c.input), c.expected) << c.input;
}

TEST(ScreenListing, OffersOnlyDetachedSessionsWithThePrefix) {
  // The name is what follows the first dot, so 12345.vn-x.y gives vn-x.y, and an entry with no dot
  // offers nothing. A date column before the state does no harm, but the state has to match in
  // case.
  const std::vector<Case> cases = {
      {"\t12345.vn-tab-3\t(12/16/2026 03:00:00 PM)\t(Detached)", "vn-tab-3"},
      {"\t12345.vn-x\t(Attached)", std::nullopt},
      {"\t12345.vn-x.y\t(Detached)", "vn-x.y"},
      {"\t12345\t(Detached)", std::nullopt},
      {"\t12345.main\t(Detached)", std::nullopt},
      {"\t12345.vn-x\t(detached)", std::nullopt},
      {"There is a screen on:", std::nullopt},
      {"1 Socket in /run/screen/S-user.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_screen_sessions(c.input), c.expected) << c.input;
}

TEST(DetachedSessions, SortsDropsRepeatsAndReadsEveryLineEnd) {
  // The repeated vn-a differs just in its line end, so a carriage return left on would break the
  // match or the merging. The last line has no newline and still counts.
  EXPECT_EQ(detached_sessions("tmux", "vn-a 0\nvn-a 0\r\nvn-b 1\nmain 0\nvn- 0"),
            (std::vector<std::string>{"vn-", "vn-a"}));
  // The heading and the socket count need no special handling, as they parse to nothing. vn-z is
  // listed before vn-m, which shows the result is sorted.
  EXPECT_EQ(detached_sessions("screen",
                              "There are screens on:\r\n\t2.vn-z\t(Detached)\r\n\t1.vn-y\t(Attached)\r\n"
                              "\t3.vn-m\t(Detached)\r\n2 Sockets in /run/screen/S-u.\r\n"),
            (std::vector<std::string>{"vn-m", "vn-z"}));
  EXPECT_TRUE(detached_sessions("tmux", "").empty());
}

TEST(SessionNames, RefusesWhatTheToolWouldNotKeep) {
  // Here nullopt means the name is accepted. The dot that screen takes is refused for tmux, whose
  // targets use ":" and "." to separate session, window and pane.
  EXPECT_EQ(invalid_session_name("screen", "vn-work.2"), std::nullopt);
  EXPECT_EQ(invalid_session_name("tmux", "vn-it's work"), std::nullopt);
  EXPECT_EQ(invalid_session_name("tmux", "vn-a:b"), "tmux session names cannot contain \":\" or \".\"");
  EXPECT_EQ(invalid_session_name("tmux", "vn-a.b"), "tmux session names cannot contain \":\" or \".\"");
  for (const char* tool : {"tmux", "screen"}) {
    EXPECT_EQ(invalid_session_name(tool, "vn-a\nb"), "Session name cannot contain control characters");
    EXPECT_EQ(invalid_session_name(tool, std::string("vn-\x1b[2J")), "Session name cannot contain control characters");
    // DEL lies above the printable ASCII range, so a test for bytes below 0x20 alone would let it
    // through.
    EXPECT_EQ(invalid_session_name(tool, "vn-\x7f"), "Session name cannot contain control characters");
  }
}

TEST(MultiplexerScripts, TargetTmuxSessionsExactlyAndQuoteEveryName) {
  // The leading = makes tmux match the whole name instead of a prefix. It belongs to the target,
  // so the new name goes without it.
  EXPECT_EQ(multiplexer_rename_script("tmux", "vn-it's", "vn-new"),
            "tmux rename-session -t '=vn-it'\"'\"'s' 'vn-new' 2>/dev/null || true");
  const std::string attach = tmux_attach_script("vn-tab-1");
  // The backslash keeps the shell from ending the command at the semicolon; tmux receives it as
  // its own command separator.
  EXPECT_NE(attach.find("attach-session -t '=vn-tab-1' \\; set -g mouse on"), std::string::npos) << attach;
  EXPECT_NE(attach.find("new-session -A -s 'vn-tab-1' \\; set -g mouse on"), std::string::npos) << attach;
}

}  // namespace
}  // namespace velnorix::ssh
