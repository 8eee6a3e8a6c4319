// Connection and login through the real connection actor against a private
// OpenSSH server on loopback.
#include <gtest/gtest.h>
#include <netdb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "ssh/known_hosts.h"
#include "ssh_peer_test.h"

namespace velnorix::testing {
namespace {

using namespace std::chrono_literals;

// Whether a keyboard-interactive question has been put to the page.
bool has_mfa_prompt(const std::vector<FakeApp::Emitted>& events) {
  for (const auto& e : events)
    if (e.name == "ssh-mfa-prompt") return true;
  return false;
}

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
    app_.wait_emitted(has_mfa_prompt);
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
  std::string name;
  std::string make;         // writes the key to $K (passphrase "pw" where encrypted)
  std::string public_line;  // prints the public key of $K
  bool encrypted;
  std::string passphrase = "pw";
};

const char* const kSshKeygenPublic = "ssh-keygen -y -P pw -f \"$K\"";
const char* const kPuttyPublic = "puttygen \"$K\" --old-passphrase \"$K.pw\" -O public-openssh";
// ssh-keygen cannot read PKCS#8 Ed25519; the public key is rebuilt from the
// raw 32 bytes OpenSSL prints.
const char* const kEd25519Public =
    "openssl pkey -in \"$K\" -passin pass:pw -pubout -outform DER | tail -c 32 | python3 -c "
    "'import sys,base64,struct;k=sys.stdin.buffer.read();t=b\"ssh-ed25519\";"
    "print(\"ssh-ed25519\",base64.b64encode(struct.pack(\">I\",len(t))+t+struct.pack(\">I\",32)+k).decode())'";

// Every key type and private-key format ssh-keygen writes, plain and with a
// passphrase (for Ed25519 it writes its own format whatever -m asks), every
// PuTTY key version and Argon2 flavour puttygen writes, and the PEM and
// PKCS#8 forms OpenSSL makes.
std::vector<KeyFormat> key_formats() {
  std::vector<KeyFormat> formats;
  struct Type {
    const char* name;
    const char* ssh_keygen;
  };
  const Type types[] = {{"RSA", "-t rsa -b 2048"},
                        {"ECDSA P-256", "-t ecdsa -b 256"},
                        {"ECDSA P-384", "-t ecdsa -b 384"},
                        {"ECDSA P-521", "-t ecdsa -b 521"},
                        {"Ed25519", "-t ed25519"}};
  const std::pair<const char*, const char*> ssh_keygen_formats[] = {
      {"OpenSSH", ""}, {"PEM", " -m PEM"}, {"PKCS#8", " -m PKCS8"}};
  for (const auto& type : types)
    for (const auto& [format, option] : ssh_keygen_formats) {
      if (std::string(type.name) == "Ed25519" && *option) continue;
      // It wants passphrases of five characters or more.
      for (bool encrypted : {false, true})
        formats.push_back({std::string("ssh-keygen ") + format + " " + type.name + (encrypted ? ", encrypted" : ""),
                           std::string("ssh-keygen -q ") + type.ssh_keygen + option + " -N '" +
                               (encrypted ? "pw-of-key" : "") + "' -f \"$K\"",
                           "cat \"$K.pub\"", encrypted, "pw-of-key"});
    }
  struct Putty {
    const char* name;
    const char* params;  // puttygen's -t/-b and --ppk-param
    bool encrypted;
  };
  const Putty putty[] = {
      {"PuTTY v2 RSA", "-t rsa -b 2048 --ppk-param version=2", false},
      {"PuTTY v2 ECDSA P-256, encrypted", "-t ecdsa -b 256 --ppk-param version=2", true},
      {"PuTTY v2 ECDSA P-521", "-t ecdsa -b 521 --ppk-param version=2", false},
      {"PuTTY v2 Ed25519, encrypted", "-t ed25519 --ppk-param version=2", true},
      {"PuTTY v3 Ed25519", "-t ed25519", false},
      {"PuTTY v3 RSA", "-t rsa -b 2048", false},
      {"PuTTY v3 Ed25519, encrypted, Argon2id", "-t ed25519", true},
      {"PuTTY v3 RSA, encrypted, Argon2id", "-t rsa -b 2048 --ppk-param kdf=argon2id", true},
      {"PuTTY v3 ECDSA P-384, encrypted, Argon2i", "-t ecdsa -b 384 --ppk-param kdf=argon2i", true},
      {"PuTTY v3 ECDSA P-521, encrypted, Argon2d", "-t ecdsa -b 521 --ppk-param kdf=argon2d", true},
  };
  for (const auto& p : putty)
    formats.push_back({p.name,
                       std::string("printf '") + (p.encrypted ? "pw" : "") + "' >\"$K.pw\"; puttygen -q " + p.params +
                           " --new-passphrase \"$K.pw\" -o \"$K\"",
                       kPuttyPublic, p.encrypted});
  const KeyFormat openssl[] = {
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
  };
  formats.insert(formats.end(), std::begin(openssl), std::end(openssl));
  return formats;
}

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
      : app_(app), thread_([&app, sender = std::move(sender), answers = std::move(answers), this] {
          std::size_t seen = 0, next = 0;
          while (!stop_ && next < answers.size()) {
            std::vector<std::string> prompts;
            // Woken by each event and by the end of the test.
            app.wait_emitted([&](const std::vector<FakeApp::Emitted>& all) {
              prompts.clear();
              for (auto& e : all)
                if (e.name == "ssh-mfa-prompt") prompts.push_back(e.payload);
              return stop_ || prompts.size() > seen;
            });
            if (!stop_ && prompts.size() > seen) {
              seen = prompts.size();
              payloads.push_back(prompts.back());
              run_coroutine(app.runtime().io(),
                            [](MfaSender s, std::string a) -> asio::awaitable<void> { co_await s.send(std::move(a)); }(
                                sender, answers[next++]));
            }
          }
        }) {}
  ~MfaResponder() {
    stop_ = true;
    app_.wake_waiters();
    thread_.join();
  }
  std::vector<std::string> payloads;

