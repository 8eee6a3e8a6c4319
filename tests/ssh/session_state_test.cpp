// The session tables and their helpers, and the queues between commands and
// session tasks.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <thread>

#include "fake_app.h"
#include "run_coroutine.h"
#include "ssh/state.h"

namespace velnorix::testing {
namespace {

// Runs session and queue coroutines on an io_context served by a worker thread, while the test
// thread starts them and blocks for each result. A work guard keeps that context running between
// calls, and teardown releases it before joining the worker. Tests that need a session open one in
// the shared state table and then attach inputs, senders or a record to it; the queue tests use
// bounded channels directly.
class SessionState : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // Without the guard's release, run() would not return and the join would hang. The join has to
    // come before the members are destroyed, as the worker still uses io_.
    work_.reset();
    worker_.join();
  }
  template <class T>
  T run(asio::awaitable<T> a) {
    return run_coroutine(io_, std::move(a));
  }
  void run(asio::awaitable<void> a) { run_coroutine(io_, std::move(a)); }
  // The id's session, open in the table as a start leaves it.
  std::shared_ptr<ssh::SshSession> open_session(const std::string& id) {
    auto session = std::make_shared<ssh::SshSession>(app_, id);
    // A session enters the table in two steps: begin yields what open needs, and open reports
    // whether the session was accepted.
    EXPECT_TRUE(state_->sessions->open(state_->sessions->begin(id, {}, {}, {true, session}), session));
    return session;
  }

  asio::io_context io_;
  // Declared after io_, from which it is built, and so destroyed before it.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread worker_;
  FakeApp app_;
  std::shared_ptr<ssh::SshState> state_ = ssh::SshState::create();
};

TEST_F(SessionState, HandleOfASessionWithoutConnectionIsNotReady) {
  auto handle = run(ssh::get_session_handle(*state_, "tab-1"));
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.err().text, "SSH session is not ready yet");
}

TEST_F(SessionState, TeardownRemovesEverythingButTheShutdownSignal) {
  auto input = ssh::new_connection_input();
  auto mfa = make_bounded_channel<std::string>(ssh::kMfaQueueCapacity);
  auto session = open_session("tab-1");
  auto resizes = make_bounded_channel<ssh::TerminalSize>(ssh::kResizeQueueCapacity);
  ASSERT_TRUE(session->register_connection(input, resizes.sender, nullptr));
  ASSERT_TRUE(session->put_mfa_sender(mfa.sender));
  ASSERT_TRUE(session->supervise(ssh::new_session_record("tab-1", "h", "u", std::nullopt, std::nullopt, 80, 24, 22,
                                                         ssh::ReconnectType::Tmux)));
  // The test gives up its own senders so that the session holds the last ones; otherwise the
  // receive further down would wait for a message instead of seeing the end.
  mfa.sender = {};
  resizes.sender = {};
  run(ssh::teardown_ssh_session(*state_, "tab-1"));
  EXPECT_FALSE(session->input());
  EXPECT_FALSE(session->mfa_sender());
  EXPECT_FALSE(session->record());
  // The signal outlives the teardown, so whoever still holds the session can learn that it was
  // shut down.
  EXPECT_TRUE(session->shutdown_signal());
  // The last senders went with the entries, the input queue is closed: the
  // receivers see the end.
  EXPECT_FALSE(run(input->next()));
  EXPECT_FALSE(run(mfa.receiver.receive()));
  // Nothing to remove is no error.
  run(ssh::teardown_ssh_session(*state_, "never-started"));
}

