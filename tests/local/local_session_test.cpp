// Local shell sessions driven through velnorix-headless, with real shells on
// real pseudo-terminals.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "headless_client.h"
#include "input_flood.h"

namespace velnorix::testing {
namespace {

namespace fs = std::filesystem;

const std::string kReplacement = "\xEF\xBF\xBD";

bool wait_gone(int pid, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fs::exists("/proc/" + std::to_string(pid))) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class LocalSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velnorix-local-test.XXXXXX";
    home_ = ::mkdtemp(pattern);
    fs::create_directories(config_dir());
  }
  void TearDown() override {
    host_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  fs::path config_dir() const { return home_ / "config" / "com.brindlex.velnorix"; }
  void write_settings(const std::string& text) { std::ofstream(config_dir() / "settings.json") << text; }

  HeadlessClient& host(std::vector<std::string> args = {}) {
    if (!host_) {
      // TERM is set to something else on purpose: the shell must get xterm-256color.
      host_ = std::make_unique<HeadlessClient>(
          std::vector<std::string>{"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                   "SHELL=/bin/sh", "TERM=dumb", "ENV="},
          std::move(args));
    }
    return *host_;
  }

  HostReply start(const std::string& id, const std::string& extra = "", int cols = 80, int rows = 24) {
    return host().call("start_pty", "{\"cols\":" + std::to_string(cols) + ",\"rows\":" + std::to_string(rows) +
                                        ",\"id\":" + quote(id) + extra + "}");
  }
  HostReply type(const std::string& id, const std::string& data) {
    return host().call("write_pty_input", "{\"id\":" + quote(id) + ",\"data\":" + quote(data) + "}");
  }
  HostReply close(const std::string& id) { return host().call("close_pty", "{\"id\":" + quote(id) + "}"); }

  // Runs `command` in the shell and returns what it printed between two
  // markers. The markers are spelled with quotes in the typed line, so the
  // terminal's echo of the line never matches.
  std::string run(const std::string& id, const std::string& command) {
    const std::string tag = std::to_string(++marker_);
    EXPECT_TRUE(type(id, "echo '<'" + tag + "; " + command + "; echo " + tag + "'>'\n").ok);
    const std::string open = "<" + tag + "\r\n", close = tag + ">";
    auto out = host().wait_output(id, close);
    if (!out) {
      ADD_FAILURE() << "no output of: " << command << "\n" << host().output_of(id);
      return "";
    }
    const auto from = out->rfind(open);
    const auto to = out->rfind(close);
    if (from == std::string::npos || to < from) return "";
    return out->substr(from + open.size(), to - from - open.size());
  }
  int shell_pid(const std::string& id) { return std::atoi(run(id, "echo $$").c_str()); }

  std::vector<HostEvent> events_of(const std::string& name, const std::string& id, std::size_t from = 0) {
    std::vector<HostEvent> out;
    auto all = host().events();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].name == name && field(all[i], "id") == id) out.push_back(all[i]);
    return out;
  }

  fs::path home_;
  std::unique_ptr<HeadlessClient> host_;
  int marker_ = 0;
};

TEST_F(LocalSessions, StartRunCommandsAndExitOnce) {
  HostReply started = start("tab-1");
  ASSERT_TRUE(started.ok) << started.raw;
  EXPECT_EQ(started.value, json::Value("tab-1"));
  EXPECT_EQ(run("tab-1", "echo hel''lo"), "hello\r\n");
  EXPECT_EQ(run("tab-1", "echo $TERM"), "xterm-256color\r\n");
  const int pid = shell_pid("tab-1");
  ASSERT_GT(pid, 0);

  ASSERT_TRUE(type("tab-1", "exit\n").ok);
  auto exit = host().wait_event([](const HostEvent& e) { return e.name == "pty-exit"; });
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->raw, R"({"event":"pty-exit","payload":{"id":"tab-1","message":"PTY closed"}})");
  // The end is told once, the shell does not stay behind as a zombie, and
  // the entry stays until close_pty: input now gets the terminal's error.
  EXPECT_TRUE(wait_gone(pid));
  HostReply late = type("tab-1", "echo too late\n");
  EXPECT_EQ(late.error(), "Input/output error (os error 5)");
  EXPECT_TRUE(close("tab-1").ok);
  EXPECT_EQ(type("tab-1", "x").error(), "PTY session not found");
  // Once the host has ended, everything it would ever say has been said.
  EXPECT_EQ(host().finish(), 0);
  EXPECT_EQ(events_of("pty-exit", "tab-1").size(), 1u);
}

