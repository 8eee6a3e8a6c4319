// The log commands through velnorix-headless: argument keys, answers and
// the files they leave.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "headless_client.h"

namespace velnorix::testing {
namespace {

namespace fs = std::filesystem;

TEST(LogCommands, SaveAndAppendThroughTheHost) {
  char pattern[] = "/tmp/velnorix-logs-host.XXXXXX";
  const fs::path home = ::mkdtemp(pattern);
  {
    HeadlessClient host({"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string()});
    HostReply saved = host.call("save_terminal_log", R"({"content":"all of it\n","tabName":"Local 1"})");
    ASSERT_TRUE(saved.ok) << saved.raw;
    ASSERT_TRUE(saved.value.is_string());
    const fs::path file = saved.value.as_string();
    EXPECT_EQ(file.parent_path(), home / "Velnorix" / "logs");
    EXPECT_TRUE(file.filename().string().ends_with("_Local_1.log"));
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    EXPECT_EQ(text.str(), "all of it\n");

    for (const char* chunk : {"first\n", "second\n"}) {
      HostReply appended =
          host.call("append_to_log", "{\"path\":\"~/tabs/one.log\",\"content\":" + quote(chunk) + "}");
      ASSERT_TRUE(appended.ok) << appended.raw;
      EXPECT_EQ(appended.value, json::Value());
    }
    std::stringstream log;
    log << std::ifstream(home / "tabs" / "one.log").rdbuf();
    EXPECT_EQ(log.str(), "first\nsecond\n");
    struct stat st {};
    ASSERT_EQ(::stat((home / "tabs" / "one.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(host.call("append_to_log", R"({"path":"","content":"x"})").error(),
              "No such file or directory (os error 2)");
  }
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
}  // namespace velnorix::testing
