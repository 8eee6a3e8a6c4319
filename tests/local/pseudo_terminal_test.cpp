#include "platform/pseudo_terminal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/own_environment.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace velnorix::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool process_exists(int pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// True once the process is gone for good (not even a zombie is left).
bool wait_gone(int pid, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (process_exists(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// True once the thread `tid` of this process (0 until it is known) sleeps
// in poll: a writer that has filled the terminal and waits for room.
bool waits_in_poll(const std::atomic<pid_t>& tid, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const pid_t id = tid.load()) {
      std::ifstream in("/proc/self/task/" + std::to_string(id) + "/syscall");
      long number = -1;
      if (in >> number) {
#ifdef SYS_poll
        if (number == SYS_poll) return true;
#endif
        if (number == SYS_ppoll) return true;
      }
    }
    std::this_thread::yield();
  }
  return false;
}

// Reads a terminal on its own thread, as a session's reader does.
class Collector {
 public:
  explicit Collector(std::shared_ptr<PseudoTerminal> terminal)
      : terminal_(std::move(terminal)), thread_([this] { run(); }) {}
  ~Collector() {
    terminal_->close();
    thread_.join();
  }

  bool wait_for(const std::string& needle, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return text_.find(needle) != std::string::npos; });
  }
  std::optional<PtyRead::Kind> wait_end(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return end_.has_value(); });
    return end_;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  void run() {
    char buffer[4096];
    for (;;) {
      PtyRead r = terminal_->read(buffer, sizeof buffer);
      std::lock_guard lock(mutex_);
      if (r.kind == PtyRead::Kind::Data) {
        text_.append(buffer, r.size);
      } else {
        end_ = r.kind;
        changed_.notify_all();
        return;
      }
      changed_.notify_all();
    }
  }

  std::shared_ptr<PseudoTerminal> terminal_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  std::optional<PtyRead::Kind> end_;
  std::thread thread_;
};

std::shared_ptr<PseudoTerminal> spawn_sh(const std::string& script, PtyCommand base = {}, PtySize size = {}) {
  base.program = "/bin/sh";
  base.args = {"-c", script};
  auto t = PseudoTerminal::spawn(base, size);
  if (!t) {
    ADD_FAILURE() << t.err().text;
    return nullptr;
  }
  return std::move(t).value();
}

// Each folder is named for what it holds, so a left-over one is easy to trace.
struct TempDir : velnorix::testing::TempDir {
  TempDir() : velnorix::testing::TempDir("velnorix-pty-test") {}
};

TEST(PseudoTerminal, OutputThenEndOfTheProgramAndItIsReaped) {
  auto t = spawn_sh("printf 'out\\n'; exit 3");
  ASSERT_TRUE(t);
  const int pid = t->pid();
  {
    Collector c(t);
    // The last close of the terminal shows up as EIO on Linux; it is the normal end.
    EXPECT_EQ(c.wait_end(), PtyRead::Kind::End);
    EXPECT_EQ(c.text(), "out\r\n");
  }
  t->reap();
  EXPECT_TRUE(wait_gone(pid, 1s));
}

TEST(PseudoTerminal, ProgramsThatCannotRunAreSpawnErrors) {
  TempDir dir;
  const fs::path not_executable = dir.path() / "script";
  std::ofstream(not_executable) << "#!/bin/sh\necho hi\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string program;
    std::string text;
  };
  const Case cases[] = {
      {"/nonexistent/velnorix-shell", "No such file or directory (os error 2)"},
      {"velnorix-no-such-program", "No such file or directory (os error 2)"},
      {not_executable.string(), "Permission denied (os error 13)"},
      {dir.path().string(), "Permission denied (os error 13)"},
      {"", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    PtyCommand command;
    command.program = c.program;
    auto t = PseudoTerminal::spawn(command, {});
    ASSERT_FALSE(t) << c.program;
    EXPECT_NE(t.err().text.find(c.text), std::string::npos) << c.program << ": " << t.err().text;
  }
}

TEST(PseudoTerminal, EnvironmentAndWorkingDirectory) {
  TempDir start, home;
  struct Case {
    std::optional<std::string> cwd;
    std::string expected_dir;
  };
  const Case cases[] = {{start.path().string(), start.path().string()}, {std::nullopt, home.path().string()}};
  for (const auto& c : cases) {
    PtyCommand command;
    command.env = {{"TERM", "xterm-256color"}, {"HOME", home.path().string()}, {"VELNORIX_EXTRA", "1"}};
    command.cwd = c.cwd;
    auto t = spawn_sh("echo \"[$TERM][$(pwd)][$VELNORIX_EXTRA][$PATH]\"", command);
    ASSERT_TRUE(t);
    Collector out(t);
    ASSERT_EQ(out.wait_end(), PtyRead::Kind::End);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    EXPECT_EQ(out.text(), "[xterm-256color][" + c.expected_dir + "][1][" + path + "]\r\n");
  }
}

