// Connection and login through the real connection actor against a private
// OpenSSH server on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "fake_app.h"
#include "run_coroutine.h"
#include "ssh/authenticate.h"
#include "ssh/known_hosts.h"
#include "sshd_peer.h"

namespace velnorix::testing {
namespace {

using namespace std::chrono_literals;
using ssh::MfaReceiver;
using ssh::MfaSender;

struct Attempt {
  Result<ssh::SshClientHandle> handle = error("not run");
  std::vector<std::string> diagnostics;
};

class SshLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.started()) << "sshd peer did not start";
    app_.data_dir = data_.path();
    ssh::set_diagnostic_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      diagnostics_.emplace_back(line);
    });
  }
  void TearDown() override { ssh::set_diagnostic_sink(nullptr); }

  Result<ssh::SshClientHandle> login(std::optional<std::string> password, std::optional<std::string> key = std::nullopt,
                                     MfaReceiver* answers = nullptr, ssh::ConnectOptions options = {}) {
    MfaReceiver none;
    MfaReceiver& rx = answers ? *answers : none;
    return run_coroutine(app_.runtime().io(),
                         ssh::connect_and_authenticate(app_, "tab-1", peer_.address(), peer_.user(),
                                                       std::move(password), std::move(key), rx, options));
  }
  std::vector<std::string> diagnostics() {
    std::lock_guard lock(mutex_);
    return diagnostics_;
  }
  std::vector<FakeApp::Emitted> events_named(const std::string& name) {
    std::vector<FakeApp::Emitted> out;
    for (auto& e : app_.emitted())
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::string known_hosts() {
    std::ifstream in(data_.path() / "known_hosts");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Runs a command on a new exec channel and returns its output.
  std::string remote_output(const ssh::SshClientHandle& handle, const std::string& command) {
    return run_coroutine(app_.runtime().io(), [](ssh::SshClientHandle h, std::string c) -> asio::awaitable<std::string> {
      auto channel = co_await h->open_channel();
      if (!channel) co_return "open failed: " + channel.err().text;
      if (auto ran = co_await (*channel)->request_exec(c); !ran) co_return "exec failed: " + ran.err().text;
      std::string out;
      for (;;) {
        auto m = co_await (*channel)->next_message();
        if (m.kind == ssh::ChannelMessage::Kind::Data || m.kind == ssh::ChannelMessage::Kind::ExtendedData) out += m.data;
        else if (m.kind != ssh::ChannelMessage::Kind::Eof) break;
      }
      co_return out;
    }(handle, command));
  }

  SshdPeer peer_;
  TempDir data_;
  FakeApp app_;
  std::mutex mutex_;
  std::vector<std::string> diagnostics_;
};

TEST_F(SshLogin, PasswordLogsInRecordsTheHostKeyAsKeyscanPrintsItAndRunsACommand) {
  auto handle = login(peer_.password());
  ASSERT_TRUE(handle) << handle.err().text;
  EXPECT_EQ(diagnostics(), (std::vector<std::string>{"Authenticating as " + peer_.user() + "...\n",
                                                     "Password authentication successful!\n"}));
  // libssh prefers Ed25519, as the server offers.
  EXPECT_EQ(known_hosts(), peer_.keyscan_line("ed25519"));
  auto notices = events_named("pty-output");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].payload.find("\\u001b[33m[Host key of [127.0.0.1]:" + std::to_string(peer_.port()) +
                                    " recorded in known_hosts: ssh-ed25519 SHA256:"),
            std::string::npos)
      << notices[0].payload;
  EXPECT_EQ(remote_output(*handle, "echo out; echo err >&2"), "out\nerr\n");

  // The second connection finds the key and tells nothing.
  auto again = login(peer_.password());
  ASSERT_TRUE(again) << again.err().text;
  EXPECT_EQ(events_named("pty-output").size(), 1u);
  EXPECT_EQ(known_hosts(), peer_.keyscan_line("ed25519"));
}

TEST_F(SshLogin, WrongPasswordFallsBackToKeyboardInteractiveAndFailsWithTheRetryText) {
  auto [tx, rx] = make_bounded_channel<std::string>(ssh::kMfaQueueCapacity);
  // The server's keyboard-interactive question gets a wrong answer too.
  std::thread answer([&, tx = tx] {
    for (int i = 0; i < 500 && events_named("ssh-mfa-prompt").empty(); ++i) std::this_thread::sleep_for(20ms);
    run_coroutine(app_.runtime().io(), [](MfaSender s) -> asio::awaitable<void> { co_await s.send("wrong"); }(tx));
  });
  auto handle = login("not-the-password", std::nullopt, &rx);
  answer.join();
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.err().text, "Authentication failed");
  auto lines = diagnostics();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Password auth failed, falling back to keyboard-interactive\n");
  EXPECT_EQ(std::string::npos, peer_.log().find("not-the-password"));
}

}  // namespace
}  // namespace velnorix::testing
