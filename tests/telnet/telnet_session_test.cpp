// Telnet sessions driven through velnorix-headless against a TCP peer on
// loopback that the test runs itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "headless_client.h"
#include "input_flood.h"
#include "loopback_peer.h"

namespace velnorix::testing {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

class TelnetSessions : public ::testing::Test {
 protected:
  HostReply start(const std::string& id, const std::string& host, std::uint16_t port) {
    return host_.call("start_telnet_session",
                      "{\"id\":" + quote(id) + ",\"host\":" + quote(host) + ",\"port\":" + std::to_string(port) + "}");
  }
  HostReply write(const std::string& id, const std::string& data) {
    return host_.call("write_telnet_input", "{\"id\":" + quote(id) + ",\"data\":" + quote(data) + "}");
  }
  HostReply close(const std::string& id) { return host_.call("close_telnet_session", "{\"id\":" + quote(id) + "}"); }

  std::optional<HostEvent> exit_of(const std::string& id, std::chrono::milliseconds timeout = 5s) {
    return host_.wait_event([&](const HostEvent& e) { return e.name == "pty-exit" && field(e, "id") == id; },
                            timeout);
  }
  std::vector<HostEvent> events_of(const std::string& id) { return host_.events_of(id); }

  HeadlessClient host_;
  LoopbackPeer peer_;
};

TEST_F(TelnetSessions, BytesGoBothWaysWithoutNegotiationOrTranslation) {
  auto started = start("tab-1", "127.0.0.1", peer_.port());
  ASSERT_TRUE(started.ok) << started.error();
  EXPECT_TRUE(started.value.is_null());
  const int conn = peer_.accept();
  ASSERT_GE(conn, 0);

  // Enter stays a bare CR; NUL and U+00FF go out as their UTF-8 bytes. The
  // peer echoes them, and they come back as the same text.
  const std::string typed("ls\r\0\xC3\xBF", 6);
  ASSERT_TRUE(write("tab-1", "ls\r").ok);
  ASSERT_TRUE(write("tab-1", std::string("\0\xC3\xBF", 3)).ok);
  const std::string received = receive(conn, 6);
  EXPECT_EQ(received, typed);
  send_all(conn, received);
  auto echoed = host_.wait_output("tab-1", "\xC3\xBF");
  ASSERT_TRUE(echoed);
  EXPECT_EQ(*echoed, typed);

  // A Telnet option offer (IAC WILL ECHO) is plain data: shown as text,
  // never answered.
  send_all(conn, std::string("A\0\xFF\xFB\x01" "B", 6));
  auto out = host_.wait_output("tab-1", "B");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, typed + std::string("A\0", 2) + kReplacement + kReplacement + "\x01" "B");
  // Anything sent in answer would have left before input typed after the
  // offer was shown: the next byte to arrive must be that input.
  ASSERT_TRUE(write("tab-1", "x").ok);
  EXPECT_EQ(receive(conn, 1), "x");
}

TEST_F(TelnetSessions, CharactersSplitAcrossReadsArriveWhole) {
  ASSERT_TRUE(start("tab-1", "127.0.0.1", peer_.port()).ok);
  const int conn = peer_.accept();
  ASSERT_GE(conn, 0);
  // Each piece leaves only once the client has shown what it could of the
  // one before, so it reads every piece on its own.
  send_all(conn, "caf\xC3");
  ASSERT_TRUE(host_.wait_output("tab-1", "caf"));
  send_all(conn, "\xA9 \xF0\x9F");
  ASSERT_TRUE(host_.wait_output("tab-1", "caf\xC3\xA9 "));
  send_all(conn, "\x99\x82.");
  auto out = host_.wait_output("tab-1", ".");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "caf\xC3\xA9 \xF0\x9F\x99\x82.");
}

TEST_F(TelnetSessions, PeerClosingEndsTheOutputAfterEverythingItSent) {
  ASSERT_TRUE(start("tab-1", "127.0.0.1", peer_.port()).ok);
  const int conn = peer_.accept();
  ASSERT_GE(conn, 0);
  send_all(conn, "bye\r\n");
  ::shutdown(conn, SHUT_WR);
  auto exit = exit_of("tab-1");
  ASSERT_TRUE(exit);
  EXPECT_EQ(field(*exit, "message"), "Telnet connection closed");
  auto events = events_of("tab-1");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().name, "pty-output");
  EXPECT_EQ(events.back().name, "pty-exit");
  EXPECT_EQ(host_.output_of("tab-1"), "bye\r\n");
  // The entry stays until the tab closes it.
  EXPECT_TRUE(close("tab-1").ok);
  EXPECT_EQ(write("tab-1", "x").error(), "Telnet session not found");
}

