// SSH terminal sessions through velnorix-headless against the scripted server
// (tests/peers/scripted_ssh_server.py): servers that hold a start at one of
// its moments, say nothing, refuse what a start asks for, ask their
// keyboard-interactive questions in shapes OpenSSH never uses, or stop
// reading input.
#include <gtest/gtest.h>

#include <thread>

#include "headless_client.h"
#include "scripted_ssh_server.h"
#include "temp_dir.h"

namespace velnorix::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "pw-7";

class MisbehavingServers : public ::testing::Test {
 public:
  std::vector<std::string> env() const {
    return {"HOME=" + (home_.path() / "home").string(), "XDG_CONFIG_HOME=" + (home_.path() / "config").string()};
  }
  static std::string start_args(const std::string& id, std::uint16_t port, const char* password,
                                const char* type = nullptr) {
    std::string args = "{\"id\":" + quote(id) + ",\"host\":\"127.0.0.1\",\"port\":" + std::to_string(port) +
                       ",\"user\":\"tester\",\"password\":" + (password ? quote(password) : "null") +
                       ",\"privateKey\":null,\"cols\":80,\"rows\":24";
    if (type) args += ",\"autoReconnect\":true,\"reconnectType\":" + quote(type);
    return args + "}";
  }
  static std::string id_args(const std::string& id) { return "{\"id\":" + quote(id) + "}"; }
  static std::string input_args(const std::string& id, const std::string& data) {
    return "{\"id\":" + quote(id) + ",\"data\":" + quote(data) + "}";
  }
  static std::function<bool(const HostEvent&)> event_of(const std::string& name, const std::string& id) {
    return [name, id](const HostEvent& e) { return e.name == name && field(e, "id") == id; };
  }
  // Waits until the host holds no TCP connection to the port any more.
  static bool no_connection_left(HeadlessClient& host, std::uint16_t port) {
    for (int i = 0; i < 500; ++i) {
      if (tcp_states_to(host.pid(), port).empty()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Closing a supervised session ends it with its text and leaves the host
  // no connection to the port.
  static void close_ends_the_session(HeadlessClient& host, const std::string& id, std::uint16_t port) {
    ASSERT_TRUE(host.call("close_ssh_pty", id_args(id)).ok);
    auto ended = host.wait_event(event_of("pty-exit", id), 20s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(field(*ended, "message"), "SSH session ended");
    EXPECT_TRUE(no_connection_left(host, port));
  }
  static bool connecting(HeadlessClient& host, std::uint16_t port) {
    for (int i = 0; i < 500; ++i) {
      for (const auto& state : tcp_states_to(host.pid(), port))
        if (state == "02") return true;  // SYN sent
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  TempDir home_;
};

// A moment of a start at which the server holds it, and how a test knows
// the start has got there.
struct Moment {
  const char* name;
  std::vector<std::string> server;
  const char* password;
  enum class Sign { SynSent, ServerMarker, MfaPrompt, ChoicePrompt } sign;
  const char* marker;
};

const std::string kOneCodeRound = R"([{"prompts":[["Code: ",false]],"expect":["1"]}])";

std::vector<Moment> moments() {
  using Sign = Moment::Sign;
  return {
      {"connecting", {"syn-hold"}, kPassword, Sign::SynSent, ""},
      {"key exchange, peer silent", {"silent"}, kPassword, Sign::ServerMarker, "ACCEPTED"},
      {"key exchange, version line only", {"version-only"}, kPassword, Sign::ServerMarker, "ACCEPTED"},
      {"authentication", {"ssh", "--hold-password"}, kPassword, Sign::ServerMarker, "AUTH-HOLD"},
      {"keyboard-interactive answers", {"ssh", "--kbd", kOneCodeRound}, nullptr, Sign::MfaPrompt, ""},
      {"opening the shell", {"ssh", "--password", kPassword, "--hold-session"}, kPassword, Sign::ServerMarker,
       "SESSION-HOLD"},
  };
}

// Closes the start at `moment` and checks that it ended, left no connection
// and takes no input. `type` none: manual.
void close_at(HeadlessClient& host, const Moment& moment, const char* type,
              const std::string& id) {
  SCOPED_TRACE(std::string(moment.name) + (type ? std::string(", ") + type : ", manual"));
  ScriptedSshServer server(moment.server);
  ASSERT_TRUE(server.started());
  const int start = host.send("start_ssh_pty", MisbehavingServers::start_args(id, server.port(), moment.password, type));
  switch (moment.sign) {
    case Moment::Sign::SynSent:
      ASSERT_TRUE(MisbehavingServers::connecting(host, server.port()));
      break;
    case Moment::Sign::ServerMarker:
      ASSERT_TRUE(server.wait_marker(moment.marker, 30s));
      break;
    case Moment::Sign::MfaPrompt:
      ASSERT_TRUE(host.wait_event(MisbehavingServers::event_of("ssh-mfa-prompt", id), 30s));
      break;
    case Moment::Sign::ChoicePrompt:
      ASSERT_TRUE(host.wait_event(MisbehavingServers::event_of("ssh-reconnect-session-prompt", id), 30s));
      break;
  }
  ASSERT_TRUE(host.call("close_ssh_pty", MisbehavingServers::id_args(id)).ok);
  if (!type) {
    // The start ends with the close, with an error of its own.
    auto started = host.reply(start, 20s);
    EXPECT_FALSE(started.ok);
    EXPECT_FALSE(started.error().empty());
  } else {
    EXPECT_TRUE(host.reply(start).ok);
    auto ended = host.wait_event(MisbehavingServers::event_of("pty-exit", id), 20s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(field(*ended, "message"), "SSH session ended");
  }
  EXPECT_TRUE(MisbehavingServers::no_connection_left(host, server.port()));
  if (moment.sign != Moment::Sign::SynSent) {
    EXPECT_TRUE(server.wait_marker("CLOSED"));
  }
  EXPECT_EQ(host.call("write_ssh_pty_input", MisbehavingServers::input_args(id, "echo x\r")).error(),
            "Connection not found");
  EXPECT_EQ(host.call("answer_ssh_mfa", R"({"id":)" + quote(id) + R"(,"responses":["1"]})").error(),
            "Auth response channel not found");
  // Nothing of the start shows up afterwards.
  EXPECT_FALSE(host.wait_event(MisbehavingServers::event_of("ssh-connected", id), 0ms));
}

TEST_F(MisbehavingServers, ACloseAtAnyMomentOfAManualStartEndsItLeavesNoConnectionAndTakesNoInput) {
  HeadlessClient host(env());
  int n = 0;
  for (const auto& moment : moments()) close_at(host, moment, nullptr, "tab-m" + std::to_string(++n));
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(MisbehavingServers, ACloseAtAnyMomentOfASupervisedAttemptEndsItWithTheSessionsEnd) {
  HeadlessClient host(env());
  int n = 0;
  for (const auto& moment : moments()) close_at(host, moment, "simple", "tab-s" + std::to_string(++n));
  // The remote-session question is asked only in the tmux and screen modes.
  const Moment choice{"the session choice",
                      {"ssh", "--password", kPassword, "--tmux", "--tmux-sessions", "vn-old"},
                      kPassword,
                      Moment::Sign::ChoicePrompt,
                      ""};
  close_at(host, choice, "tmux", "tab-s-choice");
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(MisbehavingServers, APeerThatNeverCompletesTheHandshakeIsGivenUpWithinTheLimit) {
  ScriptedSshServer silent({"silent"});
  ScriptedSshServer version_only({"version-only"});
  ASSERT_TRUE(silent.started() && version_only.started());
  HeadlessClient host(env());
  const std::string timed_out = "Connection error: the server did not complete the SSH handshake within 30 s";
  // All three wait out the same 30 s side by side.
  const int quiet = host.send("start_ssh_pty", start_args("tab-1", silent.port(), kPassword));
  const int versioned = host.send("start_ssh_pty", start_args("tab-2", version_only.port(), kPassword));
  ASSERT_TRUE(host.call("start_ssh_pty", start_args("tab-3", silent.port(), kPassword, "simple")).ok);
  EXPECT_EQ(host.reply(quiet, 60s).error(), timed_out);
  EXPECT_EQ(host.reply(versioned, 60s).error(), timed_out);
  EXPECT_TRUE(host.wait_output("tab-3", "\x1b[31m[Reconnect failed: " + timed_out + "]", 60s));
  EXPECT_TRUE(no_connection_left(host, version_only.port()));
  ASSERT_NO_FATAL_FAILURE(close_ends_the_session(host, "tab-3", silent.port()));
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(MisbehavingServers, EveryRefusalOfAManualStartHasItsTextAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::vector<std::string> server;
    const char* password;
    const char* error_prefix;
  };
  const Case cases[] = {
      {"keyboard-interactive cannot start", {"ssh", "--abort-kbd-init"}, nullptr, "Keyboard interactive init failed: "},
      {"the answers cannot be sent", {"ssh", "--kbd", kOneCodeRound, "--abort-kbd-answers"}, nullptr,
       "Failed auth step: "},
      {"the shell is refused", {"ssh", "--password", kPassword, "--refuse-shell"}, kPassword, "Shell request failed: "},
  };
  HeadlessClient host(env());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "tab-" + std::to_string(++n);
    ScriptedSshServer server(c.server);
    ASSERT_TRUE(server.started());
    const int start = host.send("start_ssh_pty", start_args(id, server.port(), c.password));
    if (!c.password && std::string(c.error_prefix) == "Failed auth step: ") {
      ASSERT_TRUE(host.wait_event(event_of("ssh-mfa-prompt", id), 30s));
      ASSERT_TRUE(host.call("answer_ssh_mfa", R"({"id":)" + quote(id) + R"(,"responses":["1"]})").ok);
    }
    auto started = host.reply(start, 30s);
    ASSERT_FALSE(started.ok);
    EXPECT_EQ(started.error().rfind(c.error_prefix, 0), 0u) << started.error();
    EXPECT_TRUE(no_connection_left(host, server.port()));
    EXPECT_EQ(host.call("write_ssh_pty_input", input_args(id, "x")).error(), "Connection not found");
  }
  EXPECT_EQ(host.finish(), 0);
}

// A server that refuses a second session channel: the refused opening
// fails alone, and the shell's channel is not touched by it.
TEST_F(MisbehavingServers, ARefusedSecondChannelFailsItsCommandAndTheShellGoesOn) {
  ScriptedSshServer server({"ssh", "--password", kPassword, "--one-session"});
  ASSERT_TRUE(server.started());
  HeadlessClient host(env());
  ASSERT_TRUE(host.call("start_ssh_pty", start_args("tab-1", server.port(), kPassword), 30s).ok);
  ASSERT_TRUE(host.wait_output("tab-1", "READY", 30s));
  for (const char* word : {"first", "second"}) {
    auto listing = host.call("ssh_list_remote_dir", R"({"id":"tab-1","path":"/"})", 30s);
    ASSERT_FALSE(listing.ok);
    EXPECT_EQ(listing.error().rfind("Failed to open SSH channel: ", 0), 0u) << listing.error();
    ASSERT_TRUE(host.call("write_ssh_pty_input", input_args("tab-1", std::string("echo-") + word)).ok);
    EXPECT_TRUE(host.wait_output("tab-1", std::string("echo-") + word, 20s)) << host.output_of("tab-1");
  }
  // The server's marker lines are read on a thread of their own and may
  // come after the answers they belong to.
  EXPECT_TRUE(server.wait_marker("SESSION-REFUSED", 10s, 2));
  EXPECT_EQ(server.markers_with("SESSION-REFUSED").size(), 2u);
  EXPECT_TRUE(host.events_named("pty-exit").empty());
  EXPECT_EQ(host.finish(), 0);
}

// A refused PTY is an account without a terminal, not a failed start: the
// session goes on without one and says so.
TEST_F(MisbehavingServers, ARefusedPtyGivesASessionWithoutATerminal) {
  ScriptedSshServer server({"ssh", "--password", kPassword, "--refuse-pty"});
  ASSERT_TRUE(server.started());
  HeadlessClient host(env());
  auto started = host.call("start_ssh_pty", start_args("tab-1", server.port(), kPassword), 30s);
  ASSERT_TRUE(started.ok) << started.error();
  EXPECT_TRUE(host.wait_event(event_of("ssh-connected", "tab-1"), 30s));
  EXPECT_TRUE(host.wait_output(
      "tab-1", "\x1b[33m[PTY allocation request failed: the session runs without a terminal]\x1b[0m", 30s))
      << host.output_of("tab-1");
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(MisbehavingServers, ATmuxThatCannotBeStartedIsReportedAndRetriedUntilClosed) {
  ScriptedSshServer server({"ssh", "--password", kPassword, "--tmux", "--refuse-attach"});
  ASSERT_TRUE(server.started());
  HeadlessClient host(env());
  ASSERT_TRUE(host.call("start_ssh_pty", start_args("tab-1", server.port(), kPassword, "tmux")).ok);
  auto output = host.wait_output("tab-1", "\x1b[31m[Reconnect failed: Failed to start tmux: ", 30s);
  ASSERT_TRUE(output);
  EXPECT_TRUE(server.wait_marker("EXEC sh -c 'tmux new-session"));
  EXPECT_EQ(server.markers_with("EXEC sh -c 'tmux new-session").size(), 1u);
  ASSERT_NO_FATAL_FAILURE(close_ends_the_session(host, "tab-1", server.port()));
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(MisbehavingServers, KeyboardInteractiveRoundsOfSeveralOrNoPromptsTakeQueuedAnswersInOrder) {
  // Two prompts at once, a round with an instruction and no prompt, one
  // with nothing at all, then one prompt: the third answer is sent with the
  // first two, before its question exists, and must wait for it.
  const std::string rounds = R"([)"
                             R"({"name":"Login","instruction":"Two codes","prompts":[["First: ",false],["Second: ",true]],"expect":["a","b"]},)"
                             R"({"instruction":"Nothing to ask","prompts":[],"expect":[]},)"
                             R"({"prompts":[],"expect":[]},)"
                             R"({"prompts":[["Third: ",false]],"expect":["c"]}])";
  ScriptedSshServer server({"ssh", "--kbd", rounds});
  ASSERT_TRUE(server.started());
  HeadlessClient host(env());
  const int start = host.send("start_ssh_pty", start_args("tab-1", server.port(), nullptr));
  auto first = host.wait_event(event_of("ssh-mfa-prompt", "tab-1"), 30s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->raw.substr(first->raw.find("\"payload\":")),
            R"("payload":{"id":"tab-1","name":"Login","instruction":"Two codes","prompts":[{"text":"First: ","echo":false},{"text":"Second: ","echo":true}]}})");
  ASSERT_TRUE(host.call("answer_ssh_mfa", R"({"id":"tab-1","responses":["a","b","c"]})").ok);
  auto started = host.reply(start, 30s);
  ASSERT_TRUE(started.ok) << started.error();
  // The server's markers come through a pipe read on a thread of their own,
  // so the start's reply can be here before its last lines are.
  server.wait_marker("ANSWERS ", 10s, 4);
  EXPECT_EQ(server.markers_with("ANSWERS "),
            (std::vector<std::string>{R"(ANSWERS ["a", "b"])", "ANSWERS []", "ANSWERS []", R"(ANSWERS ["c"])"}));
  const auto prompts = host.events_named("ssh-mfa-prompt");
  ASSERT_GE(prompts.size(), 3u);
  EXPECT_EQ(field(prompts[1], "instruction"), "Nothing to ask");
  EXPECT_EQ(prompts[1].payload.find("prompts")->as_array().size(), 0u);
  EXPECT_NE(prompts.back().raw.find(R"("prompts":[{"text":"Third: ","echo":false}])"), std::string::npos);
  ASSERT_TRUE(host.call("write_ssh_pty_input", input_args("tab-1", "echo-me")).ok);
  EXPECT_TRUE(host.wait_output("tab-1", "echo-me"));
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(MisbehavingServers, AResizeDoesNotWaitBehindInputThatWaitsForRoom) {
  // The server offers a 64 KiB window and never reads: 64 chunks of 1 KiB
  // fill it, one more is being written and 512 wait in the queue; the
  // writes after those wait for room.
  ScriptedSshServer server({"ssh", "--password", kPassword, "--window", "65536", "--no-read"});
  ASSERT_TRUE(server.started());
  HeadlessClient host(env());
  ASSERT_TRUE(host.call("start_ssh_pty", start_args("tab-1", server.port(), kPassword), 30s).ok);
  ASSERT_TRUE(host.wait_output("tab-1", "READY"));
  const std::string chunk(1024, 'k');
  std::vector<int> writes;
  for (int i = 0; i < 1000; ++i) writes.push_back(host.send("write_ssh_pty_input", input_args("tab-1", chunk)));
  ASSERT_TRUE(host.reply(writes[500], 30s).ok);
  auto resized = host.reply(host.send("resize_ssh_pty", R"({"id":"tab-1","cols":100,"rows":30})"), 10s);
  EXPECT_TRUE(resized.ok) << resized.error();
  EXPECT_TRUE(server.wait_marker("SIZE 100 30"));
  EXPECT_FALSE(host.answered(writes.back()));
  ASSERT_TRUE(host.call("close_ssh_pty", id_args("tab-1")).ok);
  for (int w : writes) host.reply(w, 30s);
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(MisbehavingServers, RenamingASimpleSessionIsRefused) {
  ScriptedSshServer server({"ssh", "--password", kPassword});
  ASSERT_TRUE(server.started());
  HeadlessClient host(env());
  // A simple session has a record but no remote session to rename.
  ASSERT_TRUE(host.call("start_ssh_pty", start_args("tab-1", server.port(), kPassword, "simple")).ok);
  EXPECT_EQ(host.call("rename_ssh_session", R"({"id":"tab-1","newName":"vn-other"})").error(),
            "Session is not in screen/tmux mode");
  ASSERT_TRUE(host.call("close_ssh_pty", id_args("tab-1")).ok);
  EXPECT_TRUE(no_connection_left(host, server.port()));
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace velnorix::testing
