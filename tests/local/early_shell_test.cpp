// The first tab's shell started before the page asks for it
// (local/early_shell.h), through velnorix-headless --early-shell with a real
// shell: what the shell said before the start is held and comes after it,
// in order; a start that wants another shell gets a fresh one; a start of
// another size is told it as a resize.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "headless_client.h"

namespace velnorix::testing {
namespace {

namespace fs = std::filesystem;

// Writes who it is and its size first, then notes its PID in $PIDS (so a
// PID in the file means its first line is already in the terminal), then
// takes commands.
constexpr const char* kShell =
    "#!/bin/sh\n"
    "printf 'early-%s size %s\\n' $$ \"$(stty size)\"\n"
    "echo $$ >> \"$PIDS\"\n"
    "exec /bin/sh\n";

class EarlyShell : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velnorix-early-shell-test.XXXXXX";
    home_ = ::mkdtemp(pattern);
    fs::create_directories(home_ / "config" / "com.brindlex.velnorix");
    fs::create_directories(home_ / "elsewhere");
    const fs::path shell = home_ / "shell.sh";
    std::ofstream(shell) << kShell;
    fs::permissions(shell, fs::perms(0755));
    std::ofstream(home_ / "config" / "com.brindlex.velnorix" / "settings.json")
        << "{\"shellPath\":" << quote(shell.string()) << "}";
    host();  // the early shell starts with the host
  }
  void TearDown() override {
    host_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  HeadlessClient& host() {
    if (!host_)
      host_ = std::make_unique<HeadlessClient>(
          std::vector<std::string>{"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                   "PIDS=" + (home_ / "pids").string(), "ENV=", "TERM=dumb"},
          std::vector<std::string>{"--early-shell"});
    return *host_;
  }

  // The PIDs of the shells started so far, once there are `count` (0: now).
  std::vector<int> pids(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      std::vector<int> out;
      std::ifstream in(home_ / "pids");
      for (int pid; in >> pid;) out.push_back(pid);
      if (out.size() >= count || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(10ms);
    }
  }

  HostReply start(const std::string& extra, int cols, int rows) {
    return host().call("start_pty", "{\"cols\":" + std::to_string(cols) + ",\"rows\":" + std::to_string(rows) +
                                        ",\"id\":\"tab-0\"" + extra + "}");
  }

  std::string run(const std::string& command) {
    const std::string tag = std::to_string(++marker_);
    EXPECT_TRUE(host()
                    .call("write_pty_input", "{\"id\":\"tab-0\",\"data\":" +
                                                 quote("echo '<'" + tag + "; " + command + "; echo " + tag + "'>'\n") +
                                                 "}")
                    .ok);
    auto out = host().wait_output("tab-0", tag + ">");
    if (!out) return "";
    const std::string open = "<" + tag + "\r\n";
    const auto from = out->rfind(open);
    const auto to = out->rfind(tag + ">");
    if (from == std::string::npos || to < from) return "";
    return out->substr(from + open.size(), to - from - open.size());
  }

  fs::path home_;
  std::unique_ptr<HeadlessClient> host_;
  int marker_ = 0;
};

TEST_F(EarlyShell, ItsHeldOutputComesFirstOnceTheStartAdoptsIt) {
  const std::vector<int> early = pids(1);
  ASSERT_EQ(early.size(), 1u);
  // The shell has written its first line, and nothing of it has come out:
  // the page that would show it has not asked for it yet.
  ASSERT_TRUE(host().call("get_startup_dir").ok);
  EXPECT_TRUE(host().events_named("pty-output").empty());

  const HostReply started = start("", 100, 30);
  ASSERT_TRUE(started.ok) << started.raw;
  EXPECT_EQ(started.value, json::Value("tab-0"));
  const std::string first = "early-" + std::to_string(early[0]) + " size 24 80\r\n";
  auto out = host().wait_output("tab-0", first);
  ASSERT_TRUE(out) << host().output_of("tab-0");
  EXPECT_EQ(out->rfind(first, 0), 0u) << *out;
  // The very shell, now at the page's size, and no second one.
  EXPECT_EQ(run("echo $$"), std::to_string(early[0]) + "\r\n");
  EXPECT_EQ(run("stty size"), "30 100\r\n");
  EXPECT_EQ(pids(0).size(), 1u);
  EXPECT_EQ(host().finish(), 0);
}

TEST_F(EarlyShell, AStartThatWantsAnotherFolderGetsAFreshShell) {
  const std::vector<int> early = pids(1);
  ASSERT_EQ(early.size(), 1u);
  const std::string folder = (home_ / "elsewhere").string();
  ASSERT_TRUE(start(",\"cwd\":" + quote(folder), 80, 24).ok);
  const std::vector<int> both = pids(2);
  ASSERT_EQ(both.size(), 2u);
  auto out = host().wait_output("tab-0", "early-" + std::to_string(both[1]));
  ASSERT_TRUE(out) << host().output_of("tab-0");
  // Nothing of the early shell reaches the tab, and it has been hung up.
  EXPECT_EQ(out->find("early-" + std::to_string(early[0])), std::string::npos) << *out;
  EXPECT_EQ(run("pwd"), folder + "\r\n");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (fs::exists("/proc/" + std::to_string(early[0])) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(early[0])));
}

TEST_F(EarlyShell, OtherTabsStartTheirOwnAndTheFirstStillAdoptsIt) {
  const std::vector<int> early = pids(1);
  ASSERT_EQ(early.size(), 1u);
  ASSERT_TRUE(host().call("start_pty", R"({"cols":80,"rows":24,"id":"tab-1"})").ok);
  const std::vector<int> both = pids(2);
  ASSERT_EQ(both.size(), 2u);
  ASSERT_TRUE(host().wait_output("tab-1", "early-" + std::to_string(both[1])));
  EXPECT_EQ(host().output_of("tab-1").find("early-" + std::to_string(early[0])), std::string::npos);
  ASSERT_TRUE(start("", 80, 24).ok);
  EXPECT_TRUE(host().wait_output("tab-0", "early-" + std::to_string(early[0]) + " size 24 80\r\n"));
  EXPECT_EQ(run("echo $$"), std::to_string(early[0]) + "\r\n");
  EXPECT_EQ(pids(0).size(), 2u);
}

}  // namespace
}  // namespace velnorix::testing