 private:
  std::atomic<bool> stop_{false};
  FakeApp& app_;
  std::thread thread_;
};

// Each format's key, made in `dir`, with its public-key line.
struct MadeKey {
  KeyFormat format;
  std::string public_line;
  std::string text;
};

std::vector<MadeKey> make_every_key(const std::filesystem::path& dir) {
  std::vector<MadeKey> made;
  const auto formats = key_formats();
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const auto& format = formats[i];
    const auto file = dir / ("key" + std::to_string(i));
    const std::string env = "K=" + shell_quoted(file.string()) + "; ";
    int status = 0;
    run_shell(env + format.make + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0) << format.name;
    const std::string line = run_shell(env + format.public_line + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << format.name;
    EXPECT_FALSE(line.empty()) << format.name;
    made.push_back({format, line, read_text(file)});
  }
  return made;
}

using KeyLogin = std::function<Result<ssh::SshClientHandle>(std::optional<std::string>, std::string)>;

// Every key logs in with its passphrase; an encrypted one without it or
// with a wrong one fails in the decoder, and nothing asks on a terminal.
void expect_every_key_logs_in(const std::vector<MadeKey>& keys, const KeyLogin& login,
                              const std::function<std::vector<std::string>()>& diagnostics,
                              const std::function<std::string()>& server_log) {
  for (const auto& key : keys) {
    SCOPED_TRACE(key.format.name);
    const auto passphrase = key.format.encrypted ? std::optional<std::string>(key.format.passphrase) : std::nullopt;
    auto handle = login(passphrase, key.text);
    ASSERT_TRUE(handle) << handle.err().text << "\n" << server_log();
    EXPECT_EQ(diagnostics().back(), "Public key authentication successful!\n");
    if (key.format.encrypted) {
      auto refused = login(std::nullopt, key.text);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.err().text.rfind("Private key parse error: ", 0), 0u) << refused.err().text;
      auto wrong = login("not-pw", key.text);
      ASSERT_FALSE(wrong);
      EXPECT_EQ(wrong.err().text.rfind("Private key parse error: ", 0), 0u) << wrong.err().text;
    }
  }
}

