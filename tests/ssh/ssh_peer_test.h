/*
 * Runs SSH logins against a server owned by the test and records what the client reports. SetUp
 * checks the server, points the fake application at the temporary folder and installs the
 * diagnostic sink, so it has to run before login(). A login yields a handle that remote_output()
 * uses to run commands, while the other helpers read back events, diagnostics and the stored host
 * keys.
 */
#pragma once
// A test with its own private server (sshd, or dropbear), a fake
// application whose data folder is a fresh temporary one, and logins
// through the real connection actor.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "dropbear_peer.h"
#include "fake_app.h"
#include "run_coroutine.h"
#include "ssh/authenticate.h"
#include "ssh/channel.h"
#include "sshd_peer.h"

namespace velnorix::testing {

using ssh::MfaReceiver;
using ssh::MfaSender;

template <class Peer>
class PeerLoginTest : public ::testing::Test {
 protected:
  explicit PeerLoginTest(std::vector<std::string> peer_options = {}) : peer_(std::move(peer_options)) {}
  void SetUp() override {
    ASSERT_TRUE(peer_.started()) << "server peer did not start";
    app_.data_dir = data_.path();
    // The sink is global and captures this fixture, so TearDown has to clear it before mutex_ and
    // diagnostics_ are destroyed.
    ssh::set_diagnostic_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      diagnostics_.emplace_back(line);
    });
  }
  void TearDown() override { ssh::set_diagnostic_sink(nullptr); }

  Result<ssh::SshClientHandle> login(std::optional<std::string> password, std::optional<std::string> key = std::nullopt,
                                     MfaReceiver* answers = nullptr, ssh::ConnectOptions options = {}) {
    // Stands in when the caller passes no receiver; it lives until run_coroutine returns, so the
    // reference handed to the login stays valid.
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
  // Gives an empty string when the file does not exist.
  std::string known_hosts() {
    std::ifstream in(data_.path() / "known_hosts");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Runs a command on a new exec channel and returns its output.
  std::string remote_output(const ssh::SshClientHandle& handle, const std::string& command) {
    // Handle and command are parameters, not captures, so the coroutine frame holds its own
    // copies. Failures come back as text, which shows the reason in a failed comparison.
    return run_coroutine(app_.runtime().io(), [](ssh::SshClientHandle h, std::string c) -> asio::awaitable<std::string> {
      auto channel = co_await h->open_channel();
      if (!channel) co_return "open failed: " + channel.err().text;
      if (auto ran = co_await (*channel)->request_exec(c); !ran) co_return "exec failed: " + ran.err().text;
      std::string out;
      for (;;) {
        auto m = co_await (*channel)->next_message();
        // Both output streams are joined in order of arrival. Eof is passed over; any other kind
        // ends the loop.
        if (m.kind == ssh::ChannelMessage::Kind::Data || m.kind == ssh::ChannelMessage::Kind::ExtendedData) out += m.data;
        else if (m.kind != ssh::ChannelMessage::Kind::Eof) break;
      }
      co_return out;
    }(handle, command));
  }

  // Members are destroyed in reverse order: app_ goes before its data folder, and the server goes
  // last.
  Peer peer_;
  TempDir data_;
  FakeApp app_;
  std::mutex mutex_;
  std::vector<std::string> diagnostics_;
};

using SshPeerTest = PeerLoginTest<SshdPeer>;
using DropbearPeerTest = PeerLoginTest<DropbearPeer>;

// The same, logged in by password before each test, with the handle in
// `handle_`.
class LoggedInSshPeerTest : public SshPeerTest {
 protected:
  void SetUp() override {
    SshPeerTest::SetUp();
    auto handle = login(peer_.password());
    ASSERT_TRUE(handle) << handle.err().text;
    handle_ = *handle;
  }

  // Destroyed before the base's members, so the handle is released while app_ and the server still
  // exist.
  ssh::SshClientHandle handle_;
};

}  // namespace velnorix::testing
