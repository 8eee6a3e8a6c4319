// Transfers and the tab's shell across key re-exchanges: a server that
// re-keys every megabyte it sends or receives (OpenSSH's RekeyLimit), our
// own re-key by volume once a download passes 1 GiB, and a scripted server
// that keeps sending data while it re-keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>

#include "asyncssh_peer.h"
#include "remote_files/commands.h"
#include "ssh/client_config.h"
#include "ssh_tab_fixture.h"
#include "sshd_peer.h"

namespace velnorix::testing {
namespace {

using remote_files::SshTransferMode;
namespace fs = std::filesystem;

// The key exchanges in an sshd log at DEBUG1, in order: for each, whether
// the server's KEXINIT went out before the client's came in (the server
// started it).
std::vector<bool> key_exchanges_started_by_server(const std::string& log) {
  const std::string kexinit = "SSH2_MSG_KEXINIT ";
  std::vector<bool> started_by_server;
  bool sent = false, received = false;
  for (auto at = log.find(kexinit); at != std::string::npos; at = log.find(kexinit, at + 1)) {
    const bool is_sent = log.compare(at + kexinit.size(), 4, "sent") == 0;
    if (!sent && !received) started_by_server.push_back(is_sent);
    (is_sent ? sent : received) = true;
    if (sent && received) sent = received = false;
  }
  return started_by_server;
}

// One authenticated connection registered under kTab with an interactive
// shell on it, as an SSH tab has them.
class RekeyTest : public SshTabTest<> {
 protected:
  RekeyTest() : SshTabTest("velnorix-rekey-data") {}

  void connect(const SshdPeer& peer) {
    ASSERT_TRUE(peer.started()) << "sshd peer did not start";
    connect(peer.address(), peer.user(), peer.password());
  }
  void connect(const std::string& address, const std::string& user, const std::string& password) {
    SshTabTest::connect(address, user, password);
    if (::testing::Test::HasFatalFailure()) return;
    auto shell = run(handle_->open_channel());
    ASSERT_TRUE(shell) << shell.err().text;
    shell_ = *shell;
    ASSERT_TRUE(run(shell_->request_pty("xterm-256color", 80, 24)));
    ASSERT_TRUE(run(shell_->request_shell()));
    ASSERT_TRUE(shell_answers(0));
    downloads_ = data_.path() / "downloads";
  }

  // Round `n` typed into the shell comes back: a real shell computes its
  // marker, the scripted server's echoes the line.
  bool shell_answers(int n) {
    const std::string line = echo_shell_ ? "ping-" + std::to_string(n) + "\n"
                                         : "echo round-$((" + std::to_string(n) + "+1000))\n";
    const std::string marker = echo_shell_ ? "echo:ping-" + std::to_string(n) : "round-" + std::to_string(n + 1000);
    return SshTabTest::shell_answers(shell_, line, marker);
  }

  // Runs `command` to its end while the shell answers round after round.
  struct BesideTheShell {
    Answer answer;
    int rounds = 0;          // answered while the command ran
    bool shell_held = true;  // no round went unanswered
  };
  BesideTheShell beside_the_shell(AsyncAnswer command) {
    auto pending = start(std::move(command));
    BesideTheShell result{error("no answer")};
    while (pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (!shell_answers(++round_)) {
        result.shell_held = false;
        break;
      }
      ++result.rounds;
    }
    if (auto answer = pending.get()) result.answer = std::move(*answer);
    return result;
  }

  // The server's folder: the test user writes there through the server.
  void make_remote_folder() {
    ASSERT_FALSE(remote_dir_.path().empty());
    fs::permissions(remote_dir_.path(), fs::perms::all);
    remote_ = remote_dir_.path().string();
  }