TEST_F(TelnetSessions, ConnectFailuresAreAnsweredAndStoreNothing) {
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string error;
  };
  // The last two would reach the listening peer if the empty name were
  // taken for this machine, or the name cut at its NUL.
  const Case cases[] = {
      {"no-such-host.invalid", 23, "could not resolve to any address"},
      {"127.0.0.1", unused_port(), "Connection refused (os error 111)"},
      {"", peer_.port(), "could not resolve to any address"},
      {std::string("127.0.0.1\0garbage", 17), peer_.port(), "The host name contains a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto r = start("tab-9", c.host, c.port);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(write("tab-9", "x").error(), "Telnet session not found");
  }
  EXPECT_EQ(peer_.accept(300ms), -1) << "a refused start connected";
}

TEST_F(TelnetSessions, AFailedRestartKeepsTheRunningSession) {
  ASSERT_TRUE(start("tab-1", "127.0.0.1", peer_.port()).ok);
  const int conn = peer_.accept();
  ASSERT_GE(conn, 0);
  EXPECT_EQ(start("tab-1", "127.0.0.1", unused_port()).error(), "Connection refused (os error 111)");
  ASSERT_TRUE(write("tab-1", "still here").ok);
  EXPECT_EQ(receive(conn, 10), "still here");
  send_all(conn, "alive");
  EXPECT_TRUE(host_.wait_output("tab-1", "alive"));
  EXPECT_FALSE(exit_of("tab-1", 100ms));
}

TEST_F(TelnetSessions, UnknownIdsWriteNothingAndCloseQuietly) {
  EXPECT_EQ(write("tab-404", "x").error(), "Telnet session not found");
  auto closed = close("tab-404");
  EXPECT_TRUE(closed.ok);
  EXPECT_TRUE(closed.value.is_null());
}

TEST_F(TelnetSessions, CloseDropsTheConnectionWithoutAnExitEvent) {
  ASSERT_TRUE(start("tab-1", "127.0.0.1", peer_.port()).ok);
  const int conn = peer_.accept();
  ASSERT_GE(conn, 0);
  ASSERT_TRUE(close("tab-1").ok);
  EXPECT_TRUE(sees_end(conn));
  EXPECT_FALSE(exit_of("tab-1", 300ms));
  EXPECT_EQ(write("tab-1", "x").error(), "Telnet session not found");
}

TEST_F(TelnetSessions, StartingAnIdAgainStopsTheOldConnectionFirst) {
  LoopbackPeer second;
  ASSERT_TRUE(start("tab-1", "127.0.0.1", peer_.port()).ok);
  const int old_conn = peer_.accept();
  ASSERT_GE(old_conn, 0);
  ASSERT_TRUE(start("tab-1", "127.0.0.1", second.port()).ok);
  const int new_conn = second.accept();
  ASSERT_GE(new_conn, 0);
  EXPECT_TRUE(sees_end(old_conn));

  ASSERT_TRUE(write("tab-1", "to the new one").ok);
  EXPECT_EQ(receive(new_conn, 14), "to the new one");
  send_all(new_conn, "hi");
  EXPECT_TRUE(host_.wait_output("tab-1", "hi"));
  // The old connection's end is nobody's business any more.
  EXPECT_FALSE(exit_of("tab-1", 300ms));
}

