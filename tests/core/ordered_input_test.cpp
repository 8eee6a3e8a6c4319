// Keystrokes of one session reach the peer in the order they were typed,
// even when the page sends them faster than they are written and the
// runtime has many workers.
#include <gtest/gtest.h>

#include <string>

#include "headless_client.h"
#include "loopback_peer.h"

namespace velnorix {
namespace {

using testing::HeadlessClient;
using testing::LoopbackPeer;

TEST(OrderedInput, ManyWritesToOneTelnetSessionArriveInOrder) {
  LoopbackPeer peer;
  HeadlessClient host;
  auto started =
      host.call("start_telnet_session", R"({"id":"tab-1","host":"127.0.0.1","port":)" + std::to_string(peer.port()) + "}");
  ASSERT_TRUE(started.ok) << started.raw;
  const int conn = peer.accept();
  ASSERT_GE(conn, 0);

  std::string expected;
  std::vector<int> ids;
  for (int i = 0; i < 3000; ++i) {
    const std::string chunk = std::to_string(i) + ",";
    expected += chunk;
    ids.push_back(host.send("write_telnet_input", R"({"id":"tab-1","data":")" + chunk + "\"}"));
  }
  for (int id : ids) ASSERT_TRUE(host.reply(id).ok);
  EXPECT_EQ(testing::receive(conn, expected.size()), expected);
  EXPECT_TRUE(host.call("close_telnet_session", R"({"id":"tab-1"})").ok);
}

}  // namespace
}  // namespace velnorix
