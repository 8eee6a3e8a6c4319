/*
 * Checks the naming of log files and the two ways of writing them: appending to a given path and
 * saving a whole text under the home folder. The naming tests are pure tables of input and
 * expected text. The writing tests point HOME at a temporary folder before the call, then compare
 * the returned answer with the content, permission bits and names found on disk. Failures are
 * compared as the system's own error text.
 */
#include "logs/log_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "logs/commands.h"

#include "scoped_env.h"
#include "temp_dir.h"

namespace velnorix::logs {
namespace {

namespace fs = std::filesystem;
using velnorix::testing::ScopedEnv;

// Each folder is named for what it holds, so a left-over one is easy to trace.
struct TempDir : velnorix::testing::TempDir {
  TempDir() : velnorix::testing::TempDir("velnorix-logs-test") {}
};

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, the
// same as an empty file.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keeps only the permission bits, without the file type. The struct starts zeroed, so a failed
// stat gives 0, which matches none of the modes expected here.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

std::string answer_text(const Answer& a) { return a ? a->text : "error: " + a.err().text; }

TEST(SanitizeLogName, KeepsLettersAndDigitsOfAnyScript) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"web-01.example_host@prod", "web-01.example_host@prod"},
      {"a b/c:d\\e", "a_b_c_d_e"},
      {"Сервер №5", "Сервер__5"},          // Cyrillic kept; space and numero sign are not letters
      {"日本語サーバー", "日本語サーバー"},  // CJK, katakana and the prolonged sound mark are letters
      {"x²Ⅻ٣", "x²Ⅻ٣"},                    // superscript two, roman numeral twelve, Arabic-Indic three
      {"ümlaut é", "ümlaut_é"},
      {"tab\tnl\n", "tab_nl_"},
      {"emoji😀!", "emoji__"},              // one character, one "_"
      {"a\xFF" "b", "a_b"},                 // a byte that is no character
  };
  // Replacement goes by character, not by byte: the four-byte emoji gives one "_" and the "!"
  // after it another, hence "emoji__".
  for (const auto& c : cases) EXPECT_EQ(sanitize_log_name(c.name), c.expected) << c.name;
}

TEST(LogTimestamp, CivilDateInUtc) {
  struct Case {
    std::uint64_t seconds;
    const char* expected;
  };
  const Case cases[] = {
      {0, "19700101_000000"},
      {59, "19700101_000059"},
      {86399, "19700101_235959"},
      {951868800, "20000301_000000"},   // 2000 is a leap year: 29 February comes first
      {951782400, "20000229_000000"},
      {4107542400, "21000301_000000"},  // 2100 is not
      {1773959081, "20260319_222441"},
      {1709164800, "20240229_000000"},
      {253402300799, "99991231_235959"},
      {253402300800, "100000101_000000"},  // at least four digits, more when needed
  };
  // For example, 1773959081 is 20531 whole days plus 80681 seconds, and 80681 seconds are
  // 22:24:41.
  for (const auto& c : cases) EXPECT_EQ(log_timestamp(c.seconds), c.expected) << c.seconds;
  EXPECT_EQ(log_file_name(1773959081, "my tab"), "20260319_222441_my_tab.log");
  // The "_" between time and name stays even when the name is empty.
  EXPECT_EQ(log_file_name(0, ""), "19700101_000000_.log");
}

TEST(AppendToLog, CreatesFoldersAndAppendsPrivately) {
  TempDir home;
  ScopedEnv env;
  // The "~" in the paths below resolves through HOME, so this must come before the first append.
  env.set("HOME", home.path().c_str());
  Answer first = append_to_log("~/deep/er/session.log", "one\n");
  ASSERT_TRUE(first) << answer_text(first);
  EXPECT_EQ(first->text, "null");
  ASSERT_TRUE(append_to_log("~/deep/er/session.log", "two ü\n"));
  const fs::path file = home.path() / "deep/er/session.log";
  EXPECT_EQ(read_file(file), "one\ntwo ü\n");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(home.path() / "deep"), 0700u);

  // An existing file keeps its content and its mode.
  const fs::path existing = home.path() / "existing.log";
  std::ofstream(existing) << "kept\n";
  // Set explicitly so that the umask plays no part, and different from the 0600 of a new file, so
  // a mode reset by the append would show.
  fs::permissions(existing, fs::perms(0644));
  ASSERT_TRUE(append_to_log(existing.string(), "more\n"));
  EXPECT_EQ(read_file(existing), "kept\nmore\n");
  EXPECT_EQ(mode_of(existing), 0644u);
}

