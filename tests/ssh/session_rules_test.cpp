// The small rules of SSH terminal sessions that need no server.
#include <gtest/gtest.h>

#include "ssh/commands.h"
#include "ssh/io_loop.h"
#include "ssh/remote_session.h"
#include "ssh/supervisor.h"

namespace velnorix::testing {
namespace {

using namespace std::chrono_literals;
using ssh::ReconnectType;

// Pins down pure decisions by calling each with fixed values: which reconnect type applies, when a
// write warning is due, what counts as blank, how a remote session is killed and which failures
// end the retries. The tests share no state, so their order does not matter. Time is passed in as
// an argument, which lets the warning test cover a minute without waiting.
TEST(SshSessionRules, EffectiveReconnectType) {
  EXPECT_EQ(ssh::effective_reconnect_type(std::nullopt, std::nullopt), ReconnectType::Manual);
  EXPECT_EQ(ssh::effective_reconnect_type(false, std::nullopt), ReconnectType::Manual);
  EXPECT_EQ(ssh::effective_reconnect_type(true, std::nullopt), ReconnectType::Simple);
  // An explicit type wins over the flag; the flag decides just when no type is given.
  EXPECT_EQ(ssh::effective_reconnect_type(true, ReconnectType::Manual), ReconnectType::Manual);
  EXPECT_EQ(ssh::effective_reconnect_type(std::nullopt, ReconnectType::Tmux), ReconnectType::Tmux);
}

TEST(SshSessionRules, WriteWarningsAtMostOncePerMoreThanOneWholeSecond) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(ssh::write_warning_due(std::nullopt, t0));
  // Elapsed time counts in whole seconds: 1999ms is cut to 1, which is not more than one, while
  // 2000ms gives 2 and is due.
  for (auto later : {0ms, 500ms, 1900ms, 1999ms}) EXPECT_FALSE(ssh::write_warning_due(t0, t0 + later)) << later.count();
  for (auto later : {2000ms, 2500ms, 60000ms}) EXPECT_TRUE(ssh::write_warning_due(t0, t0 + later)) << later.count();
}

TEST(SshSessionRules, BlankChoicesAreUnicodeWhiteSpaceOnly) {
  for (const char* blank : {"", "   ", "\t\r\n", "\xc2\xa0", "\xe3\x80\x80 ", "\xe2\x80\xa8"})
    EXPECT_TRUE(ssh::is_unicode_blank(blank)) << blank;
  // Blanks around a name do not make it blank. The zero-width space U+200B lacks the Unicode
  // White_Space property, and a byte that is not valid UTF-8 counts as content.
  for (const char* name : {"  vn-work  ", "x", "\xe2\x80\x8b", "\xff"}) EXPECT_FALSE(ssh::is_unicode_blank(name)) << name;
}

TEST(SshSessionRules, RemoteKillCommandsQuoteTheNameAndTargetOnlyThatSession) {
  // The closing exit 0 makes the command succeed even when the session is already gone.
  EXPECT_EQ(ssh::multiplexer_kill_command("tmux", "vn-tab-2"), "tmux kill-session -t '=vn-tab-2' 2>/dev/null; exit 0");
  const std::string screen = ssh::multiplexer_kill_command("screen", "it's");
  // The name reaches awk as an environment variable, so it needs quoting for the shell but not for
  // awk's own syntax.
  EXPECT_NE(screen.find("name='it'\"'\"'s' awk"), std::string::npos) << screen;
  EXPECT_NE(screen.find("screen -S \"$target\" -X quit 2>/dev/null; exit 0"), std::string::npos) << screen;
}

TEST(SshSessionRules, OnlyCredentialAndHostKeyFailuresStopTheSupervisor) {
  // The host key text shares the "Connection error: " prefix with failures that are retried below,
  // so that prefix cannot decide the matter.
  for (const char* final_text : {"Authentication failed", "Private key authentication failed",
                                 "Private key parse error: bad base64",
                                 "Connection error: the host key of [h]:22 (ssh-ed25519 SHA256:x) does not match"})
    EXPECT_TRUE(ssh::is_final_attempt_failure(final_text)) << final_text;
  for (const char* retried : {"Connection error: Connection refused", "Connection error: could not resolve to any address",
                              "Failed to collect MFA response", "Channel error: x", "Password auth error: Socket error"})
    EXPECT_FALSE(ssh::is_final_attempt_failure(retried)) << retried;
}

}  // namespace
}  // namespace velnorix::testing
