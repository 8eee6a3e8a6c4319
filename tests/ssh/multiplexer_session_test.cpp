// Sessions that keep their shell in a remote tmux or screen, through
// velnorix-headless against a private OpenSSH server on loopback. Every test
// gets its own tmux socket folder, screen folder and temporary folder on the
// server side (through the server's SetEnv), so side-by-side tests never see
// each other's sessions; the servers they start are stopped at the end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "headless_client.h"
#include "sshd_peer.h"
#include "temp_dir.h"

namespace velnorix::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the server's PATH finds: everything, nothing but sh, or a tmux whose
// kill-session waits at a gate the test opens (and says so by a marker).
enum class RemotePath { Full, OnlySh, HeldKills };

// The remote environment of one test: where the multiplexers keep their
// sockets, and the PATH of its commands.
class RemoteFolders {
 public:
  explicit RemoteFolders(RemotePath path) : path_(path) {
    fs::permissions(root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const char* sub : {"tmux", "screen", "tmp", "home"}) fs::create_directory(root() / sub);
    fs::create_directory(root() / "bin");
    fs::create_symlink("/bin/sh", root() / "bin" / "sh");
    if (path_ == RemotePath::HeldKills) make_held_tmux();
  }
  const fs::path& root() const { return dir_.path(); }
  std::vector<std::string> peer_options() const {
    std::string env = "SetEnv TMUX_TMPDIR=" + (root() / "tmux").string() + " SCREENDIR=" +
                      (root() / "screen").string() + " TMPDIR=" + (root() / "tmp").string();
    if (path_ == RemotePath::OnlySh) env += " PATH=" + (root() / "bin").string();
    if (path_ == RemotePath::HeldKills) env += " PATH=" + (root() / "held").string() + ":/usr/bin:/bin";
    return {"--extra", env};
  }
  // Where a held kill-session says it has begun.
  fs::path kill_begun() const { return root() / "gate" / "kill-begun"; }
  // Lets the held kill-sessions go on (each waits for one line).
  void open_gate() const {
    std::ofstream gate(root() / "gate" / "fifo");
    gate << "go\n";
  }
  // Once the server's user exists: the folders become theirs (screen wants
  // its folder private to the user).
  void hand_to(const std::string& user) const {
    for (const char* sub : {"tmux", "screen", "tmp", "home"}) {
      run_shell("chown " + shell_quoted(user) + " " + shell_quoted((root() / sub).string()));
      fs::permissions(root() / sub, fs::perms::owner_all);
    }
  }
  // The same environment for commands the test runs as the server's user.
  std::string env() const {
    return "HOME=" + (root() / "home").string() + " SHELL=/bin/bash PATH=/usr/bin:/bin TMUX_TMPDIR=" +
           (root() / "tmux").string() + " SCREENDIR=" + (root() / "screen").string();
  }
  std::vector<std::string> rc_files_left() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root() / "tmp"))
      if (entry.path().filename().string().rfind("velnorix-screenrc.", 0) == 0) left.push_back(entry.path());
    return left;
  }
  bool tmux_server_started() const { return !fs::is_empty(root() / "tmux"); }
  // Opens the gate of a kill still held, so no server process outlives the
  // test; a gate nobody waits at stays shut (the open fails at once).
  ~RemoteFolders() {
    if (path_ != RemotePath::HeldKills) return;
    const int fd = ::open((root() / "gate" / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    (void)!::write(fd, "go\n", 3);
    ::close(fd);
  }
  // PIDs of the screen servers, from their socket names ("pid.name").
  std::vector<int> screen_pids() const {
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator(root() / "screen"))
      if (int pid = std::atoi(entry.path().filename().c_str()); pid > 0) pids.push_back(pid);
    return pids;
  }

 private:
  void make_held_tmux() const {
    const fs::path gate = root() / "gate";
    fs::create_directory(gate);
    fs::permissions(gate, fs::perms::all);
    ASSERT_EQ(::mkfifo((gate / "fifo").c_str(), 0666), 0);
    fs::permissions(gate / "fifo", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    const std::string real = run_shell("command -v tmux");
    fs::create_directory(root() / "held");
    const fs::path script = root() / "held" / "tmux";
    std::ofstream(script) << "#!/bin/sh\n"
                             "if [ \"$1\" = kill-session ]; then\n"
                             "  : > " << shell_quoted(kill_begun().string()) << "\n"
                             "  read _ < " << shell_quoted((gate / "fifo").string()) << "\n"
                             "fi\n"
                             "exec " << real.substr(0, real.find('\n')) << " \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }

  TempDir dir_{"velnorix-remote"};
  RemotePath path_;
};

class MultiplexerSessions : public ::testing::Test {
 protected:
  explicit MultiplexerSessions(RemotePath path = RemotePath::Full, std::vector<std::string> more_peer_options = {})
      : remote_(path), peer_(joined(remote_.peer_options(), std::move(more_peer_options))) {}
  static std::vector<std::string> joined(std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  void SetUp() override {
    ASSERT_TRUE(peer_.started()) << "sshd peer did not start";
    remote_.hand_to(peer_.user());
  }
  void TearDown() override {
    as_user("tmux kill-server");
    for (int pid : remote_.screen_pids()) ::kill(pid, SIGKILL);
  }

  // Runs `command` as the server's user in the test's remote environment.
  std::string as_user(const std::string& command, int* status = nullptr) const {
    return run_shell("runuser -u " + shell_quoted(peer_.user()) + " -- env -i " + remote_.env() + " sh -c " +
                         shell_quoted(command) + " 2>&1",
                     status);
  }
  bool tmux_has(const std::string& name) const {
    int status = -1;
    as_user("tmux has-session -t " + shell_quoted("=" + name), &status);
    return status == 0;
  }
  // The names of the screen sessions ("pid." removed), sorted.
  std::vector<std::string> screen_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(remote_.root() / "screen")) {
      std::string file = entry.path().filename();
      names.push_back(file.substr(file.find('.') + 1));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  bool has_session(const std::string& tool, const std::string& name) const {
    if (tool == "tmux") return tmux_has(name);
    auto names = screen_names();
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  // Waits for a state of the server that follows a command's answer only
  // after the multiplexer has handled it.
  template <class F>
  static bool eventually(F holds) {
    for (int i = 0; i < 500; ++i) {
      if (holds()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::vector<std::string> host_env() const {
    return {"HOME=" + (home_.path() / "home").string(), "XDG_CONFIG_HOME=" + (home_.path() / "config").string()};
  }
  std::string start_args(const std::string& id, const std::string& type) const {
    return "{\"id\":" + quote(id) + ",\"host\":\"127.0.0.1\",\"port\":" + std::to_string(peer_.port()) +
           ",\"user\":" + quote(peer_.user()) + ",\"password\":" + quote(peer_.password()) +
           ",\"privateKey\":null,\"cols\":80,\"rows\":24,\"autoReconnect\":true,\"reconnectType\":" + quote(type) + "}";
  }
  static std::function<bool(const HostEvent&)> nth_event(const std::string& name, const std::string& id, int n) {
    auto seen = std::make_shared<int>(0);
    return [=](const HostEvent& e) { return e.name == name && field(e, "id") == id && ++*seen == n; };
  }
  void start(HeadlessClient& host, const std::string& id, const std::string& type) const {
    auto started = host.call("start_ssh_pty", start_args(id, type));
    ASSERT_TRUE(started.ok) << started.error();
  }
  static bool connected(HeadlessClient& host, const std::string& id, int n = 1) {
    return host.wait_event(nth_event("ssh-connected", id, n), 40s).has_value();
  }
  // Types a line and waits until the shell's answer shows (the typed line's
  // echo never contains `answer`).
  static bool run_line(HeadlessClient& host, const std::string& id, const std::string& line, const std::string& answer) {
    auto sent = host.call("write_ssh_pty_input", "{\"id\":" + quote(id) + ",\"data\":" + quote(line + "\r") + "}");
    return sent.ok && host.wait_output(id, answer, 20s).has_value();
  }
  // Freezes, then kills, the per-connection sshd processes only: the
  // multiplexer's own server must live on, as it would when a network drops.
  void kill_connections() const {
    std::vector<int> sshd;
    for (int pid : peer_.connection_pids()) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "sshd") sshd.push_back(pid);
    }
    ASSERT_FALSE(sshd.empty());
    for (int pid : sshd) ::kill(pid, SIGSTOP);
    for (int pid : sshd) ::kill(pid, SIGKILL);
  }

  RemoteFolders remote_;
  SshdPeer peer_;
  TempDir home_;
};

class EachMultiplexer : public MultiplexerSessions, public ::testing::WithParamInterface<std::string> {};

TEST_P(EachMultiplexer, TheShellSurvivesAKilledConnectionAndTheSupervisorReattachesIt) {
  const std::string tool = GetParam();
  HeadlessClient host(host_env());
  start(host, "tab-1", tool);
  ASSERT_TRUE(connected(host, "tab-1"));
  ASSERT_TRUE(run_line(host, "tab-1", "VN_KEPT=survived; echo set-$VN_KEPT", "set-survived"));
  ASSERT_TRUE(has_session(tool, "vn-tab-1"));

  kill_connections();
  ASSERT_TRUE(connected(host, "tab-1", 2));
  EXPECT_TRUE(run_line(host, "tab-1", "echo got-$VN_KEPT", "got-survived")) << host.output_of("tab-1");
  const std::string output = host.output_of("tab-1");
  if (tool == "tmux") {
    EXPECT_EQ(as_user("tmux show-options -gv mouse"), "on\n");
  } else {
    EXPECT_NE(output.find("[Velnorix] Screen mode"), std::string::npos);
    EXPECT_EQ(output.find("There is no screen"), std::string::npos);
    // The settings file of the first start went with its dropped connection;
    // the reattach needed none.
    EXPECT_TRUE(remote_.rc_files_left().empty());
  }
  EXPECT_EQ(output.find("not found on remote host"), std::string::npos);
  EXPECT_TRUE(host.events_named("ssh-reconnect-session-prompt").empty());
  EXPECT_EQ(host.finish(), 0);
}

TEST_P(EachMultiplexer, RenameThenReconnectLandsInTheRenamedSession) {
  const std::string tool = GetParam();
  HeadlessClient host(host_env());
  start(host, "tab-1", tool);
  ASSERT_TRUE(connected(host, "tab-1"));
  ASSERT_TRUE(run_line(host, "tab-1", "VN_KEPT=renamed; echo set-$VN_KEPT", "set-renamed"));

  auto empty = host.call("rename_ssh_session", R"({"id":"tab-1","newName":" \u3000 "})");
  EXPECT_EQ(empty.error(), "New session name cannot be empty");
  auto control = host.call("rename_ssh_session", R"({"id":"tab-1","newName":"vn-a\u001b[2J"})");
  EXPECT_EQ(control.error(), "Session name cannot contain control characters");
  auto unknown = host.call("rename_ssh_session", R"({"id":"tab-9","newName":"vn-x"})");
  EXPECT_EQ(unknown.error(), "SSH session not found or not in reconnect mode");
  if (tool == "tmux") {
    auto dotted = host.call("rename_ssh_session", R"({"id":"tab-1","newName":"vn-a.b"})");
    EXPECT_EQ(dotted.error(), "tmux session names cannot contain \":\" or \".\"");
  }
  auto renamed = host.call("rename_ssh_session", R"({"id":"tab-1","newName":"  vn-it's work "})", 20s);
  ASSERT_TRUE(renamed.ok) << renamed.error();
  EXPECT_TRUE(renamed.value.is_null());
  EXPECT_TRUE(eventually([&] { return has_session(tool, "vn-it's work") && !has_session(tool, "vn-tab-1"); }));
  auto again = host.call("rename_ssh_session", R"({"id":"tab-1","newName":"vn-it's work"})");
  EXPECT_TRUE(again.ok) << again.error();

  kill_connections();
  ASSERT_TRUE(connected(host, "tab-1", 2));
  EXPECT_TRUE(run_line(host, "tab-1", "echo got-$VN_KEPT", "got-renamed")) << host.output_of("tab-1");
  EXPECT_FALSE(has_session(tool, "vn-tab-1"));
  EXPECT_EQ(host.finish(), 0);
}

TEST_P(EachMultiplexer, CloseEndsExactlyTheTabsOwnSession) {
  const std::string tool = GetParam();
  HeadlessClient host(host_env());
  start(host, "tab-12", tool);
  ASSERT_TRUE(connected(host, "tab-12"));
  ASSERT_TRUE(run_line(host, "tab-12", "VN_TAB=twelve; echo in-$VN_TAB", "in-twelve"));
  // A session whose name begins with the other's is a session of its own.
  start(host, "tab-1", tool);
  ASSERT_TRUE(connected(host, "tab-1"));
  ASSERT_TRUE(run_line(host, "tab-1", "echo tab-[$VN_TAB]", "tab-[]")) << host.output_of("tab-1");
  ASSERT_TRUE(has_session(tool, "vn-tab-1"));

  auto closed = host.call("close_ssh_pty", R"({"id":"tab-1"})", 20s);
  ASSERT_TRUE(closed.ok) << closed.error();
  EXPECT_TRUE(eventually([&] { return !has_session(tool, "vn-tab-1"); }));
  EXPECT_TRUE(has_session(tool, "vn-tab-12"));
  EXPECT_TRUE(run_line(host, "tab-12", "echo still-$VN_TAB", "still-twelve"));
  EXPECT_EQ(host.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Tools, EachMultiplexer, ::testing::Values("tmux", "screen"),
                         [](const auto& info) { return info.param; });

TEST_F(MultiplexerSessions, ThePromptListsDetachedSessionsAndTheChoiceIsAttachedAndKept) {
  ASSERT_EQ(as_user("tmux new-session -d -s vn-old-b -e VN_MARK=in-b && tmux new-session -d -s vn-old-a && "
                    "tmux new-session -d -s main && echo made"),
            "made\n");
  HeadlessClient host(host_env());
  start(host, "tab-1", "tmux");
  auto prompt = host.wait_event(nth_event("ssh-reconnect-session-prompt", "tab-1", 1), 40s);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->raw,
            R"({"event":"ssh-reconnect-session-prompt","payload":{"id":"tab-1","tool":"tmux","sessions":["vn-old-a","vn-old-b"]}})");
  auto chosen = host.call("answer_ssh_reconnect_choice", R"({"id":"tab-1","sessionName":"vn-old-b"})");
  ASSERT_TRUE(chosen.ok) << chosen.error();
  ASSERT_TRUE(connected(host, "tab-1"));
  EXPECT_TRUE(run_line(host, "tab-1", "echo got-$VN_MARK", "got-in-b")) << host.output_of("tab-1");
  auto late = host.call("answer_ssh_reconnect_choice", R"({"id":"tab-1","sessionName":"vn-old-a"})");
  EXPECT_EQ(late.error(), "Reconnect prompt channel not found");
  EXPECT_FALSE(tmux_has("vn-tab-1"));

  // Later attempts go back to the chosen session without asking, although
  // detached sessions are still there.
  kill_connections();
  ASSERT_TRUE(connected(host, "tab-1", 2));
  EXPECT_TRUE(run_line(host, "tab-1", "echo again-$VN_MARK", "again-in-b"));
  EXPECT_EQ(host.events_named("ssh-reconnect-session-prompt").size(), 1u);
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(MultiplexerSessions, ClosingWhileThePromptWaitsLeavesNoRemoteSessionBehind) {
  ASSERT_EQ(as_user("tmux new-session -d -s vn-old && echo made"), "made\n");
  HeadlessClient host(host_env());
  start(host, "tab-1", "tmux");
  ASSERT_TRUE(host.wait_event(nth_event("ssh-reconnect-session-prompt", "tab-1", 1), 40s));
  ASSERT_TRUE(host.call("close_ssh_pty", R"({"id":"tab-1"})").ok);
  EXPECT_TRUE(host.wait_event(nth_event("pty-exit", "tab-1", 1), 20s));
  EXPECT_EQ(host.events_named("ssh-connected").size(), 0u);
  EXPECT_FALSE(tmux_has("vn-tab-1"));
  EXPECT_TRUE(tmux_has("vn-old"));
  EXPECT_EQ(host.finish(), 0);
}

// A server that allows one session channel per connection at a time: the
// multiplexer's checks and listing each run on their own channel, closed
// before the next one and the terminal's open.
class OneSessionServer : public MultiplexerSessions, public ::testing::WithParamInterface<std::string> {
 protected:
  OneSessionServer() : MultiplexerSessions(RemotePath::Full, {"--extra", "MaxSessions 1"}) {}
};

TEST_P(OneSessionServer, TheMultiplexerStartsAndIsReattachedAfterAKilledConnection) {
  const std::string tool = GetParam();
  HeadlessClient host(host_env());
  start(host, "tab-1", tool);
  ASSERT_TRUE(connected(host, "tab-1")) << host.output_of("tab-1");
  ASSERT_TRUE(run_line(host, "tab-1", "VN_KEPT=one; echo set-$VN_KEPT", "set-one")) << host.output_of("tab-1");
  EXPECT_TRUE(has_session(tool, "vn-tab-1"));

  kill_connections();
  ASSERT_TRUE(connected(host, "tab-1", 2)) << host.output_of("tab-1");
  EXPECT_TRUE(run_line(host, "tab-1", "echo got-$VN_KEPT", "got-one")) << host.output_of("tab-1");
  const std::string output = host.output_of("tab-1");
  EXPECT_EQ(output.find("not found on remote host"), std::string::npos);
  EXPECT_EQ(output.find("Reconnect failed"), std::string::npos) << output;
  EXPECT_EQ(host.finish(), 0);
}

// A server whose tmux kill-session waits at the test's gate: the close
// answers while the kill is held there, the session is out of the table by
// then, and the held kill still ends the remote session once it goes on.
class HeldKillServer : public MultiplexerSessions {
 protected:
  HeldKillServer() : MultiplexerSessions(RemotePath::HeldKills) {}
};

TEST_F(HeldKillServer, TheCloseAnswersWhileTheRemoteKillIsHeldAndTheKillStillEndsTheSession) {
  HeadlessClient host(host_env());
  start(host, "tab-1", "tmux");
  ASSERT_TRUE(connected(host, "tab-1")) << host.output_of("tab-1");
  ASSERT_TRUE(run_line(host, "tab-1", "echo in-$((6*7))", "in-42")) << host.output_of("tab-1");
  ASSERT_TRUE(tmux_has("vn-tab-1"));

  const int close = host.send("close_ssh_pty", R"({"id":"tab-1"})");
  ASSERT_TRUE(eventually([&] { return fs::exists(remote_.kill_begun()); }));
  // The gate is still shut: a close that waited for its kill would not
  // answer before the kill's own time limit.
  auto closed = host.reply(close);
  ASSERT_TRUE(closed.ok) << closed.error();
  // Commands meanwhile find no session under the id, and answer.
  auto renamed = host.call("rename_ssh_session", R"({"id":"tab-1","newName":"other"})");
  EXPECT_EQ(renamed.error(), "SSH session not found or not in reconnect mode");
  EXPECT_TRUE(tmux_has("vn-tab-1")) << "the kill is still held";

  remote_.open_gate();
  EXPECT_TRUE(eventually([&] { return !tmux_has("vn-tab-1"); }));
  EXPECT_EQ(host.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Tools, OneSessionServer, ::testing::Values("tmux", "screen"),
                         [](const auto& info) { return info.param; });

class WithoutMultiplexers : public MultiplexerSessions {
 protected:
  WithoutMultiplexers() : MultiplexerSessions(RemotePath::OnlySh) {}
};

TEST_F(WithoutMultiplexers, AHostWithoutTmuxGivesTheNoticeAndAPlainShell) {
  HeadlessClient host(host_env());
  start(host, "tab-1", "tmux");
  ASSERT_TRUE(connected(host, "tab-1"));
  const std::string notice =
      "\r\n\x1b[33m[Reconnect mode: tmux not found on remote host, using plain shell]\x1b[0m\r\n";
  EXPECT_TRUE(host.wait_output("tab-1", notice));
  EXPECT_TRUE(run_line(host, "tab-1", "echo plain-$((6*7))", "plain-42"));
  EXPECT_FALSE(remote_.tmux_server_started());
  EXPECT_TRUE(host.events_named("ssh-reconnect-session-prompt").empty());
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace velnorix::testing