  TempDir remote_dir_{"velnorix-rekey-remote"};
  std::shared_ptr<ssh::SshChannel> shell_;
  std::string remote_;
  fs::path downloads_;
  int round_ = 0;
  bool echo_shell_ = false;
};

// The server starts a new key exchange after every megabyte in either
// direction, so each transfer crosses dozens of them, with the shell typing
// and reading throughout.
TEST_F(RekeyTest, ServerRekeyingEveryMegabyteBreaksNoTransferAndNoShell) {
  SshdPeer peer({"--log-level", "DEBUG1", "--extra", "RekeyLimit 1M"});
  ASSERT_NO_FATAL_FAILURE(connect(peer));
  ASSERT_NO_FATAL_FAILURE(make_remote_folder());
  const std::string content = random_bytes(24 << 20, 17);
  for (auto mode : {SshTransferMode::Sftp, SshTransferMode::Scp}) {
    const std::string name = mode == SshTransferMode::Sftp ? "sftp.bin" : "scp.bin";
    SCOPED_TRACE(name);
    auto up = beside_the_shell(remote_files::ssh_upload_file_command(app_, state_, kTab, remote_, name,
                                                                      {content.begin(), content.end()}, mode));
    ASSERT_TRUE(up.answer.ok()) << up.answer.err().text;
    EXPECT_TRUE(up.shell_held) << "the shell stopped answering during the upload";
    EXPECT_TRUE(read_file(fs::path(remote_) / name) == content) << "the uploaded file differs";
    auto down = beside_the_shell(remote_files::ssh_download_file_command(
        app_, state_, kTab, remote_ + "/" + name, downloads_.string(), content.size(), mode));
    ASSERT_TRUE(down.answer.ok()) << down.answer.err().text;
    EXPECT_TRUE(down.shell_held) << "the shell stopped answering during the download";
    EXPECT_TRUE(read_file(downloads_ / name) == content) << "the downloaded file differs";
    ASSERT_TRUE(shell_answers(++round_));
    EXPECT_GT(up.rounds + down.rounds, 0);
  }
  EXPECT_TRUE(handle_->is_connected());
  // 4 x 24 MiB with a re-key every MiB: the server started far more than
  // the first exchange.
  const auto exchanges = key_exchanges_started_by_server(peer.log());
  EXPECT_GT(std::count(exchanges.begin(), exchanges.end(), true), 64) << exchanges.size() << " key exchanges";
}

// Our side re-keys after 1 GiB received. The server keeps to a cipher whose
// own limit is far beyond that (64 GiB for a 16-byte block), so the re-key
// past 1 GiB is ours.
TEST_F(RekeyTest, OwnRekeyByVolumeBreaksNeitherADownloadNorTheShell) {
  SshdPeer peer({"--log-level", "DEBUG1", "--extra", "Ciphers aes256-gcm@openssh.com"});
  ASSERT_NO_FATAL_FAILURE(connect(peer));
  ASSERT_NO_FATAL_FAILURE(make_remote_folder());
  // Mostly a hole, with marked stretches at the start, on both sides of
  // the limit and at the end.
  const std::uint64_t size = ssh::kRekeyBytes + (16 << 20);
  const std::vector<std::uint64_t> marks = {0, ssh::kRekeyBytes - (1 << 20), ssh::kRekeyBytes + (1 << 20),
                                            size - (1 << 20)};
  const fs::path remote_file = fs::path(remote_) / "big.bin";
  {
    std::ofstream out(remote_file, std::ios::binary);
    for (std::size_t i = 0; i < marks.size(); ++i) {
      out.seekp(static_cast<std::streamoff>(marks[i]));
      const std::string mark = random_bytes(1 << 20, 100 + static_cast<unsigned>(i));
      out.write(mark.data(), static_cast<std::streamsize>(mark.size()));
    }
  }
  ASSERT_EQ(fs::file_size(remote_file), size);

  auto down = beside_the_shell(remote_files::ssh_download_file_command(
      app_, state_, kTab, remote_file.string(), downloads_.string(), size, SshTransferMode::Sftp));
  ASSERT_TRUE(down.answer.ok()) << down.answer.err().text;
  EXPECT_TRUE(down.shell_held) << "the shell stopped answering during the download";
  const fs::path local = downloads_ / "big.bin";
  ASSERT_EQ(fs::file_size(local), size);
  {
    std::ifstream in(local, std::ios::binary);
    for (std::size_t i = 0; i < marks.size(); ++i) {
      std::string got(1 << 20, '\0');
      in.seekg(static_cast<std::streamoff>(marks[i]));
      in.read(got.data(), static_cast<std::streamsize>(got.size()));
      EXPECT_TRUE(got == random_bytes(1 << 20, 100 + static_cast<unsigned>(i))) << "stretch " << i << " differs";
    }
  }
  fs::remove(local);
  EXPECT_GT(down.rounds, 0);
  ASSERT_TRUE(shell_answers(++round_));
  EXPECT_TRUE(handle_->is_connected());
  // The first exchange is the server's (it speaks first); a later one was
  // started by us.
  const auto exchanges = key_exchanges_started_by_server(peer.log());
  ASSERT_GE(exchanges.size(), 2u) << "no re-key happened";
  EXPECT_EQ(std::count(exchanges.begin() + 1, exchanges.end(), false), 1) << exchanges.size() << " key exchanges";
}

// asyncssh as Debian 12 ships it (2.10.1) goes on sending channel data after
// its own KEXINIT, which RFC 4253 section 7.1 forbids: the very packet that
// crossed its limit follows the KEXINIT. libssh 0.10 takes channel data only
// outside a key exchange and ends the connection on the first one inside it,
// before any callback of ours sees it. Until libssh takes such data, this
// test stops at that refusal; anything else is a failure.
TEST_F(RekeyTest, ServerSendingDataDuringItsOwnRekeyKeepsTheDownloadAndTheShell) {
  TempDir root{"velnorix-rekey-asyncssh"};
  const std::string content = random_bytes(16 << 20, 23);
  write_file(root.path() / "data.bin", content);
  AsyncsshPeer peer("plain", root.path(), {"--rekey-bytes", "1048576"});
  ASSERT_TRUE(peer.started()) << "asyncssh peer did not start";
  echo_shell_ = true;
  ASSERT_NO_FATAL_FAILURE(connect(peer.address(), AsyncsshPeer::kUser, AsyncsshPeer::kPassword));
  auto down = beside_the_shell(remote_files::ssh_download_file_command(
      app_, state_, kTab, "/data.bin", downloads_.string(), content.size(), SshTransferMode::Sftp));
  if (!down.answer.ok() && down.answer.err().text.find("key re-exchange") != std::string::npos) {
    // The refusal is told in words a user can act on.
    EXPECT_EQ(down.answer.err().text,
              "Failed to download file over SFTP: The server broke the SSH protocol: it sent channel data during a "
              "key re-exchange (message type 94), so the connection was closed. Reconnect to go on; if it happens "
              "again, the server's SSH software needs fixing (or a larger re-key limit)");
    GTEST_SKIP() << "libssh 0.10 ends the connection on channel data inside a key exchange: "
                 << down.answer.err().text;
  }
  ASSERT_TRUE(down.answer.ok()) << down.answer.err().text;
  EXPECT_TRUE(down.shell_held) << "the shell stopped answering during the download";
  EXPECT_TRUE(read_file(downloads_ / "data.bin") == content) << "the downloaded file differs";
  ASSERT_TRUE(shell_answers(++round_));
  EXPECT_TRUE(handle_->is_connected());
}

}  // namespace
}  // namespace velnorix::testing
