// Connection and login through the real connection actor against a private
// OpenSSH server on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "ssh/known_hosts.h"
#include "ssh_peer_test.h"

namespace velnorix::testing {
namespace {

using namespace std::chrono_literals;

class SshLogin : public SshPeerTest {
 protected:
  using SshPeerTest::SshPeerTest;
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

// One key file made at run time by the tools of its format, and the shell
// command that prints its OpenSSH public-key line.
struct KeyFormat {
  const char* name;
  const char* make;    // writes the key to $K (passphrase "pw" where encrypted)
  const char* public_line;  // prints the public key of $K
  bool encrypted;
};

const char* const kSshKeygenPublic = "ssh-keygen -y -P pw -f \"$K\"";
const char* const kPuttyPublic = "puttygen \"$K\" --old-passphrase \"$K.pw\" -O public-openssh";
// ssh-keygen cannot read PKCS#8 Ed25519; the public key is rebuilt from the
// raw 32 bytes OpenSSL prints.
const char* const kEd25519Public =
    "openssl pkey -in \"$K\" -passin pass:pw -pubout -outform DER | tail -c 32 | python3 -c "
    "'import sys,base64,struct;k=sys.stdin.buffer.read();t=b\"ssh-ed25519\";"
    "print(\"ssh-ed25519\",base64.b64encode(struct.pack(\">I\",len(t))+t+struct.pack(\">I\",32)+k).decode())'";

const KeyFormat kKeyFormats[] = {
    {"OpenSSH Ed25519", "ssh-keygen -q -t ed25519 -N '' -f \"$K\"", kSshKeygenPublic, false},
    {"OpenSSH RSA, encrypted", "ssh-keygen -q -t rsa -b 2048 -N pw -f \"$K\"", kSshKeygenPublic, true},
    {"OpenSSH ECDSA, encrypted", "ssh-keygen -q -t ecdsa -N pw -f \"$K\"", kSshKeygenPublic, true},
    {"PKCS#8 Ed25519", "openssl genpkey -algorithm ed25519 -out \"$K\"", kEd25519Public, false},
    {"PKCS#8 Ed25519, encrypted", "openssl genpkey -algorithm ed25519 -aes-256-cbc -pass pass:pw -out \"$K\"",
     kEd25519Public, true},
    {"PKCS#8 RSA, encrypted",
     "openssl genpkey -algorithm rsa -pkeyopt rsa_keygen_bits:2048 -aes-256-cbc -pass pass:pw -out \"$K\"",
     kSshKeygenPublic, true},
    {"PKCS#8 EC", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out \"$K\"", kSshKeygenPublic,
     false},
    {"PKCS#1 RSA", "openssl genrsa -traditional -out \"$K\" 2048", kSshKeygenPublic, false},
    {"PKCS#1 RSA, AES-128-CBC", "openssl genrsa -traditional -aes128 -passout pass:pw -out \"$K\" 2048",
     kSshKeygenPublic, true},
    {"SEC1 EC", "openssl ecparam -name prime256v1 -genkey -noout -out \"$K\"", kSshKeygenPublic, false},
    {"SEC1 EC, AES-128-CBC",
     "openssl ecparam -name secp384r1 -genkey -noout | openssl ec -aes128 -passout pass:pw -out \"$K\"",
     kSshKeygenPublic, true},
    {"PuTTY v3 Ed25519", "printf '' >\"$K.pw\"; puttygen -q -t ed25519 --new-passphrase \"$K.pw\" -o \"$K\"",
     kPuttyPublic, false},
    {"PuTTY v3 Ed25519, encrypted",
     "printf pw >\"$K.pw\"; puttygen -q -t ed25519 --new-passphrase \"$K.pw\" -o \"$K\"", kPuttyPublic, true},
    {"PuTTY v3 RSA, encrypted",
     "printf pw >\"$K.pw\"; puttygen -q -t rsa -b 2048 --new-passphrase \"$K.pw\" -o \"$K\"", kPuttyPublic, true},
    {"PuTTY v2 RSA", "printf '' >\"$K.pw\"; puttygen -q -t rsa -b 2048 --ppk-param version=2 --new-passphrase \"$K.pw\" -o \"$K\"",
     kPuttyPublic, false},
    {"PuTTY v2 ECDSA, encrypted",
     "printf pw >\"$K.pw\"; puttygen -q -t ecdsa -b 256 --ppk-param version=2 --new-passphrase \"$K.pw\" -o \"$K\"",
     kPuttyPublic, true},
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Answers every keyboard-interactive question from a list, in order, as the
// page would: one answer per prompt once the event has been seen.
class MfaResponder {
 public:
  MfaResponder(FakeApp& app, MfaSender sender, std::vector<std::string> answers)
      : thread_([&app, sender = std::move(sender), answers = std::move(answers), this] {
          std::size_t seen = 0, next = 0;
          while (!stop_ && next < answers.size()) {
            std::vector<std::string> prompts;
            for (auto& e : app.emitted())
              if (e.name == "ssh-mfa-prompt") prompts.push_back(e.payload);
            if (prompts.size() > seen) {
              seen = prompts.size();
              payloads.push_back(prompts.back());
              run_coroutine(app.runtime().io(),
                            [](MfaSender s, std::string a) -> asio::awaitable<void> { co_await s.send(std::move(a)); }(
                                sender, answers[next++]));
            }
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  ~MfaResponder() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::string> payloads;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(SshLogin, EveryKeyFormatLogsIn) {
  TempDir keys;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < std::size(kKeyFormats); ++i) {
    const auto& format = kKeyFormats[i];
    const std::string env = "K=" + shell_quoted((keys.path() / ("key" + std::to_string(i))).string()) + "; ";
    int status = 0;
    run_shell(env + format.make + " >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0) << format.name;
    const std::string line = run_shell(env + format.public_line + " 2>/dev/null", &status);
    ASSERT_EQ(status, 0) << format.name;
    ASSERT_FALSE(line.empty()) << format.name;
    peer_.authorize(line);
    texts.push_back(read_text(keys.path() / ("key" + std::to_string(i))));
  }
  for (std::size_t i = 0; i < std::size(kKeyFormats); ++i) {
    SCOPED_TRACE(kKeyFormats[i].name);
    const auto passphrase = kKeyFormats[i].encrypted ? std::optional<std::string>("pw") : std::nullopt;
    auto handle = login(passphrase, texts[i]);
    ASSERT_TRUE(handle) << handle.err().text << "\n" << peer_.log();
    EXPECT_EQ(diagnostics().back(), "Public key authentication successful!\n");
    if (kKeyFormats[i].encrypted) {
      // Without the passphrase the decoder says so, and nothing asks on a
      // terminal.
      auto refused = login(std::nullopt, texts[i]);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.err().text.rfind("Private key parse error: ", 0), 0u) << refused.err().text;
      auto wrong = login("not-pw", texts[i]);
      ASSERT_FALSE(wrong);
      EXPECT_EQ(wrong.err().text.rfind("Private key parse error: ", 0), 0u) << wrong.err().text;
    }
  }
}

TEST_F(SshLogin, KeyRejectedByTheServerTriesNothingElse) {
  TempDir keys;
  run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quoted((keys.path() / "k").string()));
  auto handle = login(peer_.password(), read_text(keys.path() / "k"));
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.err().text, "Private key authentication failed");
  EXPECT_TRUE(events_named("ssh-mfa-prompt").empty());
}

TEST_F(SshLogin, KeyboardInteractiveAsksThroughTheEventAndAnswersFromTheQueue) {
  auto [tx, rx] = make_bounded_channel<std::string>(ssh::kMfaQueueCapacity);
  std::optional<MfaResponder> responder;
  responder.emplace(app_, tx, std::vector<std::string>{peer_.password()});
  auto handle = login(std::nullopt, "  \n\t ", &rx);
  ASSERT_TRUE(handle) << handle.err().text;
  responder.reset();
  // One question for the password; the empty request OpenSSH sends after it
  // is answered without asking.
  auto prompts = events_named("ssh-mfa-prompt");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].payload,
            R"({"id":"tab-1","name":"","instruction":"","prompts":[{"text":"Password: ","echo":false}]})");
  EXPECT_EQ(diagnostics().back(), "Authentication successful!\n");
  for (const auto& e : app_.emitted()) EXPECT_EQ(e.payload.find(peer_.password()), std::string::npos);
}

TEST_F(SshLogin, ClosingTheAnswerQueueWhileAskedEndsTheAttempt) {
  auto [tx, rx] = make_bounded_channel<std::string>(ssh::kMfaQueueCapacity);
  std::thread closer([&, tx = std::move(tx)]() mutable {
    for (int i = 0; i < 500 && events_named("ssh-mfa-prompt").empty(); ++i) std::this_thread::sleep_for(20ms);
    tx = MfaSender();  // the last sender goes, as when the session is closed
  });
  auto handle = login(std::nullopt, std::nullopt, &rx);
  closer.join();
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.err().text, "Failed to collect MFA response");
}

TEST_F(SshLogin, ChangedHostKeyIsRefusedBeforeAnythingOfAuthenticationIsSent) {
  // A key recorded earlier for this host and port that the server does not have.
  TempDir keys;
  run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quoted((keys.path() / "other").string()));
  const std::string other = run_shell("cut -d' ' -f1,2 " + shell_quoted((keys.path() / "other.pub").string()));
  const std::string stale = "[127.0.0.1]:" + std::to_string(peer_.port()) + " " + other;
  {
    std::ofstream out(data_.path() / "known_hosts");
    out << "# kept\n" << stale;
  }
  auto handle = login(peer_.password());
  ASSERT_FALSE(handle);
  const std::string& text = handle.err().text;
  EXPECT_EQ(text.rfind("Connection error: ", 0), 0u) << text;
  EXPECT_NE(text.find("known_hosts"), std::string::npos) << text;
  EXPECT_NE(text.find("[127.0.0.1]:" + std::to_string(peer_.port())), std::string::npos) << text;
  std::string lower = text;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* phrase : {"authentication failed", "auth failed", "incorrect password", "permission denied"})
    EXPECT_EQ(lower.find(phrase), std::string::npos) << phrase;
  EXPECT_TRUE(diagnostics().empty());
  // The server never heard of the user: no authentication request was sent.
  EXPECT_EQ(peer_.log().find(peer_.user()), std::string::npos) << peer_.log();
  EXPECT_EQ(known_hosts(), "# kept\n" + stale);
}

