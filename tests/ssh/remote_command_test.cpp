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
  Result<std::string> run(const std::string& script, std::chrono::milliseconds limit = 15s,
                          ssh::ConnectionLock lock = ssh::ConnectionLock::WhileOpening) {
    return run_coroutine(app_.runtime().io(),
                         ssh::run_remote_command(handle_, ssh::posix_shell_command(script), lock, limit));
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
  for (auto lock : {ssh::ConnectionLock::WhileOpening, ssh::ConnectionLock::Throughout}) {
    // cat waits for input that never comes, and ends once the closed
    // channel closes its input, so nothing outlives the test.
    auto hung = run("echo started; exec cat", 300ms, lock);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.err().text, "Remote command timed out");
    // The lock is free again and the connection answers at once.
    auto next = run("echo after-$((6*7))");
    ASSERT_TRUE(next) << next.err().text;
    EXPECT_EQ(next.value(), "after-42\n");
  }
}

}  // namespace
}  // namespace velnorix::testing