TEST(PseudoTerminal, VariablesTheProcessSetForItselfStayOutOfThePrograms) {
  // Names of this test alone, put back as they were after it.
  velnorix::testing::ScopedEnv env;
  env.set("VELNORIX_TEST_PROCESS_ONLY", nullptr);
  env.set("VELNORIX_TEST_COMMAND_SETS", nullptr);
  env.set("VELNORIX_TEST_USERS_OWN", "from the user");
  struct Case {
    const char* name;
    bool set_by_process;                  // set_for_own_libraries() set it
    std::optional<std::string> command;   // the command's own value of it
    std::string child_sees;
  };
  const Case cases[] = {
      {"VELNORIX_TEST_PROCESS_ONLY", true, std::nullopt, "unset"},
      // The user's value is theirs: the process leaves it, children keep it.
      {"VELNORIX_TEST_USERS_OWN", false, std::nullopt, "from the user"},
      // A command that names the variable itself gets its value.
      {"VELNORIX_TEST_COMMAND_SETS", true, "from the command", "from the command"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set_for_own_libraries(c.name, "from the process"), c.set_by_process) << c.name;
    ASSERT_NE(std::getenv(c.name), nullptr) << c.name;
    EXPECT_EQ(is_own_library_variable(c.name), c.set_by_process) << c.name;
    PtyCommand command;
    if (c.command) command.env = {{c.name, *c.command}};
    auto t = spawn_sh(std::string("printf '[%s]\\n' \"${") + c.name + "-unset}\"", command);
    ASSERT_TRUE(t);
    Collector out(t);
    ASSERT_EQ(out.wait_end(), PtyRead::Kind::End);
    EXPECT_EQ(out.text(), "[" + c.child_sees + "]\r\n") << c.name;
  }
  EXPECT_STREQ(std::getenv("VELNORIX_TEST_USERS_OWN"), "from the user");
}

TEST(PseudoTerminal, ProgramGetsDefaultSignalHandling) {
  // Hosts ignore SIGPIPE for themselves; a shell pipeline must still see it,
  // or `yes | head` ends with a "Broken pipe" error instead of quietly.
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  auto t = spawn_sh("yes | head -n 1; echo done");
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(t);
  Collector out(t);
  ASSERT_EQ(out.wait_end(), PtyRead::Kind::End);
  EXPECT_EQ(out.text(), "y\r\ndone\r\n");
}

TEST(PseudoTerminal, ResizeReachesTheProgram) {
  auto t = spawn_sh("stty size; read line; stty size", {}, PtySize{24, 80});
  ASSERT_TRUE(t);
  Collector out(t);
  ASSERT_TRUE(out.wait_for("24 80\r\n"));
  ASSERT_TRUE(t->resize(PtySize{50, 132}));
  ASSERT_EQ(t->write_all("\n").kind, PtyWrite::Kind::Done);
  EXPECT_TRUE(out.wait_for("50 132\r\n")) << out.text();
}

TEST(PseudoTerminal, CloseStopsAFloodAndTheProgram) {
  auto t = spawn_sh("exec yes");
  ASSERT_TRUE(t);
  const int pid = t->pid();
  auto out = std::make_unique<Collector>(t);
  ASSERT_TRUE(out->wait_for("y\r\ny\r\n"));
  t->close();
  EXPECT_EQ(out->wait_end(2s), PtyRead::Kind::Closed);
  out.reset();
  t->reap();
  EXPECT_TRUE(wait_gone(pid, 1s));
}

TEST(PseudoTerminal, ExitedShellIsReapedWhileAJobKeepsTheTerminalOpen) {
  // The job ignores the hang-up that the shell's exit sends to its group;
  // the shell exits only on a line from the test, sent once the job says
  // it has set that up.
  auto t = spawn_sh("(trap '' HUP; echo armed; exec sleep 60) & echo \"job=$!.\"; read -r _; exit 0");
  ASSERT_TRUE(t);
  const int shell = t->pid();
  Collector out(t);
  ASSERT_TRUE(out.wait_for("."));
  ASSERT_TRUE(out.wait_for("armed"));
  ASSERT_EQ(t->write_all("\n").kind, PtyWrite::Kind::Done);
  const std::string text = out.text();
  const int job = std::atoi(text.substr(text.find("job=") + 4).c_str());
  ASSERT_GT(job, 0);
  // The job holds the terminal, so the output has not ended, yet the shell
  // must not linger as a zombie.
  EXPECT_TRUE(wait_gone(shell, 3s));
  EXPECT_FALSE(out.wait_end(0ms).has_value());
  // Closing ends the reader even though the terminal is still held.
  t->close();
  EXPECT_EQ(out.wait_end(2s), PtyRead::Kind::Closed);
  ::kill(job, SIGKILL);
}

TEST(PseudoTerminal, CloseWakesAWriteTheProgramNeverReads) {
  auto t = spawn_sh("exec sleep 60");
  ASSERT_TRUE(t);
  const int pid = t->pid();
  std::optional<PtyWrite::Kind> result;
  std::mutex m;
  std::condition_variable cv;
  std::atomic<pid_t> writer_thread{0};
  std::thread writer([&] {
    writer_thread = ::gettid();
    PtyWrite w = t->write_all(std::string(4 << 20, 'x'));
    std::lock_guard lock(m);
    result = w.kind;
    cv.notify_all();
  });
  ASSERT_TRUE(waits_in_poll(writer_thread)) << "the writer never came to wait for room";
  {
    std::lock_guard lock(m);
    EXPECT_FALSE(result.has_value()) << "the input cannot all fit into the terminal";
  }
  t->close();
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 2s, [&] { return result.has_value(); }));
  }
  writer.join();
  EXPECT_EQ(result, PtyWrite::Kind::Closed);
  t->reap();
  EXPECT_TRUE(wait_gone(pid, 1s));
}

TEST(PseudoTerminal, ProgramIgnoringTheHangUpIsKilledAfterTheGrace) {
  auto t = spawn_sh("trap '' HUP; echo ready; while :; do sleep 0.05; done");
  ASSERT_TRUE(t);
  const int pid = t->pid();
  {
    Collector out(t);
    ASSERT_TRUE(out.wait_for("ready"));
    t->close();
  }
  // It ignores the hang-up and never ends by itself: gone means killed.
  t->reap(200ms);
  EXPECT_TRUE(wait_gone(pid, 5s));
}

}  // namespace
}  // namespace velnorix::platform
