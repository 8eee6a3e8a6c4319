// Logins while the OS user of the process has an SSH setup of its own: a
// ~/.ssh with known_hosts lines that disagree with the program's file, a
// config that would send the connection elsewhere, keys the server accepts,
// and a system-wide /etc/ssh/ssh_known_hosts. None of it may change what is
// offered, checked or used.
//
// libssh finds the home through the password database, so this process runs
// in a mount namespace of its own where /etc/passwd is a copy giving the
// user a temporary home, and /etc/ssh a copy with an ssh_known_hosts added.
// Nothing outside the namespace sees either: the real ~/.ssh and /etc/ssh
// are never written.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ssh/known_hosts.h"
#include "ssh_peer_test.h"

namespace velnorix::testing {
namespace {

namespace fs = std::filesystem;

// The temporary home, or why the namespace could not be set up.
fs::path g_home;
std::string g_setup_error;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// /etc/passwd with the home of `uid` replaced.
std::string passwd_with_home(const std::string& passwd, uid_t uid, const std::string& home) {
  std::istringstream in(passwd);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1)
      fields.push_back(line.substr(start, colon - start));
    fields.push_back(line.substr(start));
    if (fields.size() == 7 && fields[2] == std::to_string(uid)) {
      fields[5] = home;
      line.clear();
      for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? ":" : "") + fields[i];
    }
    out += line + "\n";
  }
  return out;
}

std::string set_up_namespace(const fs::path& root) {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("making mounts private: ") + std::strerror(errno);
  const fs::path home = root / "home";
  fs::create_directories(home / ".ssh");
  fs::permissions(home, fs::perms::owner_all);
  const fs::path passwd_copy = root / "passwd";
  std::ofstream(passwd_copy) << passwd_with_home(read_text("/etc/passwd"), ::getuid(), home.string());
  fs::permissions(passwd_copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  if (::mount(passwd_copy.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
    return std::string("binding /etc/passwd: ") + std::strerror(errno);
  const fs::path etc_ssh = root / "etc-ssh";
  std::error_code ec;
  fs::create_directories(etc_ssh);
  if (fs::exists("/etc/ssh")) fs::copy("/etc/ssh", etc_ssh, fs::copy_options::recursive, ec);
  if (ec) return "copying /etc/ssh: " + ec.message();
  if (::mount(etc_ssh.c_str(), "/etc/ssh", nullptr, MS_BIND, nullptr) != 0)
    return std::string("binding /etc/ssh: ") + std::strerror(errno);
  const passwd* entry = ::getpwuid(::getuid());
  if (!entry || fs::path(entry->pw_dir) != home)
    return "the password database still names " + std::string(entry ? entry->pw_dir : "no home");
  g_home = home;
  return {};
}

class OwnSshSetup : public SshPeerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_setup_error.empty()) << "no private home for the test: " << g_setup_error;
    // Only ever the temporary home: a mistake here must not reach a real one.
    ASSERT_FALSE(g_home.empty());
    ASSERT_EQ(fs::path(::getpwuid(::getuid())->pw_dir), g_home);
    SshPeerTest::SetUp();
    ssh_ = g_home / ".ssh";
    for (const auto& entry : fs::directory_iterator(ssh_)) fs::remove_all(entry.path());
    std::ofstream(etc_known_hosts_).close();
  }

  // A line for this server's host and port with a key it does not have.
  std::string foreign_line(const std::string& type) {
    const auto base = ssh_ / ("foreign-" + type);
    run_shell("ssh-keygen -q -t " + type + " -N '' -f " + shell_quoted(base.string()));
    return field() + " " + run_shell("cut -d' ' -f1,2 " + shell_quoted(base.string() + ".pub"));
  }
  std::string field() const { return ssh::known_host_field("127.0.0.1", peer_.port()); }
  // A user setup of the usual kind: known_hosts from earlier ssh use with
  // the server's RSA key (right or wrong), hashed lines, a config that would
  // reroute everything, and a key the server accepts.
  void populate(const std::string& known_hosts_lines) {
    std::ofstream(ssh_ / "known_hosts") << known_hosts_lines;
    std::ofstream(ssh_ / "config") << "Host *\n  Port 1\n  User nobody\n  HostKeyAlgorithms ssh-rsa\n"
                                   << "  Hostname 192.0.2.1\n  ProxyCommand false\n"
                                   << "  IdentityFile ~/.ssh/id_ed25519\n";
    run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quoted((ssh_ / "id_ed25519").string()));
    peer_.authorize(read_text(ssh_ / "id_ed25519.pub"));
  }
  std::string user_known_hosts() { return read_text(ssh_ / "known_hosts"); }

  fs::path ssh_;
  const fs::path etc_known_hosts_ = "/etc/ssh/ssh_known_hosts";
};

