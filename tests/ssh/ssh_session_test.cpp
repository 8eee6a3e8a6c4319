// SSH terminal sessions through velnorix-headless against a private OpenSSH
// server on loopback: manual and supervised sessions, their notices and ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "headless_client.h"
#include "process_watch.h"
#include "sshd_peer.h"
#include "temp_dir.h"

namespace velnorix::testing {
namespace {

using namespace std::chrono_literals;

const std::string kRed = "\x1b[31m";
const std::string kYellow = "\x1b[33m";
const std::string kReset = "\x1b[0m";

std::string notice(const std::string& colour, const std::string& text) {
  return "\r\n" + colour + "[" + text + "]" + kReset + "\r\n";
}

struct StartOptions {
  std::optional<std::string> type;  // reconnectType; none: manual
  std::optional<std::string> password;
  std::optional<std::string> key;
  std::uint16_t port = 0;  // 0: the peer's
  int cols = 80;
  int rows = 24;
};

class SshSessions : public ::testing::Test {
 protected:
  explicit SshSessions(std::vector<std::string> peer_options = {}) : peer_(std::move(peer_options)) {}
  void SetUp() override { ASSERT_TRUE(peer_.started()) << "sshd peer did not start"; }

  std::vector<std::string> env() const {
    return {"HOME=" + (home_.path() / "home").string(), "XDG_CONFIG_HOME=" + (home_.path() / "config").string()};
  }
  std::string start_args(const std::string& id, const StartOptions& o) const {
    std::string args = "{\"id\":" + quote(id) + ",\"host\":\"127.0.0.1\",\"port\":" +
                       std::to_string(o.port ? o.port : peer_.port()) + ",\"user\":" + quote(peer_.user()) +
                       ",\"password\":" + (o.password ? quote(*o.password) : "null") +
                       ",\"privateKey\":" + (o.key ? quote(*o.key) : "null") + ",\"cols\":" + std::to_string(o.cols) +
                       ",\"rows\":" + std::to_string(o.rows);
    if (o.type) args += ",\"autoReconnect\":true,\"reconnectType\":" + quote(*o.type);
    return args + "}";
  }
  StartOptions with_password(std::optional<std::string> type = std::nullopt) const {
    StartOptions o;
    o.type = std::move(type);
    o.password = peer_.password();
    return o;
  }
  static std::string input_args(const std::string& id, const std::string& data) {
    return "{\"id\":" + quote(id) + ",\"data\":" + quote(data) + "}";
  }
  static std::string id_args(const std::string& id) { return "{\"id\":" + quote(id) + "}"; }

  static std::function<bool(const HostEvent&)> event_of(const std::string& name, const std::string& id) {
    return [name, id](const HostEvent& e) { return e.name == name && field(e, "id") == id; };
  }
  static std::size_t count_events(HeadlessClient& host, const std::string& name, const std::string& id) {
    std::size_t n = 0;
    for (const auto& e : host.events_of(id)) n += e.name == name;
    return n;
  }
  std::optional<std::string> exit_message(HeadlessClient& host, const std::string& id,
                                          std::chrono::milliseconds timeout = 20s) {
    auto e = host.wait_event(event_of("pty-exit", id), timeout);
    if (!e) return std::nullopt;
    return field(*e, "message");
  }
  // Freezes, then kills, every per-connection server process: frozen ones
  // cannot say goodbye, so the client sees the connection vanish.
  void kill_connections() const {
    auto pids = peer_.connection_pids();
    ASSERT_FALSE(pids.empty());
    for (int pid : pids) ::kill(pid, SIGSTOP);
    for (int pid : pids) ::kill(pid, SIGKILL);
  }
  // The server has no connection left (its per-connection processes end
  // once the client's side is closed).
  // Each round waits for the end of the processes it sees; one that has
  // ended counts even while its parent has yet to collect it.
  bool server_connections_end() const {
    for (int round = 0; round < 100; ++round) {
      const auto pids = peer_.connection_pids();
      if (std::none_of(pids.begin(), pids.end(), still_runs)) return true;
      if (!all_end(pids, 30s)) return false;
    }
    return false;
  }
  static std::uint16_t closed_port() {
    return static_cast<std::uint16_t>(std::stoi(run_shell(
        "python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\",0)); print(s.getsockname()[1])'")));
  }