TEST_F(LocalSessions, ResizeChangesTheTerminalSize) {
  ASSERT_TRUE(start("r", "", 80, 24).ok);
  EXPECT_EQ(run("r", "stty size"), "24 80\r\n");
  HostReply resized = host().call("resize_pty", R"({"id":"r","cols":132,"rows":50})");
  ASSERT_TRUE(resized.ok) << resized.raw;
  EXPECT_EQ(resized.value, json::Value());
  EXPECT_EQ(run("r", "stty size"), "50 132\r\n");
}

TEST_F(LocalSessions, UnknownIds) {
  EXPECT_EQ(type("nobody", "x").error(), "PTY session not found");
  HostReply resized = host().call("resize_pty", R"({"id":"nobody","cols":10,"rows":10})");
  EXPECT_TRUE(resized.ok);
  EXPECT_EQ(resized.value, json::Value());
  HostReply closed = close("nobody");
  EXPECT_TRUE(closed.ok);
  EXPECT_EQ(closed.value, json::Value());
  // The headless host is started without a start-up directory.
  HostReply dir = host().call("get_startup_dir");
  EXPECT_TRUE(dir.ok);
  EXPECT_EQ(dir.value, json::Value());
}

TEST_F(LocalSessions, CharactersSplitAcrossReadsArriveWhole) {
  ASSERT_TRUE(start("utf8").ok);
  struct Case {
    const char* first;   // octal escapes for printf
    const char* second;
    const char* expected;
  };
  const Case cases[] = {
      {"\\303", "\\251", "é"},
      {"\\342", "\\202\\254", "€"},
      {"\\342\\202", "\\254", "€"},
      {"\\360", "\\237\\230\\200", "😀"},
      {"\\360\\237", "\\230\\200", "😀"},
      {"\\360\\237\\230", "\\200", "😀"},
  };
  // Each case's second part waits for a line of input, typed only once the
  // first part has come out on its own: the reader sees the split for sure.
  // Without echo, the line typed adds nothing to the output.
  run("utf8", "stty -echo");
  std::string script;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    script += "printf 'c" + std::to_string(i) + "=" + cases[i].first + "'; read -r _; printf '" + cases[i].second +
              ".\\n'; ";
  // A byte that can never be part of a character still becomes U+FFFD.
  script += "printf 'bad=\\377.\\n'";
  const std::string tag = std::to_string(++marker_);
  ASSERT_TRUE(type("utf8", "echo '<'" + tag + "; " + script + "; echo " + tag + "'>'\n").ok);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(host().wait_output("utf8", "c" + std::to_string(i) + "=")) << host().output_of("utf8");
    ASSERT_TRUE(type("utf8", "\n").ok);
  }
  auto all = host().wait_output("utf8", tag + ">");
  ASSERT_TRUE(all) << host().output_of("utf8");
  const std::string out = *all;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string want = "c" + std::to_string(i) + "=" + cases[i].expected + ".\r\n";
    EXPECT_NE(out.find(want), std::string::npos) << want << " in " << out;
  }
  EXPECT_NE(out.find("bad=" + kReplacement + ".\r\n"), std::string::npos) << out;
  std::size_t replacements = 0;
  for (auto at = out.find(kReplacement); at != std::string::npos; at = out.find(kReplacement, at + 1)) ++replacements;
  EXPECT_EQ(replacements, 1u) << out;
}

TEST_F(LocalSessions, ShellComesFromSettingsElseFromShellVariable) {
  struct Case {
    std::optional<std::string> settings;
    std::string shell;
  };
  const Case cases[] = {
      {std::nullopt, "/bin/sh"},
      {R"({"shellPath":"/bin/bash"})", "/bin/bash"},
      {R"({"shellPath":" \t "})", "/bin/sh"},
      {R"({"shellPath":null})", "/bin/sh"},
      {"{ this is no JSON", "/bin/sh"},  // unreadable settings fall back to the defaults
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::remove(config_dir() / "settings.json");
    if (c.settings) write_settings(*c.settings);
    const std::string id = "shell-" + std::to_string(n++);
    HostReply started = start(id);
    ASSERT_TRUE(started.ok) << started.raw;
    EXPECT_EQ(run(id, "echo $0"), c.shell + "\r\n") << c.settings.value_or("(no file)");
    ASSERT_TRUE(close(id).ok);
  }
}