TEST(AppendToLog, FailuresAreTheSystemsText) {
  TempDir home;
  ScopedEnv env;
  env.set("HOME", home.path().c_str());
  // A regular file where the last two cases need a folder: one directly as the parent, the other
  // further up, where a folder would first have to be created.
  std::ofstream(home.path() / "file") << "x";
  struct Case {
    std::string path;
    const char* text;
  };
  const Case cases[] = {
      {"", "No such file or directory (os error 2)"},
      {home.path().string(), "Is a directory (os error 21)"},
      {(home.path() / "file/below.log").string(), "Not a directory (os error 20)"},
      {(home.path() / "file/deeper/below.log").string(), "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    Answer a = append_to_log(c.path, "content");
    ASSERT_FALSE(a) << c.path;
    EXPECT_EQ(a.err().text, c.text) << c.path;
  }
  // The failed appends must leave the file in the way untouched.
  EXPECT_EQ(read_file(home.path() / "file"), "x");
}

TEST(SaveTerminalLog, WritesTheWholeTextUnderHome) {
  TempDir home;
  ScopedEnv env;
  env.set("HOME", home.path().c_str());
  Answer saved = save_terminal_log("line 1\nline 2 €\n", "Сервер 1/x");
  ASSERT_TRUE(saved) << answer_text(saved);
  // The answer is the path as a JSON string.
  ASSERT_GE(saved->text.size(), 2u);
  // Cutting off the quotes is enough to get the path back, as long as it holds no character that
  // JSON escapes.
  const fs::path file = saved->text.substr(1, saved->text.size() - 2);
  EXPECT_EQ(file.parent_path(), home.path() / "Velnorix" / "logs");
  const std::string name = file.filename().string();
  // The time stamp takes 15 bytes: eight for the date, "_" and six for the time. Sizes are in
  // bytes, so both sides count the Cyrillic letters alike.
  ASSERT_EQ(name.size(), 15 + std::string("_Сервер_1_x.log").size()) << name;
  EXPECT_EQ(name.substr(15), "_Сервер_1_x.log");
  EXPECT_EQ(name[8], '_');
  EXPECT_EQ(read_file(file), "line 1\nline 2 €\n");
  EXPECT_EQ(mode_of(file), 0600u);

  // Saving again replaces a file of the same name whole (a longer older text
  // must not survive in part) and leaves no temporary file behind.
  std::ofstream(file) << "a much longer older text that must not survive in part";
  // The saves may fall into one second or several, so the number of files is not fixed and is not
  // checked.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(save_terminal_log("take " + std::to_string(i), "Сервер 1/x"));
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) files.push_back(entry.path());
  // The names differ only in their fixed-width time stamp, so sorting by name is sorting by time
  // and the last file holds the last save.
  std::sort(files.begin(), files.end());
  // A left-over temporary file would fail here unless its name had this very ending.
  for (const auto& f : files) EXPECT_EQ(f.filename().string().substr(15), "_Сервер_1_x.log") << f;
  EXPECT_EQ(read_file(files.back()), "take 2");
}

TEST(SaveTerminalLog, EmptyHomeMeansTheCurrentDirectory) {
  TempDir cwd;
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process. It is put back right after the save,
  // before an ASSERT can leave the test early.
  fs::current_path(cwd.path());
  ScopedEnv env;
  env.set("HOME", "");
  Answer saved = save_terminal_log("x", "");
  fs::current_path(before);
  ASSERT_TRUE(saved) << answer_text(saved);
  // With an empty HOME the answer is a relative path, so the existence check below joins it to the
  // temporary folder.
  EXPECT_EQ(saved->text.substr(0, 15), "\"Velnorix/logs/");
  EXPECT_EQ(saved->text.substr(saved->text.size() - 6), "_.log\"");
  EXPECT_TRUE(fs::exists(cwd.path() / saved->text.substr(1, saved->text.size() - 2)));
}

TEST(SaveTerminalLog, FolderThatCannotBeMadeIsAnError) {
  TempDir home;
  ScopedEnv env;
  env.set("HOME", home.path().c_str());
  // A regular file takes the name of the folder that the save has to create.
  std::ofstream(home.path() / "Velnorix") << "a file in the way";
  Answer saved = save_terminal_log("x", "tab");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.err().text, "Not a directory (os error 20)");
}

}  // namespace
}  // namespace velnorix::logs