TEST_F(OwnSshSetup, TheUsersKnownHostsAndConfigChangeNothingOfferedCheckedOrUsed) {
  // The server's real RSA key, a wrong ECDSA key and the real one hashed;
  // a wrong RSA key in the system-wide file. None is of the type the
  // default order asks for first.
  const std::string lines = peer_.keyscan_line("rsa") + foreign_line("ecdsa") +
                            run_shell("f=$(mktemp); printf '%s' " + shell_quoted(peer_.keyscan_line("ecdsa")) +
                                      " >\"$f\"; ssh-keygen -H -f \"$f\" >/dev/null 2>&1; cat \"$f\"; rm -f \"$f\"*");
  populate(lines);
  std::ofstream(etc_known_hosts_) << foreign_line("rsa");

  // The first login records the key the default order asks for.
  auto first = login(peer_.password());
  ASSERT_TRUE(first) << first.err().text;
  EXPECT_EQ(known_hosts(), peer_.keyscan_line("ed25519"));
  // Later logins keep checking against that key alone.
  for (int i = 0; i < 2; ++i) {
    auto again = login(peer_.password());
    ASSERT_TRUE(again) << again.err().text;
  }
  EXPECT_EQ(known_hosts(), peer_.keyscan_line("ed25519"));
  EXPECT_EQ(user_known_hosts(), lines);

  // No key of the user's is tried on its own: without key and password the
  // server's questions come, and an empty answer queue ends the attempt.
  auto none = login(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.err().text, "Failed to collect MFA response");
  EXPECT_FALSE(events_named("ssh-mfa-prompt").empty());
  EXPECT_EQ(peer_.log().find("Accepted publickey"), std::string::npos) << peer_.log();
}

TEST_F(OwnSshSetup, AHostRecordedByTheProgramIsNotRefusedForTheUsersOtherLine) {
  // The program recorded the Ed25519 key; the user's own file knows the
  // host by a key of another type, as anyone who used ssh on it has.
  std::ofstream(data_.path() / "known_hosts") << peer_.keyscan_line("ed25519");
  populate(foreign_line("rsa"));
  std::ofstream(etc_known_hosts_) << foreign_line("ecdsa");
  auto handle = login(peer_.password());
  ASSERT_TRUE(handle) << handle.err().text;
  EXPECT_EQ(known_hosts(), peer_.keyscan_line("ed25519"));
}

}  // namespace
}  // namespace velnorix::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (at build time) needs no namespace.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // The server's test user is made (useradd) outside the namespace: its
  // /etc/passwd there is a mounted copy that cannot be replaced.
  { velnorix::testing::SshdPeer make_user; }
  // Before any thread exists: a mount namespace is per process.
  velnorix::testing::TempDir root("velnorix-own-home");
  velnorix::testing::g_setup_error = velnorix::testing::set_up_namespace(root.path());
  const int rc = RUN_ALL_TESTS();
  if (velnorix::testing::g_setup_error.empty()) {
    ::umount2("/etc/ssh", MNT_DETACH);
    ::umount2("/etc/passwd", MNT_DETACH);
  }
  return rc;
}