TEST_F(LocalSessions, ShellThatCannotRunIsTheStartsError) {
  const fs::path not_executable = home_ / "not-executable";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  fs::permissions(not_executable, fs::perms(0644));
  struct Case {
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {"/nonexistent/velnorix-shell", "No such file or directory (os error 2)"},
      {not_executable.string(), "Permission denied (os error 13)"},
      {home_.string(), "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    write_settings("{\"shellPath\":" + quote(c.path) + "}");
    HostReply started = start("broken");
    ASSERT_FALSE(started.ok) << c.path;
    EXPECT_NE(started.error().find(c.text), std::string::npos) << started.error();
    EXPECT_EQ(type("broken", "x").error(), "PTY session not found");
  }
  // Once the host has ended, everything it would ever say has been said.
  EXPECT_EQ(host().finish(), 0);
  EXPECT_TRUE(host().events_named("pty-exit").empty());
}

TEST_F(LocalSessions, WorkingDirectory) {
  const fs::path dir = home_ / "start here";
  fs::create_directories(dir);
  fs::create_directory_symlink(dir, home_ / "link");
  std::ofstream(home_ / "a-file") << "x";
  struct Case {
    std::string cwd;  // JSON of the argument, "" for none
    fs::path expected;
  };
  const Case cases[] = {
      {quote(dir.string()), dir},
      {"", home_},
      {"null", home_},
      {quote(""), home_},
      {quote((home_ / "missing").string()), home_},
      {quote((home_ / "a-file").string()), home_},
      {quote((home_ / "link").string()), home_},  // a link to a folder is not taken
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "cwd-" + std::to_string(n++);
    HostReply started = start(id, c.cwd.empty() ? "" : ",\"cwd\":" + c.cwd);
    ASSERT_TRUE(started.ok) << c.cwd << ": " << started.raw;
    EXPECT_EQ(run(id, "pwd -P"), c.expected.string() + "\r\n") << c.cwd;
    ASSERT_TRUE(close(id).ok);
  }
}

TEST_F(LocalSessions, StartUpDirectoryIsWhereThePageStartsShells) {
  const fs::path dir = home_ / "project";
  fs::create_directories(dir);
  HostReply startup = host({dir.string()}).call("get_startup_dir");
  ASSERT_TRUE(startup.ok) << startup.raw;
  ASSERT_EQ(startup.value, json::Value(dir.string()));
  // The page passes the start-up directory as the cwd of a new local tab.
  ASSERT_TRUE(start("in-project", ",\"cwd\":" + quote(startup.value.as_string())).ok);
  EXPECT_EQ(run("in-project", "pwd -P"), dir.string() + "\r\n");
}

TEST_F(LocalSessions, SecondStartWithTheSameIdStopsTheFirstShell) {
  ASSERT_TRUE(start("dup").ok);
  const int old_pid = shell_pid("dup");
  ASSERT_TRUE(type("dup", "while :; do echo OL''D; sleep 0.02; done\n").ok);
  ASSERT_TRUE(host().wait_output("dup", "OLD\r\nOLD\r\n"));

  HostReply again = start("dup");
  ASSERT_TRUE(again.ok) << again.raw;
  const std::size_t at_restart = host().events().size();
  EXPECT_TRUE(wait_gone(old_pid));
  const int new_pid = shell_pid("dup");
  EXPECT_NE(new_pid, old_pid);
  // Once the host has ended, everything it would ever say has been said.
  EXPECT_EQ(host().finish(), 0);
  for (const auto& e : events_of("pty-output", "dup", at_restart))
    EXPECT_EQ(field(e, "data").find("OLD"), std::string::npos) << e.raw;
  EXPECT_TRUE(events_of("pty-exit", "dup").empty());
}

TEST_F(LocalSessions, AFailedRestartKeepsTheRunningShell) {
  ASSERT_TRUE(start("tab").ok);
  const int pid = shell_pid("tab");
  write_settings(R"({"shellPath": "/nonexistent/velnorix-shell"})");
  EXPECT_EQ(start("tab").error(), "Failed to spawn /nonexistent/velnorix-shell: No such file or directory (os error 2)");
  EXPECT_EQ(shell_pid("tab"), pid);
  EXPECT_TRUE(events_of("pty-exit", "tab").empty());
}

TEST_F(LocalSessions, PathsWithANulByteAreRefusedBeforeAnythingStarts) {
  ASSERT_TRUE(start("tab").ok);
  const int pid = shell_pid("tab");
  // Cut at the NUL, this would start the shell in the home folder.
  EXPECT_EQ(start("tab", ",\"cwd\":" + quote(home_.string() + std::string("\0garbage", 8))).error(),
            "The start folder contains a NUL byte");
  write_settings("{\"shellPath\": \"/bin/sh\\u0000garbage\"}");
  EXPECT_EQ(start("other").error(), "The shell path contains a NUL byte");
  EXPECT_EQ(type("other", "x").error(), "PTY session not found");
  EXPECT_EQ(shell_pid("tab"), pid);
}

TEST_F(LocalSessions, InputToAShellThatDoesNotReadNeverBlocksTheHost) {
  ASSERT_TRUE(start("busy").ok);
  ASSERT_TRUE(start("other").ok);
  // Once the line's echo has printed, the shell runs it and reads no input.
  ASSERT_TRUE(type("busy", "echo sl''eeping; sleep 30\n").ok);
  ASSERT_TRUE(host().wait_output("busy", "sleeping\r\n"));
  // Far more than a terminal takes in while nobody reads it. A host that
  // blocked on it would never answer (the reply wait fails the test).
  HostReply flood = type("busy", std::string(1 << 20, 'x'));
  EXPECT_TRUE(flood.ok) << flood.raw;
  // The main thread is free: another session still answers and works.
  EXPECT_EQ(run("other", "echo fr''ee"), "free\r\n");
  EXPECT_TRUE(close("busy").ok);
}

TEST_F(LocalSessions, InputPastTheLimitIsRefusedAndNothingAcceptedIsLostOrReordered) {
  const fs::path gate = home_ / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  ASSERT_TRUE(start("full").ok);
  // Past the marker the shell reads nothing: it waits for a writer of the
  // FIFO, which comes only once the test opens it.
  ASSERT_TRUE(type("full", "stty raw -echo; echo ST''OPPED; read _ < " + gate.string() + "; exec cat\n").ok);
  ASSERT_TRUE(host().wait_output("full", "STOPPED\n"));

  constexpr std::size_t kChunk = 64 * 1024;
  std::string accepted;
  int refused_at = -1;
  for (int i = 0; i < 200 && refused_at < 0; ++i) {
    const std::string chunk = numbered_chunk(i, kChunk);
    HostReply reply = type("full", chunk);
    if (reply.ok) {
      accepted += chunk;
      continue;
    }
    EXPECT_EQ(reply.error(), kInputFullText);
    refused_at = i;
  }
  ASSERT_GE(refused_at, 0) << "input was never refused";
  // Memory stays bounded: the limit plus what the terminal itself holds.
  EXPECT_LE(accepted.size(), 4u * 1024 * 1024 + kChunk);
  EXPECT_GE(accepted.size(), 4u * 1024 * 1024 - kChunk);

  // The shell reads again: `cat` echoes everything that was accepted, whole
  // and in order, and nothing of the refused chunk.
  std::ofstream(gate) << "\n";
  const std::string last_tag = "<" + std::to_string(refused_at - 1) + ">";
  auto out = host().wait_output("full", last_tag, 30s);
  ASSERT_TRUE(out);
  const std::string echoed = out->substr(out->rfind("STOPPED\n") + 8);
  EXPECT_EQ(echoed.size(), accepted.size());
  EXPECT_TRUE(echoed == accepted) << "the echo differs from the accepted input";
  EXPECT_EQ(echoed.find("<" + std::to_string(refused_at) + ">"), std::string::npos);
  // Drained, it takes input again.
  ASSERT_TRUE(type("full", "after").ok);
  EXPECT_TRUE(host().wait_output("full", last_tag + "after"));
}

TEST_F(LocalSessions, FiftySessionsAtOnce) {
  constexpr int kSessions = 50;
  std::vector<int> requests;
  for (int i = 0; i < kSessions; ++i)
    requests.push_back(
        host().send("start_pty", "{\"cols\":80,\"rows\":24,\"id\":\"many-" + std::to_string(i) + "\"}"));
  for (int r : requests) ASSERT_TRUE(host().reply(r).ok);
  requests.clear();
  for (int i = 0; i < kSessions; ++i)
    requests.push_back(host().send(
        "write_pty_input", "{\"id\":\"many-" + std::to_string(i) + "\",\"data\":\"echo rea''dy-$((" +
                               std::to_string(i) + "*2)).\\n\"}"));
  for (int r : requests) ASSERT_TRUE(host().reply(r).ok);
  for (int i = 0; i < kSessions; ++i) {
    const std::string id = "many-" + std::to_string(i);
    EXPECT_TRUE(host().wait_output(id, "ready-" + std::to_string(i * 2) + ".")) << id;
  }
  for (int i = 0; i < kSessions; ++i) EXPECT_TRUE(close("many-" + std::to_string(i)).ok);
  EXPECT_TRUE(host().events_named("pty-exit").empty());
}

// What holds another tab's command under way while a keystroke is typed
// into the tab that is already open.
enum class Holder { ShellStart, BookmarkRead };

class HeldCommand : public LocalSessions, public ::testing::WithParamInterface<Holder> {};

// A listening socket where the host looks for its session bus: the host's
// connection is taken and never answered, so a command that reaches the
// credential store stays in it until the socket is closed.
struct SilentBus {
  explicit SilentBus(const fs::path& path) {
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    EXPECT_EQ(::listen(listener, 4), 0);
  }
  ~SilentBus() { close(); }
  // Lets the host's connection fail, and any later one.
  void close() {
    for (int* fd : {&listener, &taken})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
  }
  int listener = -1;
  int taken = -1;
};

// The window's thread hands a tab's keystroke on while another tab's shell
// is being started (held as it opens its terminal) or a bookmark command waits on
// the credential store (held on the bus), and the held command still
// answers once let go.
TEST_P(HeldCommand, AKeystrokeToAnOpenTabIsNotHeldBehindIt) {
  const fs::path gate = home_ / "fork-gate";
  const fs::path bus = home_ / "bus";
  host_ = std::make_unique<HeadlessClient>(std::vector<std::string>{
      "HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / "config").string(), "SHELL=/bin/sh", "ENV=",
      std::string("LD_PRELOAD=") + VELNORIX_FORK_GATE_PATH, "VELNORIX_FORK_GATE=" + gate.string(),
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus.string()});
  ASSERT_TRUE(start("typing").ok);
  ASSERT_TRUE(type("typing", "echo ty''ped-1\n").ok);
  ASSERT_TRUE(host().wait_output("typing", "typed-1"));

  SilentBus silent(bus);
  int held = 0;
  int gate_fd = -1;
  if (GetParam() == Holder::ShellStart) {
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    held = host().send("start_pty", R"({"cols":80,"rows":24,"id":"held"})");
    // Returns once the start is under way.
    gate_fd = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(gate_fd, 0);
  } else {
    std::ofstream(config_dir() / "connections.json") << R"([{"id":"b","name":"n","createdAt":1}])";
    held = host().send("get_connections");
    // Returns once the command has reached the credential store.
    silent.taken = ::accept4(silent.listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(silent.taken, 0);
  }

  const int typed = host().send("write_pty_input", R"({"id":"typing","data":"echo ty''ped-2\n"})");
  const bool echoed = host().wait_output("typing", "typed-2", 5s).has_value();
  const bool answered_while_held = host().answered(typed);

  // Let go, whatever happened above, so the host can end.
  if (gate_fd >= 0) {
    ::unlink(gate.c_str());
    EXPECT_EQ(::write(gate_fd, "x", 1), 1);
    ::close(gate_fd);
  }
  silent.close();

  EXPECT_TRUE(echoed) << "the keystroke waited for the other tab's command";
  EXPECT_TRUE(answered_while_held);
  const HostReply reply = host().reply(held);
  if (GetParam() == Holder::ShellStart) {
    ASSERT_TRUE(reply.ok) << reply.error();
    ASSERT_TRUE(type("held", "echo he''ld-1\n").ok);
    EXPECT_TRUE(host().wait_output("held", "held-1"));
  }
  EXPECT_TRUE(host().reply(typed).ok);
}

INSTANTIATE_TEST_SUITE_P(WhileAnotherTabWaits, HeldCommand,
                         ::testing::Values(Holder::ShellStart, Holder::BookmarkRead),
                         [](const auto& info) {
                           return std::string(info.param == Holder::ShellStart ? "ShellStart" : "BookmarkRead");
                         });

}  // namespace
}  // namespace velnorix::testing