// Waits until some socket on this machine has sent a SYN to the loopback
// `port` and waits for the answer (state SYN_SENT in /proc/net/tcp).
bool connecting_to(int port, std::chrono::milliseconds timeout = 10s) {
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, rem, state;
      fields >> slot >> local >> rem >> state;
      if (rem == remote && state == "02") return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(TelnetSessions, CloseWhileConnectingLeavesNoConnectionBehind) {
  // A listener whose accept queue is full drops new handshakes, so the
  // client keeps retrying its SYN (first again after about a second).
  LoopbackPeer full(0);
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(full.port());
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(full.has_waiting()) << "the filler never filled the accept queue";

  const int start_id = host_.send("start_telnet_session",
                                  "{\"id\":\"tab-1\",\"host\":\"127.0.0.1\",\"port\":" + std::to_string(full.port()) + "}");
  ASSERT_TRUE(connecting_to(full.port())) << "the start never began connecting";
  ASSERT_TRUE(close("tab-1").ok);
  auto started = host_.reply(start_id, 2s);
  EXPECT_FALSE(started.ok);
  EXPECT_EQ(started.error(), "Operation canceled (os error 125)");

  // Room in the queue again: a connect still under way would now complete.
  ASSERT_GE(full.accept(), 0);
  EXPECT_EQ(full.accept(1500ms), -1) << "a connection was made after the close";
  EXPECT_EQ(write("tab-1", "x").error(), "Telnet session not found");
  ::close(filler);
}

TEST_F(TelnetSessions, AWriteThatCannotFinishInTenSecondsEndsTheSession) {
  LoopbackPeer stuck(16, 4096);
  ASSERT_TRUE(start("tab-1", "127.0.0.1", stuck.port()).ok);
  const int conn = stuck.accept();
  ASSERT_GE(conn, 0);
  // The peer never reads: more than both socket buffers can hold, up to
  // what the session takes in.
  const std::string chunk(1 << 20, 'x');
  // On a slow machine the time-out may end the session before the last
  // chunk is handed over; then that chunk is refused as after the end.
  // Otherwise the session stops taking input once it holds its limit.
  for (int i = 0; i < 16; ++i) {
    HostReply written = write("tab-1", chunk);
    if (!written.ok) {
      EXPECT_TRUE(written.error() == "Failed to send Telnet input" || written.error() == kInputFullText)
          << written.error();
      break;
    }
  }
  auto exit = exit_of("tab-1", 20s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(field(*exit, "message"), "Telnet write timed out after 10 seconds");
  EXPECT_EQ(write("tab-1", "more").error(), "Failed to send Telnet input");
  // The writer's end is its own: the reader runs on, shows what the peer
  // still sends, and tells the peer's close as well.
  send_all(conn, "still here");
  EXPECT_TRUE(host_.wait_output("tab-1", "still here"));
  ::shutdown(conn, SHUT_WR);
  auto closed = host_.wait_event(
      [](const HostEvent& e) {
        return e.name == "pty-exit" && field(e, "id") == "tab-1" && field(e, "message") == "Telnet connection closed";
      },
      10s);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(close("tab-1").ok);
  ::close(conn);
}

TEST_F(TelnetSessions, InputPastTheLimitIsRefusedAndNothingAcceptedIsLostOrReordered) {
  LoopbackPeer slow(16, 4096);
  ASSERT_TRUE(start("tab-1", "127.0.0.1", slow.port()).ok);
  const int conn = slow.accept();
  ASSERT_GE(conn, 0);
  // The peer reads nothing yet: the socket buffers fill, then the queue.
  constexpr std::size_t kChunk = 64 * 1024;
  std::string accepted;
  int refused_at = -1;
  for (int i = 0; i < 200 && refused_at < 0; ++i) {
    const std::string chunk = numbered_chunk(i, kChunk);
    HostReply reply = write("tab-1", chunk);
    if (reply.ok) {
      accepted += chunk;
      continue;
    }
    EXPECT_EQ(reply.error(), kInputFullText);
    refused_at = i;
  }
  ASSERT_GE(refused_at, 0) << "input was never refused";
  EXPECT_GE(accepted.size(), 4u * 1024 * 1024);

  // Everything accepted arrives, whole and in order; then, with nothing of
  // the refused chunk before it, what is written once it has drained.
  const std::string got = receive(conn, accepted.size(), 10s);
  EXPECT_EQ(got.size(), accepted.size());
  EXPECT_TRUE(got == accepted) << "the peer got something else than the accepted input";
  ASSERT_TRUE(write("tab-1", "after").ok);
  EXPECT_EQ(receive(conn, 5), "after");
  EXPECT_TRUE(close("tab-1").ok);
}

}  // namespace
}  // namespace velnorix::testing