TEST_F(SshLogin, FrozenServerEndsTheConnectionAfterTheFixedNumberOfKeepAlives) {
  // A key login: no PAM delay (silent for seconds on a busy machine) to count
  // against the short interval.
  TempDir keys;
  run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quoted((keys.path() / "k").string()));
  peer_.authorize(read_text(keys.path() / "k.pub"));
  ssh::ConnectOptions options;
  options.keep_alive = {std::chrono::milliseconds(400), 8};
  auto handle = login(std::nullopt, read_text(keys.path() / "k"), nullptr, options);
  ASSERT_TRUE(handle) << handle.err().text;
  // Idle but alive: keep-alives are answered and the connection stays.
  EXPECT_EQ(remote_output(*handle, "sleep 4; echo alive"), "alive\n");
  auto pids = peer_.connection_pids();
  ASSERT_FALSE(pids.empty());
  for (int pid : pids) ::kill(pid, SIGSTOP);
  auto lost = run_coroutine(app_.runtime().io(), [](ssh::SshClientHandle h) -> asio::awaitable<std::string> {
    auto channel = co_await h->open_channel();
    if (channel) {
      for (;;) {
        auto m = co_await (*channel)->next_message();
        if (m.kind == ssh::ChannelMessage::Kind::Lost) co_return m.data;
      }
    }
    co_return channel.err().text;
  }(*handle));
  for (int pid : pids) ::kill(pid, SIGCONT);
  EXPECT_EQ(lost, ssh::kKeepAliveTimeoutText);
  EXPECT_EQ((*handle)->connection().keep_alives_unanswered_at_end(), 8u);
  EXPECT_FALSE((*handle)->is_connected());
}

class SshTwoStepLogin : public SshLogin {
 protected:
  SshTwoStepLogin() : SshLogin({"--auth-methods", "publickey,keyboard-interactive"}) {}
};

TEST_F(SshTwoStepLogin, KeyThenKeyboardInteractive) {
  TempDir keys;
  run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quoted((keys.path() / "k").string()));
  peer_.authorize(read_text(keys.path() / "k.pub"));
  auto [tx, rx] = make_bounded_channel<std::string>(ssh::kMfaQueueCapacity);
  std::optional<MfaResponder> responder;
  responder.emplace(app_, tx, std::vector<std::string>{peer_.password()});
  auto handle = login(std::nullopt, read_text(keys.path() / "k"), &rx);
  responder.reset();
  ASSERT_TRUE(handle) << handle.err().text << "\n" << peer_.log();
  EXPECT_EQ(events_named("ssh-mfa-prompt").size(), 1u);
  EXPECT_EQ(diagnostics().back(), "Authentication successful!\n");
  EXPECT_EQ(remote_output(*handle, "echo in"), "in\n");
}

}  // namespace
}  // namespace velnorix::testing