  SshdPeer peer_;
  TempDir home_;
};

TEST_F(SshSessions, ManualSessionShowsOutputTakesInputResizesAndEndsWithTheRemoteExit) {
  HeadlessClient host(env());
  StartOptions o = with_password();
  o.cols = 100;
  o.rows = 30;
  auto started = host.call("start_ssh_pty", start_args("tab-1", o), 30s);
  ASSERT_TRUE(started.ok) << started.error();
  auto connected = host.wait_event(event_of("ssh-connected", "tab-1"));
  ASSERT_TRUE(connected);
  EXPECT_EQ(field(*connected, "data"), "");

  ASSERT_TRUE(host.call("write_ssh_pty_input", input_args("tab-1", "stty size\r")).ok);
  EXPECT_TRUE(host.wait_output("tab-1", "30 100"));
  ASSERT_TRUE(host.call("resize_ssh_pty", R"({"id":"tab-1","cols":120,"rows":40})").ok);
  ASSERT_TRUE(host.call("write_ssh_pty_input", input_args("tab-1", "stty size\r")).ok);
  EXPECT_TRUE(host.wait_output("tab-1", "40 120"));

  // 20,000 two-byte characters: the server cuts its messages wherever it
  // likes, so many of them straddle two messages; none may turn into U+FFFD.
  ASSERT_TRUE(host.call("write_ssh_pty_input",
                        input_args("tab-1", "printf '%0.s\\303\\251' $(seq 20000); "
                                            "echo; echo 'done''-marker'; echo 'to stderr''-marker' >&2\r"))
                  .ok);
  auto output = host.wait_output("tab-1", "to stderr-marker", 60s);
  ASSERT_TRUE(output);
  const std::string accents = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "\xc3\xa9";
    return s;
  }();
  EXPECT_NE(output->find(accents + "\r\ndone-marker"), std::string::npos)
      << output->substr(output->size() > 300 ? output->size() - 300 : 0);
  EXPECT_EQ(output->find("\xef\xbf\xbd"), std::string::npos);