TEST_F(SshLogin, EveryKeyFormatLogsIn) {
  TempDir dir;
  const auto keys = make_every_key(dir.path());
  for (const auto& key : keys) peer_.authorize(key.public_line);
  expect_every_key_logs_in(
      keys, [this](std::optional<std::string> pw, std::string text) { return login(std::move(pw), std::move(text)); },
      [this] { return diagnostics(); }, [this] { return peer_.log(); });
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
    app_.wait_emitted(has_mfa_prompt);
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

TEST_F(SshLogin, ARecordedKeyOfAnotherTypeThanTheDefaultFirstIsAskedForAndMatches) {
  // Recorded when the server had only its RSA key; it has added others since.
  for (const char* type : {"rsa", "ecdsa"}) {
    SCOPED_TRACE(type);
    const std::string line = peer_.keyscan_line(type);
    ASSERT_FALSE(line.empty());
    std::ofstream(data_.path() / "known_hosts") << line;
    auto handle = login(peer_.password());
    ASSERT_TRUE(handle) << handle.err().text;
    EXPECT_EQ(known_hosts(), line);
    EXPECT_TRUE(events_named("pty-output").empty());
  }
}

TEST_F(SshLogin, AHostNameTheResolverFailsOnKeepsTheResolversReason) {
  // What the system's resolver says about the name, in its own words.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo("no-such-host.invalid", "22", &hints, &found);
  if (found) ::freeaddrinfo(found);
  ASSERT_NE(rc, 0) << "the resolver knows no-such-host.invalid";
  MfaReceiver none;
  auto handle = run_coroutine(app_.runtime().io(),
                              ssh::connect_and_authenticate(app_, "tab-1", "no-such-host.invalid:22", "u",
                                                            std::string("pw"), std::nullopt, none, {}));
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.err().text,
            std::string("Connection error: could not resolve to any address (") + ::gai_strerror(rc) + ")");
  EXPECT_TRUE(diagnostics().empty());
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

// Servers that want a key and then a second method: the login goes on
// with the method the server names after the key's partial success.
struct TwoStep {
  const char* methods;
  std::size_t prompts;        // keyboard-interactive questions asked
  const char* last_diagnostic;
};

void PrintTo(const TwoStep& step, std::ostream* out) { *out << step.methods; }

class SshTwoStepLogin : public SshLogin, public ::testing::WithParamInterface<TwoStep> {
 protected:
  SshTwoStepLogin() : SshLogin({"--auth-methods", GetParam().methods}) {}
};

TEST_P(SshTwoStepLogin, KeyThenTheSecondMethodTheServerNames) {
  TempDir keys;
  run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quoted((keys.path() / "k").string()));
  peer_.authorize(read_text(keys.path() / "k.pub"));
  auto [tx, rx] = make_bounded_channel<std::string>(ssh::kMfaQueueCapacity);
  std::optional<MfaResponder> responder;
  responder.emplace(app_, tx, std::vector<std::string>{peer_.password()});
  // The password is given as well, as the page sends it with a key.
  auto handle = login(peer_.password(), read_text(keys.path() / "k"), &rx);
  responder.reset();
  ASSERT_TRUE(handle) << handle.err().text << "\n" << peer_.log();
  EXPECT_EQ(events_named("ssh-mfa-prompt").size(), GetParam().prompts);
  EXPECT_EQ(diagnostics().back(), GetParam().last_diagnostic);
  EXPECT_EQ(remote_output(*handle, "echo in"), "in\n");
}

INSTANTIATE_TEST_SUITE_P(Methods, SshTwoStepLogin,
                         ::testing::Values(TwoStep{"publickey,keyboard-interactive", 1, "Authentication successful!\n"},
                                           TwoStep{"publickey,password", 0, "Password authentication successful!\n"}),
                         [](const auto& info) { return std::string(info.param.prompts ? "Keyboard" : "Password"); });

