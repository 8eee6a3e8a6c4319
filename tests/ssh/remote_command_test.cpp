// One-off remote commands on their own channels of a live connection: what
// they collect, how a missing tool reads, and a command that never ends.
#include <gtest/gtest.h>

#include "ssh/remote_command.h"
#include "ssh_peer_test.h"

namespace velnorix::testing {
namespace {

using namespace std::chrono_literals;

class RemoteCommands : public LoggedInSshPeerTest {
 protected:
  Result<std::string> run(const std::string& script, std::chrono::milliseconds limit = 15s) {
    return run_coroutine(app_.runtime().io(), ssh::run_remote_command(handle_, ssh::posix_shell_command(script), limit));
  }
  bool exists(const std::string& tool) {
    return run_coroutine(app_.runtime().io(), ssh::remote_command_exists(handle_, tool));
  }
};

TEST_F(RemoteCommands, CollectBothStreamsAsTextWhateverTheExitStatus) {
  auto out = run("printf 'out-\\303\\251-\\377'; printf 'err' >&2; exit 3");
  ASSERT_TRUE(out) << out.err().text;
  // Standard output and standard error arrive as separate messages, in
  // either order; bad bytes become U+FFFD.
  EXPECT_NE(out.value().find("out-\xC3\xA9-\xEF\xBF\xBD"), std::string::npos) << out.value();
  EXPECT_NE(out.value().find("err"), std::string::npos) << out.value();
}

TEST_F(RemoteCommands, ToolsAreFoundOnlyWhenInstalled) {
  EXPECT_TRUE(exists("sh"));
  EXPECT_FALSE(exists("velnorix-no-such-tool"));
}

TEST_F(RemoteCommands, ACommandThatNeverEndsIsCutOffAndTheConnectionStaysUsable) {
  // cat waits for input that never comes, and ends once the closed
  // channel closes its input, so nothing outlives the test.
  auto hung = run("echo started; exec cat", 300ms);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.err().text, "Remote command timed out");
  // The lock is free again and the connection answers at once.
  auto next = run("echo after-$((6*7))");
  ASSERT_TRUE(next) << next.err().text;
  EXPECT_EQ(next.value(), "after-42\n");
}

// What an attempt of a tmux or screen session does, one channel after
// another: the checks, each on its own channel, then the terminal's channel
// with its shell. Returns the shell's answer, or what failed.
asio::awaitable<std::string> checks_then_a_shell(ssh::SshClientHandle handle) {
  for (int i = 0; i < 3; ++i)
    if (!co_await ssh::remote_command_exists(handle, "sh")) co_return "check " + std::to_string(i) + " failed";
  auto channel = co_await handle->open_channel();
  if (!channel) co_return "open failed: " + channel.err().text;
  if (auto pty = co_await (*channel)->request_pty("xterm-256color", 80, 24); !pty) co_return "pty: " + pty.err().text;
  if (auto shell = co_await (*channel)->request_shell(); !shell) co_return "shell: " + shell.err().text;
  const std::string line = "echo shell-$((6*7))\r";
  if (auto sent = co_await (*channel)->write_all(std::as_bytes(std::span(line))); !sent) co_return "write failed";
  std::string out;
  for (;;) {
    auto m = co_await (*channel)->next_message();
    if (m.kind != ssh::ChannelMessage::Kind::Data && m.kind != ssh::ChannelMessage::Kind::ExtendedData)
      co_return "ended: " + out;
    out += m.data;
    if (out.find("shell-42") != std::string::npos) co_return "shell-42";
  }
}

// sshd allowing one session channel at a time.
class OneSessionCommands : public SshPeerTest {
 protected:
  OneSessionCommands() : SshPeerTest({"--extra", "MaxSessions 1"}) {}
};

TEST_F(OneSessionCommands, ChecksOneAfterAnotherLeaveTheChannelForTheShell) {
  auto handle = login(peer_.password());
  ASSERT_TRUE(handle) << handle.err().text;
  EXPECT_EQ(run_coroutine(app_.runtime().io(), checks_then_a_shell(*handle)), "shell-42") << peer_.log();
}

// Debian's dropbear, which loses a channel opened while another one ends.
class DropbearCommands : public DropbearPeerTest {};

TEST_F(DropbearCommands, ChecksOneAfterAnotherLeaveTheChannelForTheShell) {
  auto handle = login(peer_.password());
  ASSERT_TRUE(handle) << handle.err().text;
  EXPECT_EQ(run_coroutine(app_.runtime().io(), checks_then_a_shell(*handle)), "shell-42") << peer_.log();
}

}  // namespace
}  // namespace velnorix::testing