  ASSERT_TRUE(host.call("write_ssh_pty_input", input_args("tab-1", "exit\r")).ok);
  EXPECT_EQ(exit_message(host, "tab-1"), "SSH connection closed by remote");
  // The loop removed its entries on the way out.
  EXPECT_EQ(host.call("write_ssh_pty_input", input_args("tab-1", "x")).error(), "Connection not found");
  EXPECT_EQ(host.call("resize_ssh_pty", R"({"id":"tab-1","cols":1,"rows":1})").error(), "Connection not found");
  EXPECT_EQ(count_events(host, "pty-exit", "tab-1"), 1u);
  EXPECT_EQ(host.finish(), 0);
}

TEST(SshSessionCommands, IdsWithoutSessionsAndBadArgumentsGetTheirTexts) {
  HeadlessClient host;
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"write_ssh_pty_input", R"({"id":"tab-9","data":"ls\r"})", "Connection not found"},
      {"resize_ssh_pty", R"({"id":"tab-9","cols":80,"rows":24})", "Connection not found"},
      {"answer_ssh_mfa", R"({"id":"tab-9","responses":["1"]})", "Auth response channel not found"},
      {"answer_ssh_reconnect_choice", R"({"id":"tab-9","sessionName":"vn-work"})",
       "Reconnect prompt channel not found"},
      {"close_ssh_pty", R"({"id":"tab-9"})", ""},
      {"start_ssh_pty",
       R"({"id":"tab-9","host":"h","port":22,"user":"u","cols":80,"rows":24,"reconnectType":"Tmux"})",
       "invalid args `reconnectType` for command `start_ssh_pty`: unknown variant `Tmux`, expected one of "
       "`manual`, `simple`, `screen`, `tmux`"},
      {"start_ssh_pty", R"({"id":"tab-9","host":"h","port":-1,"user":"u","cols":80,"rows":24})",
       "invalid args `port` for command `start_ssh_pty`: "},
      {"resize_ssh_pty", R"({"id":"tab-9","cols":80})", "invalid args `rows` for command `resize_ssh_pty`"},
  };
  for (const auto& c : cases) {
    auto reply = host.call(c.cmd, c.args);
    EXPECT_EQ(reply.ok, std::string(c.error).empty()) << c.cmd << " " << c.args;
    EXPECT_EQ(reply.error().substr(0, std::string(c.error).size()), c.error) << c.cmd << " " << c.args;
  }
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(SshSessions, SupervisedSessionComesBackAfterAKilledConnectionWithTheLastSize) {
  HeadlessClient host(env());
  auto started = host.call("start_ssh_pty", start_args("tab-2", with_password("simple")));
  ASSERT_TRUE(started.ok) << started.error();
  EXPECT_TRUE(started.value.is_null());
  ASSERT_TRUE(host.wait_event(event_of("ssh-connected", "tab-2"), 30s));
  ASSERT_TRUE(host.call("resize_ssh_pty", R"({"id":"tab-2","cols":120,"rows":40})").ok);
  ASSERT_TRUE(host.call("write_ssh_pty_input", input_args("tab-2", "stty size\r")).ok);
  ASSERT_TRUE(host.wait_output("tab-2", "40 120"));

  kill_connections();
  const std::string loss = notice(kRed, "Disconnected: SSH channel closed (None)") +
                           kYellow + "[Reconnecting in 5 s...]" + kReset + "\r\n";
  ASSERT_TRUE(host.wait_output("tab-2", loss));
  // The wait looks at every event from the start, in order, under the
  // client's lock: the second match is the reconnection.
  int connected = 0;
  auto again = host.wait_event([&](const HostEvent& e) {
    return e.name == "ssh-connected" && field(e, "id") == "tab-2" && ++connected == 2;
  }, 30s);
  ASSERT_TRUE(again);
  EXPECT_EQ(count_events(host, "ssh-connected", "tab-2"), 2u);
  // The new connection asked for the size the old one had last sent.
  ASSERT_TRUE(host.call("write_ssh_pty_input", input_args("tab-2", "echo size-$(stty size | tr ' ' x)\r")).ok);
  EXPECT_TRUE(host.wait_output("tab-2", "size-40x120"));
  EXPECT_EQ(count_events(host, "pty-exit", "tab-2"), 0u);
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(SshSessions, CloseDuringTheReconnectWaitEndsTheSessionWithoutAnotherAttempt) {
  HeadlessClient host(env());
  StartOptions o = with_password("simple");
  o.port = closed_port();
  auto started = host.call("start_ssh_pty", start_args("tab-3", o));
  ASSERT_TRUE(started.ok) << started.error();
  const std::string plain_loss = notice(kYellow, "Disconnected; reconnecting in 5 s...");
  auto output = host.wait_output("tab-3", plain_loss);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->rfind("\r\n" + kRed + "[Reconnect failed: Connection error: ", 0), 0u) << *output;
  EXPECT_NE(output->find("]" + kReset + "\r\n" + plain_loss), std::string::npos);

  ASSERT_TRUE(host.call("close_ssh_pty", id_args("tab-3")).ok);
  EXPECT_EQ(exit_message(host, "tab-3"), "SSH session ended");
  // Ended inside the wait: no second attempt was made.
  const std::string all = host.output_of("tab-3");
  EXPECT_EQ(all.find("Reconnect failed", all.find("Reconnect failed") + 1), std::string::npos) << all;
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(SshSessions, CloseWhileAnAttemptWaitsForAnswersEndsItAndLeavesNoConnection) {
  HeadlessClient host(env());
  // No password: the server's keyboard-interactive question comes up.
  auto started = host.call("start_ssh_pty", start_args("tab-4", StartOptions{"tmux"}));
  ASSERT_TRUE(started.ok) << started.error();
  ASSERT_TRUE(host.wait_event(event_of("ssh-mfa-prompt", "tab-4"), 30s));
  ASSERT_TRUE(host.call("close_ssh_pty", id_args("tab-4")).ok);
  EXPECT_EQ(exit_message(host, "tab-4"), "SSH session ended");
  EXPECT_NE(host.output_of("tab-4").find(notice(kRed, "Reconnect failed: Failed to collect MFA response")),
            std::string::npos);
  EXPECT_EQ(host.call("answer_ssh_mfa", R"({"id":"tab-4","responses":["x"]})").error(),
            "Auth response channel not found");
  EXPECT_TRUE(server_connections_end());
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(SshSessions, CloseRightAfterASupervisedStartLeavesNoConnectionBehind) {
  HeadlessClient host(env());
  // The close lands during the attempt or just after it; either way the
  // session ends and nothing it registered keeps a connection open.
  int start = host.send("start_ssh_pty", start_args("tab-5", with_password("simple")));
  ASSERT_TRUE(host.wait_output("tab-5", "Host key of"));
  ASSERT_TRUE(host.call("close_ssh_pty", id_args("tab-5")).ok);
  EXPECT_TRUE(host.reply(start).ok);
  auto ended = host.wait_event([](const HostEvent& e) {
    return e.name == "pty-exit" && field(e, "id") == "tab-5" && field(e, "message") == "SSH session ended";
  }, 30s);
  EXPECT_TRUE(ended);
  EXPECT_EQ(host.call("write_ssh_pty_input", input_args("tab-5", "x")).error(), "Connection not found");
  EXPECT_TRUE(server_connections_end());
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(SshSessions, SupervisorStopsOnRefusedCredentialsOrHostKeyAndEndsWithTheError) {
  TempDir keys;
  int status = 0;
  run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quoted((keys.path() / "k").string()), &status);
  ASSERT_EQ(status, 0);
  std::ifstream key_file(keys.path() / "k");
  const std::string key((std::istreambuf_iterator<char>(key_file)), {});

  struct Case {
    const char* name;
    bool stale_host_key;
    const char* error_prefix;
  };
  const Case cases[] = {
      {"key the server does not know", false, "Private key authentication failed"},
      {"host key that differs from known_hosts", true, "Connection error: the host key of [127.0.0.1]:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    std::filesystem::create_directories(home.path() / "config" / "com.brindlex.velnorix");
    if (c.stale_host_key) {
      std::ofstream(home.path() / "config" / "com.brindlex.velnorix" / "known_hosts")
          << "[127.0.0.1]:" << peer_.port() << " " << run_shell("cut -d' ' -f1,2 " + shell_quoted((keys.path() / "k.pub").string()));
    }
    HeadlessClient host({"HOME=" + (home.path() / "home").string(), "XDG_CONFIG_HOME=" + (home.path() / "config").string()});
    StartOptions o;
    o.type = "simple";
    o.key = key;
    ASSERT_TRUE(host.call("start_ssh_pty", start_args("tab-6", o)).ok);
    auto message = exit_message(host, "tab-6");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->rfind(c.error_prefix, 0), 0u) << *message;
    const std::string output = host.output_of("tab-6");
    EXPECT_NE(output.find(notice(kRed, "Reconnect failed: " + *message)), std::string::npos) << output;
    EXPECT_EQ(output.find("Disconnected"), std::string::npos) << output;
    EXPECT_EQ(host.finish(), 0);
  }
}

TEST_F(SshSessions, InputForAConnectionThatDiesWhileInputWaitsIsRefusedAndTold) {
  HeadlessClient host(env());
  ASSERT_TRUE(host.call("start_ssh_pty", start_args("tab-7", with_password()), 30s).ok);
  auto pids = peer_.connection_pids();
  ASSERT_FALSE(pids.empty());
  for (int pid : pids) ::kill(pid, SIGSTOP);
  // A frozen server takes its 2 MiB window (128 chunks) and no more; one
  // chunk is being written and 512 queue behind it, so writes 0 to 640 are
  // taken and write 641 waits for room. Once the reply to write 640 is in,
  // the host goes straight on to 641, which then waits when the connection
  // dies; the later ones come after and find the session gone.
  // At most 3 MiB of writes are outstanding at a time, below the host's
  // bound on input a session has not taken yet.
  const std::string chunk(16 * 1024, 'a');
  constexpr std::size_t kTaken = 641;
  constexpr std::size_t kOutstanding = 192;
  std::vector<int> writes;
  std::size_t answered = 0;
  for (std::size_t i = 0; i < 700; ++i) {
    if (i >= kOutstanding && answered < kTaken) {
      ASSERT_TRUE(host.reply(writes[answered], 30s).ok) << answered;
      ++answered;
    }
    writes.push_back(host.send("write_ssh_pty_input", input_args("tab-7", chunk)));
  }
  for (; answered < kTaken; ++answered) ASSERT_TRUE(host.reply(writes[answered], 30s).ok) << answered;
  for (int pid : pids) ::kill(pid, SIGKILL);
  std::size_t lost = 0;
  for (std::size_t i = kTaken; i < writes.size(); ++i) {
    auto reply = host.reply(writes[i], 30s);
    ASSERT_FALSE(reply.ok) << i;
    EXPECT_TRUE(reply.error() == "SSH connection lost; input was not sent" || reply.error() == "Connection not found")
        << reply.error();
    lost += reply.error() == "SSH connection lost; input was not sent";
  }
  EXPECT_GE(lost, 1u);
  EXPECT_NE(host.output_of("tab-7").find(notice(kRed, "SSH connection lost; input was not sent")), std::string::npos);
  EXPECT_EQ(exit_message(host, "tab-7"), "SSH channel closed (None)");
  EXPECT_EQ(host.finish(), 0);
}

// Keystrokes reach the channel either straight from the thread that takes
// them in (when nothing waits before them) or through the session's queue;
// whichever way each goes, the remote side gets them in the order typed:
// while the server's window is full and input waits, and as it drains.
TEST_F(SshSessions, InputArrivesInOrderBehindAFullWindowAndAsItDrains) {
  HeadlessClient host(env());
  ASSERT_TRUE(host.call("start_ssh_pty", start_args("tab-11", with_password()), 30s).ok);
  ASSERT_TRUE(host.wait_output("tab-11", "$ ", 30s));
  // A raw terminal and `cat`: everything typed comes back unchanged.
  ASSERT_TRUE(host.call("write_ssh_pty_input", input_args("tab-11", "stty raw -echo; echo ST''ART; exec cat\r")).ok);
  ASSERT_TRUE(host.wait_output("tab-11", "START\n", 30s));

  std::string typed;
  std::vector<int> writes;
  auto type = [&](const std::string& data) {
    typed += data;
    writes.push_back(host.send("write_ssh_pty_input", input_args("tab-11", data)));
  };
  auto key = [](const char* phase, int i) { return std::string(phase) + std::to_string(i) + ";"; };
  // Keystrokes one after another, without waiting for their answers.
  for (int i = 0; i < 30; ++i) type(key("a", i));
  // A frozen server: its 2 MiB window fills, and what follows waits.
  auto pids = peer_.connection_pids();
  ASSERT_FALSE(pids.empty());
  for (int pid : pids) ::kill(pid, SIGSTOP);
  for (int i = 0; i < 160; ++i) {
    std::string chunk = "<" + std::to_string(i) + ">";
    chunk.resize(16 * 1024, static_cast<char>('a' + i % 26));
    type(chunk);
    type(key("b", i));
  }
  for (std::size_t i = 0; i < writes.size(); ++i) ASSERT_TRUE(host.reply(writes[i], 30s).ok) << i;
  for (int pid : pids) ::kill(pid, SIGCONT);
  // While the queue drains, and after.
  for (int i = 0; i < 30; ++i) type(key("c", i));
  type("END-MARK");
  auto output = host.wait_output("tab-11", "END-MARK", 60s);
  ASSERT_TRUE(output);
  const std::size_t start = output->find("START\n");
  ASSERT_NE(start, std::string::npos);
  const std::string echoed = output->substr(start + 6);
  ASSERT_EQ(echoed.size(), typed.size());
  for (std::size_t i = 0; i < typed.size(); ++i)
    ASSERT_EQ(echoed[i], typed[i]) << "first difference at " << i << ": " << echoed.substr(i, 40) << " against "
                                  << typed.substr(i, 40);
  for (std::size_t i = 0; i < writes.size(); ++i) EXPECT_TRUE(host.reply(writes[i], 30s).ok) << i;
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(SshSessions, ANewStartWhileInputWaitsForAFrozenServerEndsTheOldConnectionAndShowsNothingOfIt) {
  HeadlessClient host(env());
  ASSERT_TRUE(host.call("start_ssh_pty", start_args("tab-9", with_password()), 30s).ok);
  auto old_pids = peer_.connection_pids();
  ASSERT_FALSE(old_pids.empty());
  for (int pid : old_pids) ::kill(pid, SIGSTOP);
  // As above: writes 0 to 640 are taken, 641 waits for room in the queue
  // while the loop's own write waits for the frozen server's window.
  const std::string chunk(16 * 1024, 'a');
  constexpr std::size_t kTaken = 641;
  constexpr std::size_t kOutstanding = 192;
  std::vector<int> writes;
  std::size_t answered = 0;
  for (std::size_t i = 0; i <= kTaken; ++i) {
    if (i >= kOutstanding && answered < kTaken) {
      ASSERT_TRUE(host.reply(writes[answered], 30s).ok) << answered;
      ++answered;
    }
    writes.push_back(host.send("write_ssh_pty_input", input_args("tab-9", chunk)));
  }
  for (; answered < kTaken; ++answered) ASSERT_TRUE(host.reply(writes[answered], 30s).ok) << answered;
  // The new start ends the old loop at once: the waiting write is answered
  // (its input dropped) without a word in the new session's terminal.
  ASSERT_TRUE(host.call("start_ssh_pty", start_args("tab-9", with_password()), 30s).ok);
  const HostReply waiting = host.reply(writes[kTaken], 30s);
  EXPECT_FALSE(waiting.ok);
  ASSERT_TRUE(host.call("write_ssh_pty_input", input_args("tab-9", "echo 'ali''ve'\r")).ok);
  ASSERT_TRUE(host.wait_output("tab-9", "alive"));
  EXPECT_EQ(host.output_of("tab-9").find("input was not sent"), std::string::npos);
  EXPECT_EQ(count_events(host, "pty-exit", "tab-9"), 0u);
  // The old connection was closed from our side: once its server runs again
  // it sees the close and goes.
  for (int pid : old_pids) ::kill(pid, SIGCONT);
  const bool old_gone = all_end(old_pids, 30s);
  EXPECT_TRUE(old_gone) << "the replaced session's connection is still open";
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(SshSessions, ANewStartUnderTheSameIdNeverShowsTheReplacedSession) {
  HeadlessClient host(env());
  // A supervised session waiting to retry, replaced by a manual one: its end
  // ("SSH session ended") must not reach the new session.
  StartOptions failing = with_password("simple");
  failing.port = closed_port();
  ASSERT_TRUE(host.call("start_ssh_pty", start_args("tab-8", failing)).ok);
  ASSERT_TRUE(host.wait_output("tab-8", "Disconnected; reconnecting"));
  ASSERT_TRUE(host.call("start_ssh_pty", start_args("tab-8", with_password()), 30s).ok);
  // And that manual session replaced by another: its loop's end stays silent.
  ASSERT_TRUE(host.call("start_ssh_pty", start_args("tab-8", with_password()), 30s).ok);
  ASSERT_TRUE(host.call("write_ssh_pty_input", input_args("tab-8", "echo 'ali''ve'\r")).ok);
  ASSERT_TRUE(host.wait_output("tab-8", "alive"));
  EXPECT_EQ(count_events(host, "pty-exit", "tab-8"), 0u);
  EXPECT_EQ(host.output_of("tab-8").find("Reconnect failed", host.output_of("tab-8").find("Reconnect failed") + 1),
            std::string::npos);
  EXPECT_EQ(count_events(host, "ssh-connected", "tab-8"), 2u);
  EXPECT_EQ(host.finish(), 0);
}

// sshd refuses some of many logins that arrive at once unless told otherwise.
class ManySshSessions : public SshSessions {
 protected:
  ManySshSessions() : SshSessions({"--extra", "MaxStartups 100:30:200"}) {}
};

TEST_F(ManySshSessions, TwentySessionsAtOnceEachSeeOnlyTheirOwnOutput) {
  HeadlessClient host(env());
  constexpr int kSessions = 20;
  std::vector<int> starts;
  for (int i = 1; i <= kSessions; ++i)
    starts.push_back(host.send("start_ssh_pty", start_args("tab-" + std::to_string(i), with_password())));
  for (int s : starts) {
    auto reply = host.reply(s, 60s);
    ASSERT_TRUE(reply.ok) << reply.error();
  }
  for (int i = 1; i <= kSessions; ++i) {
    const std::string id = "tab-" + std::to_string(i);
    ASSERT_TRUE(host.call("write_ssh_pty_input", input_args(id, "echo mark''er-" + std::to_string(i) + "-end\r")).ok);
  }
  for (int i = 1; i <= kSessions; ++i) {
    const std::string id = "tab-" + std::to_string(i);
    auto output = host.wait_output(id, "marker-" + std::to_string(i) + "-end", 30s);
    ASSERT_TRUE(output) << id;
    EXPECT_EQ(output->find("marker-" + std::to_string(i % kSessions + 1) + "-end"), std::string::npos);
  }
  for (int i = 1; i <= kSessions; ++i)
    ASSERT_TRUE(host.call("close_ssh_pty", id_args("tab-" + std::to_string(i))).ok);
  for (int i = 1; i <= kSessions; ++i)
    EXPECT_EQ(exit_message(host, "tab-" + std::to_string(i)), "Interactive IO loop ended unexpectedly");
  EXPECT_TRUE(server_connections_end());
  EXPECT_EQ(host.finish(), 0);
}

// A server that allows one session channel per connection (sshd's
// MaxSessions 1, common on shared hosts): the shell has it, and a listing's
// channel is refused.
class OneSessionSshd : public SshSessions {
 protected:
  OneSessionSshd() : SshSessions({"--extra", "MaxSessions 1"}) {}
};

TEST_F(OneSessionSshd, ARefusedChannelFailsOnlyItsCommandAndTheShellGoesOn) {
  for (const char* type : {"manual", "simple"}) {
    SCOPED_TRACE(type);
    const std::string id = std::string("tab-") + type;
    HeadlessClient host(env());
    StartOptions o = with_password(std::string(type) == "manual" ? std::nullopt : std::optional<std::string>(type));
    ASSERT_TRUE(host.call("start_ssh_pty", start_args(id, o), 30s).ok);
    ASSERT_TRUE(host.wait_event(event_of("ssh-connected", id), 30s));
    for (int round = 1; round <= 2; ++round) {
      auto listing = host.call("ssh_list_remote_dir", "{\"id\":" + quote(id) + ",\"path\":\"/\"}", 30s);
      ASSERT_FALSE(listing.ok);
      EXPECT_EQ(listing.error().rfind("Failed to open SSH channel: ", 0), 0u) << listing.error();
      const std::string answer = "still-" + std::to_string(round * 21);
      ASSERT_TRUE(host.call("write_ssh_pty_input", input_args(id, "echo still-$((" + std::to_string(round) + "*21))\r")).ok);
      EXPECT_TRUE(host.wait_output(id, answer, 20s)) << host.output_of(id) << "\n" << peer_.log();
    }
    EXPECT_EQ(count_events(host, "pty-exit", id), 0u);
    EXPECT_EQ(count_events(host, "ssh-connected", id), 1u);
    EXPECT_EQ(host.output_of(id).find("Disconnected"), std::string::npos);
    EXPECT_EQ(host.finish(), 0);
  }
}

// A server that refuses every session channel (MaxSessions 0): trying again
// cannot help, so the supervisor ends the session with the reason.
class NoSessionSshd : public SshSessions {
 protected:
  NoSessionSshd() : SshSessions({"--extra", "MaxSessions 0"}) {}
};

TEST_F(NoSessionSshd, TheSupervisorEndsTheSessionAtTheFirstRefusedTerminalChannel) {
  HeadlessClient host(env());
  ASSERT_TRUE(host.call("start_ssh_pty", start_args("tab-1", with_password("simple"))).ok);
  auto message = exit_message(host, "tab-1", 30s);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->rfind("Channel error: Channel opening failure: ", 0), 0u) << *message;
  const std::string output = host.output_of("tab-1");
  EXPECT_NE(output.find(notice(kRed, "Reconnect failed: " + *message)), std::string::npos) << output;
  EXPECT_EQ(output.find("reconnecting in 5 s"), std::string::npos) << output;
  EXPECT_EQ(host.finish(), 0);
}

// Accounts without a terminal: the session goes on without one, says so,
// and its shell and files work.
class NoTerminalSshd : public SshSessions {
 protected:
  NoTerminalSshd() : SshSessions({"--extra", "PermitTTY no"}) {}
};

const std::string kNoTerminal = "PTY allocation request failed: the session runs without a terminal";

TEST_F(NoTerminalSshd, ManualAndSupervisedSessionsRunWithoutATerminalAndListFiles) {
  for (const char* type : {"manual", "simple"}) {
    SCOPED_TRACE(type);
    const std::string id = std::string("tab-") + type;
    HeadlessClient host(env());
    StartOptions o = with_password(std::string(type) == "manual" ? std::nullopt : std::optional<std::string>(type));
    auto started = host.call("start_ssh_pty", start_args(id, o), 30s);
    ASSERT_TRUE(started.ok) << started.error();
    ASSERT_TRUE(host.wait_event(event_of("ssh-connected", id), 30s)) << host.output_of(id);
    EXPECT_TRUE(host.wait_output(id, notice(kYellow, kNoTerminal), 20s)) << host.output_of(id);
    ASSERT_TRUE(host.call("write_ssh_pty_input", input_args(id, "tty || echo none-$((6*7))\n")).ok);
    EXPECT_TRUE(host.wait_output(id, "none-42", 20s)) << host.output_of(id);
    auto listing = host.call("ssh_list_remote_dir", "{\"id\":" + quote(id) + ",\"path\":\"/\"}", 30s);
    EXPECT_TRUE(listing.ok) << listing.error();
    EXPECT_EQ(count_events(host, "ssh-connected", id), 1u);
    EXPECT_EQ(host.finish(), 0);
  }
}

TEST_F(SshSessions, AKeyWithoutATerminalLogsInAndRunsWithoutOne) {
  TempDir keys;
  run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quoted((keys.path() / "k").string()));
  std::ifstream pub_file(keys.path() / "k.pub");
  const std::string pub((std::istreambuf_iterator<char>(pub_file)), {});
  peer_.authorize("no-pty " + pub);
  std::ifstream key_file(keys.path() / "k");
  StartOptions o;
  o.key = std::string((std::istreambuf_iterator<char>(key_file)), {});
  HeadlessClient host(env());
  auto started = host.call("start_ssh_pty", start_args("tab-1", o), 30s);
  ASSERT_TRUE(started.ok) << started.error();
  EXPECT_TRUE(host.wait_output("tab-1", notice(kYellow, kNoTerminal), 20s)) << host.output_of("tab-1");
  ASSERT_TRUE(host.call("write_ssh_pty_input", input_args("tab-1", "tty || echo none-$((6*7))\n")).ok);
  EXPECT_TRUE(host.wait_output("tab-1", "none-42", 20s)) << host.output_of("tab-1");
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace velnorix::testing
