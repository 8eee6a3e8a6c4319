/*
 * Checks that a Reply from make_page_reply puts exactly one entry in the outbox for its
 * invocation. Copies share that single answer: the first call wins, and if none is called, an
 * error is sent once the last copy is gone.
 */
#include "gtk_host/page_reply.h"

#include <gtest/gtest.h>

#include <thread>

namespace velnorix::gtk_host {
namespace {

struct PageReplyTest : ::testing::Test {
  Outbox box{nullptr};
  // Must stay below box: members are initialised in declaration order.
  Outbox::ChannelId ch = box.add_channel();

  std::string sent() {
    box.set_ready(ch);
    std::string out;
    for (auto& b : box.take_batches()) out += b.text;
    return out;
  }
};

TEST_F(PageReplyTest, AnswersOnceWhateverTheBodyDoes) {
  Reply reply = make_page_reply(box, ch, 5, "get_settings");
  Reply copy = reply;
  reply(true, R"({"fontSize":15})");
  copy(false, R"("too late")");
  reply = nullptr;
  copy = nullptr;
  EXPECT_EQ(sent(), R"([{"reply":5,"ok":{"fontSize":15}}])");
}

TEST_F(PageReplyTest, ALostInvocationStillGetsAnError) {
  {
    Reply reply = make_page_reply(box, ch, 9, "start_ssh_pty");
    Reply task_copy = reply;
  }
  EXPECT_EQ(sent(), R"([{"reply":9,"err":"Command start_ssh_pty ended without an answer"}])");
}

TEST_F(PageReplyTest, AnswersFromAnotherThread) {
  Reply reply = make_page_reply(box, ch, 1, "close_ssh_pty");
  std::thread([r = reply] { r(true, "null"); }).join();
  reply = nullptr;
  EXPECT_EQ(sent(), R"([{"reply":1,"ok":null}])");
}

}  // namespace
}  // namespace velnorix::gtk_host
