// The log commands through velnorix-headless: argument keys, answers and
// the files they leave.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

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

class LogHost : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velnorix-logs-host.XXXXXX";
    home_ = ::mkdtemp(pattern);
  }
  void TearDown() override {
    host_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  HeadlessClient& host() {
    if (!host_)
      host_ = std::make_unique<HeadlessClient>(
          std::vector<std::string>{"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / "config").string()});
    return *host_;
  }
  HostReply append(const std::string& path) {
    return host().call("append_to_log", "{\"path\":" + quote(path) + ",\"content\":\"x\"}");
  }
  fs::path home_;
  std::unique_ptr<HeadlessClient> host_;
};

// A FIFO nobody reads would hold the open (and with it every later command)
// for good; a device is no log either.
TEST_F(LogHost, OnlyPlainFilesAreLogs) {
  const fs::path fifo = home_ / "pipe.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(append(fifo.string()).error(), "Not a regular file (it is a FIFO)");
  EXPECT_EQ(append("/dev/null").error(), "Not a regular file (it is a character device)");
  EXPECT_TRUE(host().call("get_version_info").ok);
}

TEST_F(LogHost, PathsWithANulByteAreRefusedBeforeAnythingIsMade) {
  EXPECT_EQ(append((home_ / "made").string() + std::string("\0/x.log", 7)).error(), "The path contains a NUL byte");
  EXPECT_EQ(append((home_ / "sub" / "cut.log").string() + std::string("\0more", 5)).error(),
            "The path contains a NUL byte");
  EXPECT_FALSE(fs::exists(home_ / "made"));
  EXPECT_FALSE(fs::exists(home_ / "sub"));
}

// The log's name is the 15-character time stamp, "_", the tab name and
// ".log": 224 to 235 bytes of tab name give names of 244 to 255 bytes, the
// longest a file name can be.
TEST_F(LogHost, EveryLegalLogNameCanBeSaved) {
  for (std::size_t length : {224u, 230u, 235u}) {
    const std::string tab(length, 'n');
    HostReply saved = host().call("save_terminal_log", "{\"content\":\"text\",\"tabName\":" + quote(tab) + "}");
    ASSERT_TRUE(saved.ok) << length << ": " << saved.raw;
    const fs::path file = saved.value.as_string();
    EXPECT_EQ(file.filename().string().size(), length + 20);
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    EXPECT_EQ(text.str(), "text");
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home_ / "Velnorix" / "logs")) ++entries;
  EXPECT_LE(entries, 3u);  // no temporary file beside the logs
}

// A logging tab appends every chunk of a flood, one command after another
// without waiting for the answers; each log must hold every chunk in order.
TEST_F(LogHost, AFloodOfAppendsLeavesEveryByteInOrder) {
  const std::string paths[] = {(home_ / "a" / "one.log").string(), "~/b/two.log"};
  std::string want[2];
  std::vector<int> ids;
  std::uint32_t seed = 7;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    std::string chunk = std::to_string(i) + " caf\u00e9 \u6771 ";
    chunk.append((seed >> 8) % 3000, static_cast<char>('a' + i % 26));
    chunk += '\n';
    const int which = static_cast<int>((seed >> 20) % 2);
    want[which] += chunk;
    ids.push_back(host().send("append_to_log", "{\"path\":" + quote(paths[which]) + ",\"content\":" + quote(chunk) + "}"));
  }
  for (int id : ids) ASSERT_TRUE(host().reply(id).ok);
  std::stringstream one, two;
  one << std::ifstream(home_ / "a" / "one.log", std::ios::binary).rdbuf();
  two << std::ifstream(home_ / "b" / "two.log", std::ios::binary).rdbuf();
  EXPECT_EQ(one.str(), want[0]);
  EXPECT_EQ(two.str(), want[1]);
}

// The host reads its input in pieces of about a mebibyte: an append several
// times that long, between short ones, arrives whole
// and in its place.
TEST_F(LogHost, AppendsLongerThanOneReadArriveWhole) {
  const std::string path = (home_ / "long.log").string();
  std::string big;
  for (int i = 0; big.size() < (3u << 20) + 12345; ++i) big += std::to_string(i) + " \u6771\u4eac \"quoted\"\r\n";
  std::string want;
  std::vector<int> ids;
  for (const std::string& chunk : {std::string("head\n"), big, std::string("middle\n"), big, std::string("tail\n")}) {
    want += chunk;
    ids.push_back(host().send("append_to_log", "{\"path\":" + quote(path) + ",\"content\":" + quote(chunk) + "}"));
  }
  for (int id : ids) ASSERT_TRUE(host().reply(id).ok);
  std::stringstream log;
  log << std::ifstream(path, std::ios::binary).rdbuf();
  EXPECT_TRUE(log.str() == want) << log.str().size() << " bytes of " << want.size();
}

// What an append has answered is in the file, even when the program is
// killed right after without any chance to tidy up.
TEST_F(LogHost, AnsweredAppendsSurviveAKill) {
  const std::string path = (home_ / "kept.log").string();
  std::string want;
  for (int i = 0; i < 50; ++i) {
    const std::string chunk = "line " + std::to_string(i) + "\n";
    want += chunk;
    ASSERT_TRUE(host().call("append_to_log", "{\"path\":" + quote(path) + ",\"content\":" + quote(chunk) + "}").ok);
  }
  ASSERT_EQ(::kill(host().pid(), SIGKILL), 0);
  host().finish();
  std::stringstream log;
  log << std::ifstream(path, std::ios::binary).rdbuf();
  EXPECT_EQ(log.str(), want);
}

}  // namespace
}  // namespace velnorix::testing
