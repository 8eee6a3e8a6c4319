// Logs held open between appends must leave the files exactly as appends
// that open the file each time would.
#include "logs/open_logs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace velnorix::logs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read(const fs::path& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// What happens to the log (or its folder) between two appends, and what the
// second append must then give: the path is what counts, never the file
// that happened to be open.
struct Between {
  const char* name;
  std::function<void(const fs::path& log, const fs::path& aside)> change;
  const char* error;       // the second append's error, or "" for success
  const char* at_path;     // the file at the path afterwards
  const char* aside_text;  // the file moved aside afterwards ("" when none)
  bool made_here = true;   // the file at the path is one the appends created
};

TEST(OpenLogs, ASecondAppendGoesWhereThePathNowLeads) {
  const Between cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, "", "one\ntwo\n", ""},
      {"renamed away", [](const fs::path& log, const fs::path& aside) { fs::rename(log, aside); }, "", "two\n",
       "one\n"},
      {"removed", [](const fs::path& log, const fs::path&) { fs::remove(log); }, "", "two\n", ""},
      {"folder removed", [](const fs::path& log, const fs::path&) { fs::remove_all(log.parent_path()); }, "",
       "two\n", ""},
      {"replaced by another file",
       [](const fs::path& log, const fs::path& aside) {
         std::ofstream(aside) << "other\n";
         fs::rename(aside, log);
       },
       "", "other\ntwo\n", "", false},
      {"replaced by a FIFO",
       [](const fs::path& log, const fs::path&) {
         fs::remove(log);
         ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
       },
       "Not a regular file (it is a FIFO)", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path log = dir.path() / "tabs" / "one.log";
    const fs::path aside = dir.path() / "aside.log";
    OpenLogs logs;
    ASSERT_TRUE(logs.append(log, "one\n"));
    c.change(log, aside);
    auto second = logs.append(log, "two\n");
    EXPECT_EQ(second ? std::string() : second.err().text, c.error);
    if (c.at_path) {
      EXPECT_EQ(read(log), c.at_path);
      struct stat st {};
      ASSERT_EQ(::stat(log.c_str(), &st), 0);
      if (c.made_here) {
        EXPECT_EQ(st.st_mode & 0777, 0600u);
      }
    }
    if (*c.aside_text) {
      EXPECT_EQ(read(aside), c.aside_text);
    }
  }
}

TEST(OpenLogs, ManyLogsStayBoundedAndComplete) {
  TempDir dir;
  OpenLogs logs;
  const std::size_t files = OpenLogs::kMaxOpen * 2 + 1;
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < files; ++i) {
      ASSERT_TRUE(logs.append(dir.path() / (std::to_string(i) + ".log"), std::to_string(round) + "\n"));
      EXPECT_LE(logs.open_count(), OpenLogs::kMaxOpen);
    }
  for (std::size_t i = 0; i < files; ++i) EXPECT_EQ(read(dir.path() / (std::to_string(i) + ".log")), "0\n1\n2\n");
}

TEST(OpenLogs, AnIdleLogIsClosedAtTheNextAppend) {
  TempDir dir;
  OpenLogs logs;
  const auto t0 = OpenLogs::Clock::now();
  ASSERT_TRUE(logs.append(dir.path() / "a.log", "a", t0));
  ASSERT_TRUE(logs.append(dir.path() / "b.log", "b", t0 + OpenLogs::kIdle / 2));
  EXPECT_EQ(logs.open_count(), 2u);
  ASSERT_TRUE(logs.append(dir.path() / "b.log", "b", t0 + OpenLogs::kIdle));
  EXPECT_EQ(logs.open_count(), 1u);
  ASSERT_TRUE(logs.append(dir.path() / "a.log", "a", t0 + OpenLogs::kIdle * 3));
  EXPECT_EQ(logs.open_count(), 1u);
  EXPECT_EQ(read(dir.path() / "a.log"), "aa");
  EXPECT_EQ(read(dir.path() / "b.log"), "bb");
}

}  // namespace
}  // namespace velnorix::logs
