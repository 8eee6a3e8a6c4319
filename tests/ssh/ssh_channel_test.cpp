// Channels of one connection through the actor: a shell on a PTY with window
// changes, a byte stream both ways, side-by-side channels with one owner not
// reading, and the connection ending with its last reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "process_watch.h"
#include "ssh_peer_test.h"

namespace velnorix::testing {
namespace {

using namespace std::chrono_literals;
using Kind = ssh::ChannelMessage::Kind;
using Channel = std::shared_ptr<ssh::SshChannel>;

class SshChannels : public LoggedInSshPeerTest {
 protected:
  asio::io_context& io() { return app_.runtime().io(); }
  Channel open() {
    auto channel = run_coroutine(io(), handle_->open_channel());
    EXPECT_TRUE(channel) << channel.err().text;
    return channel ? *channel : nullptr;
  }
  // Reads data messages until `needle` has arrived (or the channel ends).
  std::string read_until(const Channel& channel, const std::string& needle) {
    return run_coroutine(io(), [](Channel c, std::string n) -> asio::awaitable<std::string> {
      std::string out;
      while (out.find(n) == std::string::npos) {
        auto m = co_await c->next_message();
        if (m.kind == Kind::Data || m.kind == Kind::ExtendedData) out += m.data;
        else if (m.kind != Kind::Eof) break;
      }
      co_return out;
    }(channel, needle));
  }
  Status write(const Channel& channel, const std::string& text) {
    return run_coroutine(io(), [](Channel c, std::string t) -> asio::awaitable<Status> {
      co_return co_await c->write_all(std::as_bytes(std::span(t.data(), t.size())));
    }(channel, text));
  }
  // The server's `head` of the flood: found once it runs, then watched
  // across side exchanges until one passes without its writing anything,
  // or it has ended. Each exchange serves the connection's reads as well.
  bool flood_stalls_or_ends() {
    int writer = 0;
    for (int exchange = 0; exchange < 1000; ++exchange) {
      for (int pid : writer ? std::vector<int>{} : peer_.connection_pids())
        if (program_of(pid) == "head") writer = pid;
      const auto before = writer ? bytes_written(writer) : std::nullopt;
      if (remote_output(handle_, "echo side") != "side\n") return false;
      if (!writer) continue;
      const auto after = bytes_written(writer);
      if (!before || !after || *before == *after) return true;
    }
    return false;
  }
  // Everything read_some gives until it reports the end.
  std::size_t drain(const Channel& channel) {
    return run_coroutine(io(), [](Channel c) -> asio::awaitable<std::size_t> {
      std::size_t total = 0;
      std::vector<std::byte> buffer(262144);
      for (;;) {
        auto n = co_await c->read_some(buffer);
        if (!n || *n == 0) co_return total;
        total += *n;
      }
    }(channel));
  }
};

TEST_F(SshChannels, ShellOnAPtyFollowsWindowChangesAndReportsItsExit) {
  auto shell = open();
  ASSERT_TRUE(shell);
  ASSERT_TRUE(run_coroutine(io(), shell->request_pty("xterm-256color", 80, 24)));
  ASSERT_TRUE(run_coroutine(io(), shell->request_shell()));
  ASSERT_TRUE(write(shell, "echo TERM=$TERM; stty size\n"));
  auto out = read_until(shell, "24 80");
  EXPECT_NE(out.find("TERM=xterm-256color"), std::string::npos) << out;
  ASSERT_TRUE(run_coroutine(io(), shell->window_change(120, 40)));
  ASSERT_TRUE(write(shell, "stty size; exit 3\n"));
  out = read_until(shell, "40 120");
  EXPECT_NE(out.find("40 120"), std::string::npos) << out;
  // Then the end: EOF and close, and the exit status.
  auto ends = run_coroutine(io(), [](Channel c) -> asio::awaitable<std::vector<Kind>> {
    std::vector<Kind> kinds;
    for (;;) {
      auto m = co_await c->next_message();
      if (m.kind == Kind::Data || m.kind == Kind::ExtendedData) continue;
      kinds.push_back(m.kind);
      if (m.kind != Kind::Eof) co_return kinds;
    }
  }(shell));
  EXPECT_EQ(ends, (std::vector<Kind>{Kind::Eof, Kind::Closed}));
  EXPECT_EQ(run_coroutine(io(), shell->exit_status()), std::optional<int>(3));
}

TEST_F(SshChannels, ByteStreamCarriesEveryByteBothWaysAndEndsWithEof) {
  auto cat = open();
  ASSERT_TRUE(cat);
  ASSERT_TRUE(run_coroutine(io(), cat->request_exec("cat | sha256sum")));
  std::string payload(3 << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 7919) >> 3);
  ASSERT_TRUE(write(cat, payload));
  ASSERT_TRUE(run_coroutine(io(), cat->send_eof()));
  auto digest = read_until(cat, "-\n");
  TempDir dir;
  std::ofstream(dir.path() / "p", std::ios::binary) << payload;
  EXPECT_EQ(digest, run_shell("sha256sum < " + shell_quoted((dir.path() / "p").string())));
}

TEST_F(SshChannels, AChannelNobodyReadsHoldsItsServerBackWhileAnotherKeepsWorking) {
  // 64 MiB of output that nobody reads for a while.
  auto flood = open();
  ASSERT_TRUE(flood);
  ASSERT_TRUE(run_coroutine(io(), flood->request_exec("head -c 67108864 /dev/zero")));
  auto rss_kib = [] {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0L;
  };
  const long before = rss_kib();
  // Another channel of the same connection runs to the end meanwhile.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(remote_output(handle_, "echo side " + std::to_string(i)), "side " + std::to_string(i) + "\n");
  // Then the flood has had its chance to pile up: side exchanges go on
  // until one whole exchange passes without the flood's writer on the server
  // writing a byte more. Were the flood read, the writer would move on with
  // every exchange until it is done.
  EXPECT_TRUE(flood_stalls_or_ends()) << "the flood's writer neither stalled nor ended";
  EXPECT_LT(rss_kib() - before, 16 * 1024) << "unread output piled up in memory";
  // Nothing was lost: every byte arrives once the owner reads.
  EXPECT_EQ(drain(flood), 67108864u);
}

TEST_F(SshChannels, DroppingTheLastReferencesEndsTheConnection) {
  auto channel = open();
  ASSERT_TRUE(channel);
  ASSERT_TRUE(run_coroutine(io(), channel->request_exec("exec cat")));  // ends with its input, leaving nothing behind
  auto children = [&] { return peer_.connection_pids(); };
  ASSERT_FALSE(children().empty());
  // The channel alone keeps the connection; then nothing does.
  handle_.reset();
  const auto serving = children();
  EXPECT_FALSE(serving.empty());
  channel.reset();
  all_end(serving);
  const auto left = children();
  const bool gone = std::none_of(left.begin(), left.end(), still_runs);
  EXPECT_TRUE(gone) << "the server still serves the connection";
}

}  // namespace
}  // namespace velnorix::testing
