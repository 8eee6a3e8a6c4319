// The known_hosts file: host forms, reading, and trust on first use.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/os_error.h"
#include "run_coroutine.h"
#include "ssh/known_hosts.h"
#include "temp_dir.h"

namespace velnorix::testing {
namespace {

using ssh::HostKeyVerdict;
using Kind = HostKeyVerdict::Kind;

TEST(KnownHosts, HostFieldIsBareOnPort22AndBracketedWithThePortElsewhere) {
  EXPECT_EQ(ssh::known_host_field("example.org", 22), "example.org");
  EXPECT_EQ(ssh::known_host_field("example.org", 2222), "[example.org]:2222");
  EXPECT_EQ(ssh::known_host_field("127.0.0.1", 40022), "[127.0.0.1]:40022");
  // An IPv6 address stays bare on port 22 despite its colons; with another port the brackets keep
  // address and port apart.
  EXPECT_EQ(ssh::known_host_field("::1", 22), "::1");
  EXPECT_EQ(ssh::known_host_field("::1", 2200), "[::1]:2200");
}

TEST(KnownHosts, ReadingSkipsBlankCommentAndUnreadableLines) {
  // Three of the eight lines are entries. The asterisk is outside the base64 alphabet, while the
  // nine characters of the last key are accepted although padded base64 comes in groups of four.
  const std::string text =
      "\n"
      "# a comment\n"
      "host.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA==\n"
      "   \t \n"
      "[host.example]:2222 ecdsa-sha2-nistp256 AAAAE2Vj comment here\r\n"
      "only-a-host\n"
      "host ssh-rsa not*base64\n"
      "host.example ssh-rsa AAAAB3Nza";  // no final line feed
  const auto entries = ssh::parse_known_hosts(text);
  // ASSERT, because the lines below index the entries and must not run on a shorter list.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (ssh::KnownHostEntry{"host.example", "ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIA=="}));
  // The trailing comment and the carriage return are not part of the key.
  EXPECT_EQ(entries[1], (ssh::KnownHostEntry{"[host.example]:2222", "ecdsa-sha2-nistp256", "AAAAE2Vj"}));
  EXPECT_EQ(entries[2], (ssh::KnownHostEntry{"host.example", "ssh-rsa", "AAAAB3Nza"}));
  EXPECT_EQ(ssh::known_hosts_line(entries[0]), "host.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA==\n");
}

TEST(KnownHosts, AlgorithmsOfTheRecordedKeyTypesAreOfferedFirst) {
  const std::string offered =
      "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
  // For [h]:2222 the file lists RSA before ECDSA, yet the wanted result starts with ECDSA: the
  // moved names keep their order in the offer. A recorded ssh-rsa key brings both rsa-sha2 names
  // forward too, as they sign with the same key. For h the recorded type already leads, so nothing
  // moves.
  const auto entries = ssh::parse_known_hosts(
      "[h]:2222 ssh-rsa AAAARSA\n"
      "[h]:2222 ecdsa-sha2-nistp384 AAAAEC\n"
      "h ssh-ed25519 AAAAOTHERPORT\n"
      "other ecdsa-sha2-nistp256 AAAAOTHERHOST\n");
  struct Case {
    const char* host_field;
    std::string want;
  };
  for (const auto& c : {
           Case{"[h]:2222",
                "ecdsa-sha2-nistp384,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp256,"
                "ecdsa-sha2-nistp521"},
           Case{"h", offered},
           Case{"[unknown]:22", offered},
       }) {
    SCOPED_TRACE(c.host_field);
    EXPECT_EQ(ssh::host_key_algorithms_for(offered, entries, c.host_field), c.want);
  }
}

TEST(KnownHosts, AnOsErrorInAHostKeyTextNeverReadsAsARefusedLogin) {
  EXPECT_EQ(ssh::host_key_safe_cause(os_error_text(EACCES)), "access not permitted (os error 13)");
  // The phrase is replaced in either case and at each occurrence, not just the first.
  EXPECT_EQ(ssh::host_key_safe_cause("PERMISSION DENIED, permission denied"),
            "access not permitted, access not permitted");
  // A text without the phrase comes back unchanged.
  EXPECT_EQ(ssh::host_key_safe_cause(os_error_text(EIO)), os_error_text(EIO));
}

// A worker thread runs io_ for the whole test, while the test's own thread starts the checks and
// waits for their verdicts.
class KnownHostsFile : public ::testing::Test {
 protected:
  // The lambda captures nothing and takes its values as parameters, which are copied into the
  // coroutine's frame. Captures would live in the lambda object, which can be gone while the
  // coroutine is still running.
  HostKeyVerdict verify(const std::string& host, std::uint16_t port, const std::string& alg, const std::string& key) {
    return run_coroutine(io_, [](asio::io_context&, std::filesystem::path f, std::string h, std::uint16_t p,
                                 ssh::HostKey k) -> asio::awaitable<HostKeyVerdict> {
      co_return co_await ssh::verify_server_host_key(std::move(f), std::move(h), p, std::move(k));
    }(io_, file_, host, port, ssh::HostKey{alg, key, "SHA256:test"}));
  }
  // Reads the file anew at each call; a missing file gives an empty string.
  std::string content() {
    std::ifstream in(file_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void SetUp() override {
    worker_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // The guard goes first: with it in place run() would not return and join() would wait forever.
    // The join is needed because destroying a joinable std::thread terminates the program.
    work_.reset();
    worker_.join();
  }

  asio::io_context io_;
  // Keeps run() from returning while no check is pending, so the worker is still there for the
  // next one.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread worker_;
  TempDir dir_;
  // The data folder does not exist at first, so recording the first key has to create it. dir_
  // must be declared before this member, whose initializer reads it.
  std::filesystem::path file_ = dir_.path() / "data" / "known_hosts";
};

TEST_F(KnownHostsFile, FirstKeyIsRecordedThenMatchedAndADifferentOneRefused) {
  EXPECT_EQ(verify("10.0.0.5", 22, "ssh-ed25519", "AAAA1111").kind, Kind::Recorded);
  EXPECT_EQ(content(), "10.0.0.5 ssh-ed25519 AAAA1111\n");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(verify("10.0.0.5", 22, "ssh-ed25519", "AAAA1111").kind, Kind::Known);
  // Another port is another host and gets its own line.
  EXPECT_EQ(verify("10.0.0.5", 2222, "ssh-ed25519", "AAAA2222").kind, Kind::Recorded);
  EXPECT_EQ(content(), "10.0.0.5 ssh-ed25519 AAAA1111\n[10.0.0.5]:2222 ssh-ed25519 AAAA2222\n");

  // First another key of the recorded type, then the recorded key text under another type. Both
  // are refused: an unrecorded type on a known host does not count as first use.
  for (auto [alg, key] : {std::pair{"ssh-ed25519", "AAAA9999"}, std::pair{"ecdsa-sha2-nistp256", "AAAA1111"}}) {
    auto refused = verify("10.0.0.5", 22, alg, key);
    EXPECT_EQ(refused.kind, Kind::Refused);
    EXPECT_NE(refused.detail.find(file_.string()), std::string::npos) << refused.detail;
    EXPECT_NE(refused.detail.find("does not match"), std::string::npos) << refused.detail;
  }
  // A refused key leaves the file untouched.
  EXPECT_EQ(content(), "10.0.0.5 ssh-ed25519 AAAA1111\n[10.0.0.5]:2222 ssh-ed25519 AAAA2222\n");
  // Host names compare exactly as written.
  EXPECT_EQ(verify("10.0.0.05", 22, "ssh-ed25519", "AAAA9999").kind, Kind::Recorded);
}

TEST_F(KnownHostsFile, AnyOfSeveralKeysOfAHostMatchesAndALastLineWithoutLineFeedIsKept) {
  std::filesystem::create_directories(file_.parent_path());
  // The second line has no line feed. Appending straight behind it would give "AAAAEDother" and
  // spoil both entries, so the recording has to end that line first.
  std::ofstream(file_) << "h ssh-rsa AAAARSA\nh ssh-ed25519 AAAAED";
  EXPECT_EQ(verify("h", 22, "ssh-ed25519", "AAAAED").kind, Kind::Known);
  EXPECT_EQ(verify("other", 22, "ssh-ed25519", "AAAAOT").kind, Kind::Recorded);
  EXPECT_EQ(content(), "h ssh-rsa AAAARSA\nh ssh-ed25519 AAAAED\nother ssh-ed25519 AAAAOT\n");
}

// Root reads every file: the thread that reads the file gives up the
// capabilities that let it, for as long as this object lives.
class WithoutReadOverride {
 public:
  explicit WithoutReadOverride(asio::io_context& io) : io_(io) { set(false); }
  ~WithoutReadOverride() { set(true); }

 private:
  // Linux keeps capabilities per thread and the raw system call changes just the calling one, so
  // the change runs as a coroutine on the worker.
  void set(bool keep) {
    run_coroutine(io_, [](bool k) -> asio::awaitable<void> {
      // A pid of 0 means the calling thread. Version 3 takes two 32-bit data blocks, and both
      // capabilities used here lie in the first.
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      if (::syscall(SYS_capget, &header, data) != 0) co_return;
      const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
      // Only the effective set changes. The permitted set stays, which is what allows raising the
      // bits again; a user who was not permitted them gets nothing added.
      if (k) data[0].effective |= data[0].permitted & bits;
      else data[0].effective &= ~bits;
      ::syscall(SYS_capset, &header, data);
      co_return;
    }(keep));
  }
  asio::io_context& io_;
};

TEST_F(KnownHostsFile, AFileWithoutReadPermissionRefusesWithATextThatIsNoLoginFailure) {
  // Creates the file, so that the next check finds an existing one it may not read.
  EXPECT_EQ(verify("h", 22, "ssh-ed25519", "AAAA").kind, Kind::Recorded);
  ASSERT_EQ(::chmod(file_.c_str(), 0), 0);
  HostKeyVerdict refused;
  {
    // The inner scope gives the capabilities back before the verdict is examined and the fixture
    // is torn down.
    WithoutReadOverride guard(io_);
    refused = verify("h", 22, "ssh-ed25519", "AAAA");
  }
  EXPECT_EQ(refused.kind, Kind::Refused);
  EXPECT_EQ(refused.detail, "the host key of h cannot be checked: " + file_.string() +
                                " is unreadable (access not permitted (os error 13))");
}

TEST_F(KnownHostsFile, AFileThatExistsButCannotBeReadRefuses) {
  std::filesystem::create_directories(file_);  // a folder where the file should be
  // A path that exists but cannot be read must not pass for a missing file, or an unknown key
  // would be taken as first use.
  auto refused = verify("h", 22, "ssh-ed25519", "AAAA");
  EXPECT_EQ(refused.kind, Kind::Refused);
  EXPECT_NE(refused.detail.find(file_.string()), std::string::npos) << refused.detail;
}

}  // namespace
}  // namespace velnorix::testing