// The key-exchange methods this client offers, as sshd logs the peer's
// proposal at DEBUG2: the program's list in its order, less what libssh 0.10
// lacks (the ML-KEM hybrid, groups 17 and 15), then the markers.
class SshKexOffer : public SshLogin {
 protected:
  SshKexOffer() : SshLogin({"--log-level", "DEBUG2"}) {}
};

TEST_F(SshKexOffer, IsTheListInOrderWithoutWhatLibsshLacks) {
  auto handle = login(peer_.password());
  ASSERT_TRUE(handle) << handle.err().text;
  const std::string log = peer_.log();
  const auto proposal = log.find("peer client KEXINIT proposal");
  ASSERT_NE(proposal, std::string::npos) << log;
  const std::string field = "KEX algorithms: ";
  const auto start = log.find(field, proposal);
  ASSERT_NE(start, std::string::npos);
  std::string offer = log.substr(start + field.size(), log.find('\n', start) - start - field.size());
  offer = offer.substr(0, offer.find(' '));
  EXPECT_EQ(offer,
            "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
            "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256,"
            "ext-info-c,kex-strict-c-v00@openssh.com");
}

// The same keys against Debian's dropbear.
class DropbearLogin : public DropbearPeerTest {};

TEST_F(DropbearLogin, EveryKeyFormatLogsIn) {
  TempDir dir;
  const auto keys = make_every_key(dir.path());
  for (const auto& key : keys) peer_.authorize(key.public_line);
  expect_every_key_logs_in(
      keys, [this](std::optional<std::string> pw, std::string text) { return login(std::move(pw), std::move(text)); },
      [this] { return diagnostics(); }, [this] { return peer_.log(); });
  // Passwords log in there too.
  auto handle = login(peer_.password(), std::nullopt);
  ASSERT_TRUE(handle) << handle.err().text;
  EXPECT_EQ(diagnostics().back(), "Password authentication successful!\n");
}

// The scripted server of tests/peers/no_sig_algs_peer.py, stopped by PID.
class NoSigAlgsPeer {
 public:
  explicit NoSigAlgsPeer(const std::filesystem::path& authorized_keys) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      const std::string script = std::string(VELNORIX_SOURCE_DIR) + "/tests/peers/no_sig_algs_peer.py";
      ::execl("/usr/bin/python3", "python3", script.c_str(), authorized_keys.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* in = ::fdopen(out[0], "r");
    char line[256];
    while (in && std::fgets(line, sizeof line, in))
      if (std::strncmp(line, "PORT=", 5) == 0) {
        port_ = static_cast<std::uint16_t>(std::atoi(line + 5));
        break;
      }
    if (in) std::fclose(in);
  }
  ~NoSigAlgsPeer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// A server announcing no "server-sig-algs" (older ones) takes an RSA key
// signed by the legacy "ssh-rsa" scheme, and only that; the other key types
// sign as always.
TEST_F(SshLogin, AnRsaKeyFallsBackToSshRsaOnAServerThatAnnouncesNoSignatureAlgorithms) {
  TempDir keys;
  for (const char* type : {"rsa", "ed25519"}) {
    const auto k = keys.path() / type;
    run_shell("ssh-keygen -q -t " + std::string(type) + " -N '' -f " + shell_quoted(k.string()));
    std::ofstream(keys.path() / "authorized_keys", std::ios::app) << read_text(k.string() + ".pub");
  }
  NoSigAlgsPeer server(keys.path() / "authorized_keys");
  ASSERT_NE(server.port(), 0) << "the scripted server did not start";
  for (const char* type : {"rsa", "ed25519"}) {
    SCOPED_TRACE(type);
    MfaReceiver none;
    auto handle = run_coroutine(
        app_.runtime().io(),
        ssh::connect_and_authenticate(app_, "tab-1", "127.0.0.1:" + std::to_string(server.port()), "vn",
                                      std::nullopt, read_text(keys.path() / type), none, {}));
    ASSERT_TRUE(handle) << handle.err().text;
    EXPECT_EQ(diagnostics().back(), "Public key authentication successful!\n");
  }
}

}  // namespace
}  // namespace velnorix::testing