TEST_F(SessionState, RecordStartsUnselectedUnderVnNameAndUpdatesOnlyWhatIsGiven) {
  auto session = open_session("tab-3");
  ASSERT_TRUE(session->supervise(ssh::new_session_record("tab-3", "h", "u", std::string("pw"), std::nullopt, 80, 24,
                                                         2222, ssh::ReconnectType::Screen)));
  // Fetches the record afresh on each call, so every check sees the latest update. It dereferences
  // the optional and therefore needs a supervised session.
  auto record = [&] { return *session->record(); };
  EXPECT_EQ(record().multiplexer_session_name, "vn-tab-3");
  EXPECT_FALSE(record().session_selected);
  // nullopt leaves a field as it is: here the flag changes and the name stays, and the next update
  // does the reverse.
  run(ssh::update_session_record(*state_, "tab-3", std::nullopt, true));
  EXPECT_EQ(record().multiplexer_session_name, "vn-tab-3");
  EXPECT_TRUE(record().session_selected);
  run(ssh::update_session_record(*state_, "tab-3", std::string("vn-work"), std::nullopt));
  EXPECT_EQ(record().multiplexer_session_name, "vn-work");
  EXPECT_TRUE(record().session_selected);
  // This session was never put under supervision, so it has no record, and an update must not
  // create one.
  auto manual = open_session("manual-tab");
  run(ssh::update_session_record(*state_, "manual-tab", std::string("x"), false));
  EXPECT_FALSE(manual->record());
}

TEST_F(SessionState, FullQueueHoldsTheSenderBackUntilTheReceiverTakesOne) {
  auto [tx, rx] = make_bounded_channel<std::string>(2);
  EXPECT_TRUE(run(tx.send("a")));
  EXPECT_TRUE(run(tx.send("b")));
  // The third send runs on a context of its own, driven here: once it has
  // run everything it can, the send is either done or parked in the queue.
  asio::io_context sender;
  bool third_sent = false;
  asio::co_spawn(sender, tx.send("c"), [&](std::exception_ptr, bool sent) {
    EXPECT_TRUE(sent);
    third_sent = true;
  });
  // poll() runs what is ready and returns without blocking, which leaves the send parked because
  // both places are taken.
  sender.poll();
  EXPECT_FALSE(third_sent);
  EXPECT_EQ(rx.try_receive(), "a");
  // Taking "a" freed a place, so the parked send can finish and run() returns once nothing is left
  // to do.
  sender.run();
  EXPECT_TRUE(third_sent);
  EXPECT_EQ(rx.try_receive(), "b");
  EXPECT_EQ(rx.try_receive(), "c");
  EXPECT_FALSE(rx.try_receive());
}

TEST_F(SessionState, ATrySendTakesOnlyWhatFitsNow) {
  auto [tx, rx] = make_bounded_channel<std::string>(1);
  EXPECT_EQ(tx.try_send("a"), Sender<std::string>::TrySend::Taken);
  EXPECT_EQ(tx.try_send("b"), Sender<std::string>::TrySend::Full);
  EXPECT_EQ(rx.try_receive(), "a");
  // The refused "b" was not kept for later: after "a" the queue is empty.
  EXPECT_FALSE(rx.try_receive());
  // Replacing the receiver with an empty one drops the real one, and a try then reports Closed,
  // not Full.
  rx = Receiver<std::string>();
  EXPECT_EQ(tx.try_send("c"), Sender<std::string>::TrySend::Closed);
}

TEST_F(SessionState, ClearedQueueDropsStaleAnswersAndADroppedReceiverFailsSends) {
  auto [tx, rx] = make_bounded_channel<std::string>(4);
  EXPECT_TRUE(run(tx.send("stale")));
  // Clearing discards what is queued but leaves the channel open, so the next send still arrives.
  rx.clear();
  EXPECT_TRUE(run(tx.send("fresh")));
  EXPECT_EQ(rx.try_receive(), "fresh");
  rx = Receiver<std::string>();
  // A send without a receiver completes with false; it neither waits nor throws.
  EXPECT_FALSE(run(tx.send("late")));
  EXPECT_TRUE(tx.is_closed());
}

TEST_F(SessionState, ShutdownSignalStaysFiredAndWakesWaiters) {
  auto signal = std::make_shared<ssh::ShutdownSignal>();
  // The wait may begin before or after fire(), depending on thread timing. Both orders must
  // finish, or the join below would hang.
  std::thread waiter([&] { run_coroutine(io_, signal->wait()); });
  signal->fire();
  waiter.join();
  EXPECT_TRUE(signal->fired());
  run(signal->wait());  // a later wait returns at once
}

}  // namespace
}  // namespace velnorix::testing
