// The SSH commands routed so far, through velnorix-headless and on their own.
#include <gtest/gtest.h>

#include "fake_app.h"
#include "headless_client.h"
#include "run_coroutine.h"
#include "ssh/commands.h"

namespace velnorix::testing {
namespace {

// Exercises the answer command at two levels: through a headless host, where refusals come back as
// replies, and as a coroutine on a local state table, where the queue can be read directly. The
// direct test opens a session, gives it the sending end of a queue and keeps the receiving end to
// see what arrives.
TEST(SshCommands, AnswersForASessionWithoutAnswerQueueAreRefused) {
  HeadlessClient host;
  auto reply = host.call("answer_ssh_mfa", R"({"id":"tab-9","responses":["123456"]})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), "Auth response channel not found");
  auto bad = host.call("answer_ssh_mfa", R"({"id":"tab-9","responses":"123456"})");
  EXPECT_FALSE(bad.ok);
  // A string where a list belongs is reported as a bad argument, not as the missing queue that the
  // same id produced above.
  EXPECT_EQ(bad.error().rfind("invalid args `responses` for command `answer_ssh_mfa`", 0), 0u) << bad.error();
  EXPECT_EQ(host.finish(), 0);
}

TEST(SshCommands, AnswersReachTheQueueInOrderAndFailOnceItsReaderIsGone) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread worker([&] { io.run(); });
  auto state = ssh::SshState::create();
  auto [tx, rx] = make_bounded_channel<std::string>(ssh::kMfaQueueCapacity);
  FakeApp app;
  auto session = std::make_shared<ssh::SshSession>(app, "tab-1");
  ASSERT_TRUE(state->sessions->open(state->sessions->begin("tab-1", {}, {}, {true, session}), session));
  ASSERT_TRUE(session->put_mfa_sender(tx));
  // Drops the test's copy, leaving the session's sender to keep the queue open.
  tx = ssh::MfaSender();
  // Nothing reads until this returns, so the queue needs room for all three answers; a full one
  // would hold the command back forever.
  auto answered = run_coroutine(io, ssh::answer_ssh_mfa(*state, "tab-1", {"one", "two", "three"}));
  ASSERT_TRUE(answered) << answered.err().text;
  EXPECT_EQ(rx.try_receive(), "one");
  EXPECT_EQ(rx.try_receive(), "two");
  EXPECT_EQ(rx.try_receive(), "three");
  // An empty list sends nothing and still succeeds.
  EXPECT_TRUE(run_coroutine(io, ssh::answer_ssh_mfa(*state, "tab-1", {})));
  rx = ssh::MfaReceiver();
  auto refused = run_coroutine(io, ssh::answer_ssh_mfa(*state, "tab-1", {"late"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.err().text, "Failed to send MFA response");
  // The guard must go first, or run() would keep the worker alive and the join would never return.
  work.reset();
  worker.join();
}

}  // namespace
}  // namespace velnorix::testing
