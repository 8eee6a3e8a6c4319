// The remote-file commands against servers other than OpenSSH's: Debian's
// dropbear (with OpenSSH's sftp-server and scp behind it) in the file
// panel's own patterns, and a scripted asyncssh server that lists and
// sends what no sound server does.
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <set>

#include "asyncssh_peer.h"
#include "dropbear_peer.h"
#include "remote_files/commands.h"
#include "ssh_tab_fixture.h"
#include "sshd_peer.h"  // run_shell, shell_quoted

namespace velnorix::testing {
namespace {

using remote_files::SshTransferMode;
namespace fs = std::filesystem;

class PeerConnection : public SshTabTest<> {
 protected:
  PeerConnection() : SshTabTest("velnorix-peer-data") {}

  Answer list(const std::string& path) {
    return run(remote_files::ssh_list_remote_dir_command(app_, state_, kTab, path));
  }
  std::vector<std::string> listed_names(const std::string& path) {
    auto listing = ok_json(list(path));
    std::vector<std::string> names;
    if (!listing.find("entries")) return names;
    for (const auto& entry : listing.find("entries")->as_array()) names.push_back(entry.find("name")->as_string());
    return names;
  }
};

class DropbearRemoteFiles : public PeerConnection {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.started()) << "dropbear peer did not start";
    connect(peer_.address(), peer_.user(), peer_.password());
    remote_ = "/tmp/velnorix-dropbear-files-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(remote_);
    fs::create_directories(remote_);
    // The test user writes there through the server.
    fs::permissions(remote_, fs::perms::all);
  }
  void TearDown() override { fs::remove_all(remote_); }

  DropbearPeer peer_;
  std::string remote_;
};

// The panel creates a folder and lists the parent at once, over and over.
// dropbear 2022.83 lost a channel opened while the last one's close was in
// flight: the listing then waited for ever.
TEST_F(DropbearRemoteFiles, CreateThenListAtOnceAnswersEveryRound) {
  std::set<std::string> expected;
  for (int round = 0; round < 60; ++round) {
    const std::string name = "folder-" + std::to_string(round);
    auto created = run(remote_files::ssh_create_remote_dir_command(app_, state_, kTab, remote_, name));
    ASSERT_TRUE(created.ok()) << "round " << round << ": " << created.err().text;
    expected.insert(name);
    auto names = listed_names(remote_);
    ASSERT_EQ(std::set<std::string>(names.begin(), names.end()), expected) << "round " << round;
  }
  EXPECT_TRUE(handle_->is_connected());
}

// A listing started while an SCP upload runs on the same connection: both
// answer and the connection stays (dropbear dropped it).
TEST_F(DropbearRemoteFiles, ListingsBesideAnScpUploadAndAShell) {
  auto shell = run(handle_->open_channel());
  ASSERT_TRUE(shell) << shell.err().text;
  ASSERT_TRUE(run((*shell)->request_pty("xterm-256color", 80, 24)));
  ASSERT_TRUE(run((*shell)->request_shell()));
  ASSERT_TRUE(shell_answers(*shell, "echo shell-$((1+1))\n", "shell-2"));

  std::mt19937 gen(5);
  std::vector<std::uint8_t> data(8 << 20);
  for (auto& b : data) b = static_cast<std::uint8_t>(gen());
  auto upload = start(remote_files::ssh_upload_file_command(app_, state_, kTab, remote_, "big.bin", data,
                                                            SshTransferMode::Scp));
  for (int i = 0; i < 10; ++i) {
    auto listed = list(remote_);
    ASSERT_TRUE(listed.ok()) << "listing " << i << ": " << listed.err().text;
  }
  auto uploaded = upload.get();
  ASSERT_TRUE(uploaded && uploaded->ok()) << (uploaded ? uploaded->err().text : "no answer");
  EXPECT_EQ(fs::file_size(fs::path(remote_) / "big.bin"), data.size());
  ASSERT_TRUE(shell_answers(*shell, "echo after-$((2+1))\n", "after-3"));
  EXPECT_TRUE(handle_->is_connected());
}

TEST_F(DropbearRemoteFiles, SftpAndScpTransfersAreByteExact) {
  std::mt19937 gen(9);
  std::vector<std::uint8_t> data(3 << 20);
  for (auto& b : data) b = static_cast<std::uint8_t>(gen());
  for (auto mode : {SshTransferMode::Sftp, SshTransferMode::Scp}) {
    const std::string name = mode == SshTransferMode::Sftp ? "s.bin" : "c.bin";
    auto up = run(remote_files::ssh_upload_file_command(app_, state_, kTab, remote_, name, data, mode));
    ASSERT_TRUE(up.ok()) << up.err().text;
    const auto downloads = data_.path() / ("dl-" + name);
    auto down = run(remote_files::ssh_download_file_command(app_, state_, kTab, remote_ + "/" + name,
                                                            downloads.string(), std::nullopt, mode));
    ASSERT_TRUE(down.ok()) << down.err().text;
    EXPECT_EQ(read_file(downloads / name), std::string(data.begin(), data.end()));
  }
}

// The peer's key login: a key authorized through it logs in without a
// password, and one it never saw is refused.
TEST(DropbearPeerLogins, AuthorizedKeyLogsInAndAnUnknownOneIsRefused) {
  DropbearPeer peer;
  ASSERT_TRUE(peer.started()) << "dropbear peer did not start";
  TempDir keys{"velnorix-dropbear-keys"};
  for (const char* name : {"known", "stranger"})
    run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quoted((keys.path() / name).string()));
  peer.authorize(read_file(keys.path() / "known.pub"));
  TempDir data{"velnorix-dropbear-data"};
  RuntimeApp app;
  app.data_dir = data.path();
  auto login = [&](const std::string& key) {
    ssh::MfaReceiver no_answers;
    return run_task(app.runtime().io(), ssh::connect_and_authenticate(app, kTab, peer.address(), peer.user(),
                                                                      std::nullopt, key, no_answers));
  };
  auto known = login(read_file(keys.path() / "known"));
  ASSERT_TRUE(known) << known.err().text;
  auto stranger = login(read_file(keys.path() / "stranger"));
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.err().text, "Private key authentication failed");
}

// The scripted server.
class HostileServer : public PeerConnection {
 protected:
  void start_peer(const std::string& mode, std::vector<std::string> extra = {}) {
    fs::create_directories(root_.path());
    peer_.emplace(mode, root_.path(), std::move(extra));
    ASSERT_TRUE(peer_->started()) << "asyncssh peer did not start";
    connect(peer_->address(), AsyncsshPeer::kUser, AsyncsshPeer::kPassword);
  }
  // Starts a peer of its own after the one before.
  void restart_peer(const std::string& mode, std::vector<std::string> extra = {}) {
    handle_.reset();
    state_.sessions->close(kTab);
    peer_.reset();
    start_peer(mode, std::move(extra));
  }
  Answer download(const std::string& remote_path, const fs::path& folder) {
    return run(remote_files::ssh_download_file_command(app_, state_, kTab, remote_path, folder.string(),
                                                       std::nullopt, SshTransferMode::Sftp));
  }

  TempDir root_{"velnorix-hostile-root"};
  TempDir local_{"velnorix-hostile-local"};
  std::optional<AsyncsshPeer> peer_;
};

// Names no sound server lists: each is either refused with a clear text or
// saved as one file inside the chosen folder, and nothing lands elsewhere.
TEST_F(HostileServer, ListedNamesNeverWriteOutsideTheChosenFolder) {
  ASSERT_NO_FATAL_FAILURE(start_peer("hostile-names"));
  auto listing = ok_json(list("/"));
  ASSERT_TRUE(listing.find("entries"));
  std::vector<std::pair<std::string, std::string>> entries;  // name, path
  for (const auto& e : listing.find("entries")->as_array())
    entries.emplace_back(e.find("name")->as_string(), e.find("path")->as_string());
  std::set<std::string> names;
  for (const auto& [name, path] : entries) names.insert(name);
  EXPECT_FALSE(names.count(".")) << "\".\" is left out";
  EXPECT_FALSE(names.count("..")) << "\"..\" is left out";
  EXPECT_TRUE(names.count("a/b"));
  EXPECT_TRUE(names.count(std::string("report.pdf\0.exe", 15)));

  const fs::path folder = local_.path() / "chosen";
  for (const auto& [name, path] : entries) {
    auto answer = download(path, folder);
    if (path.find('\0') != std::string::npos) {
      ASSERT_FALSE(answer.ok()) << name;
      EXPECT_EQ(answer.err().text, "Invalid remote path: " + path);
      continue;
    }
    if (!answer.ok()) {
      // A name the local file system cannot hold is refused in words.
      EXPECT_EQ(answer.err().text.rfind("Failed to create local file: ", 0), 0u) << answer.err().text;
      continue;
    }
    auto saved = json::parse(answer->text);
    ASSERT_TRUE(saved.ok());
    const fs::path local(saved->as_string());
    EXPECT_EQ(local.parent_path(), folder) << name;
    EXPECT_TRUE(fs::is_regular_file(local)) << name;
  }
  // The local side holds the chosen folder and nothing else.
  std::vector<fs::path> beside;
  for (const auto& e : fs::directory_iterator(local_.path())) beside.push_back(e.path());
  EXPECT_EQ(beside, std::vector<fs::path>{folder});
  for (const auto& e : fs::recursive_directory_iterator(folder)) EXPECT_TRUE(e.is_regular_file()) << e.path();
  EXPECT_TRUE(fs::is_regular_file(folder / "report.pdf"));
  EXPECT_TRUE(fs::is_regular_file(folder / "b"));
  EXPECT_TRUE(fs::is_regular_file(folder / "x"));
}

// The same download asked again picks the next free name every time; a NUL
// in any path or name is refused before anything happens.
TEST_F(HostileServer, NulInPathsAndNamesIsRefusedAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start_peer("hostile-names"));
  const fs::path folder = local_.path() / "chosen";
  ASSERT_TRUE(download("/report.pdf", folder).ok());
  const std::string nul_path("/report.pdf\0.exe", 16);
  auto refused = download(nul_path, folder);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.err().text, "Invalid remote path: " + nul_path);
  const std::string nul_folder = (folder / std::string("sub\0dir", 7)).string();
  auto bad_folder = run(remote_files::ssh_download_file_command(app_, state_, kTab, "/report.pdf", nul_folder,
                                                                std::nullopt, SshTransferMode::Sftp));
  ASSERT_FALSE(bad_folder.ok());
  EXPECT_EQ(bad_folder.err().text, "Failed to create download directory: the folder name contains a NUL character");
  auto bad_name = run(remote_files::ssh_upload_file_command(app_, state_, kTab, "/", std::string("a\0b", 3), {'x'},
                                                            SshTransferMode::Sftp));
  ASSERT_FALSE(bad_name.ok());
  EXPECT_EQ(bad_name.err().text, "Invalid file name");
  auto bad_list = list(std::string("/\0etc", 5));
  ASSERT_FALSE(bad_list.ok());
  EXPECT_EQ(bad_list.err().text, "Invalid remote path: " + std::string("/\0etc", 5));
  auto bad_dir = run(remote_files::ssh_create_remote_dir_command(app_, state_, kTab, "/", std::string("n\0m", 3)));
  ASSERT_FALSE(bad_dir.ok());
  EXPECT_EQ(bad_dir.err().text, "Invalid file name");
  auto bad_remove = run(remote_files::ssh_remove_remote_entry_command(app_, state_, kTab, nul_path, false));
  ASSERT_FALSE(bad_remove.ok());
  EXPECT_EQ(bad_remove.err().text, "Invalid remote path: " + nul_path);
  // Only the first download wrote anything.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<fs::path>{"report.pdf"});
}

TEST_F(HostileServer, EndlessListingFailsWithinItsBound) {
  ASSERT_NO_FATAL_FAILURE(start_peer("endless-dir"));
  auto listed = list("/");
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.err().text.rfind("Failed to read remote directory: the directory holds more entries than one "
                                    "listing may (over 64 MiB",
                                    0),
            0u)
      << listed.err().text;
  EXPECT_TRUE(handle_->is_connected());
}

TEST_F(HostileServer, MisbehavingRepliesFailTheirCommand) {
  struct Case {
    const char* mode;
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {"huge-read", "Failed to download file over SFTP: Bad SFTP message from the server: "},
      {"stall-read", "Failed to download file over SFTP: no reply from the SFTP server within 10 seconds"},
      {"length-4g", "Failed to open remote file: Bad SFTP message from the server: length 4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    write_file(root_.path() / "big.bin", std::string(4 << 20, 'z'));
    ASSERT_NO_FATAL_FAILURE(restart_peer(c.mode));
    const fs::path folder = local_.path() / c.mode;
    auto answer = download("/big.bin", folder);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.err().text.rfind(c.expected_prefix, 0), 0u) << answer.err().text;
    // A failed download leaves no partial file.
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(handle_->is_connected());
  }
}

// A server that closes a channel on which nothing runs yet (dropbear 2022.83
// does when another channel of the connection ends at that moment) costs a
// fresh channel, given its PTY again where it had one; a server that keeps
// doing it fails the command in words, and the connection stays.
TEST_F(HostileServer, ChannelsLostBeforeTheirStartAreReplaced) {
  write_file(root_.path() / "seen.txt", "x");
  ASSERT_NO_FATAL_FAILURE(start_peer("plain", {"--lose-channels", "3", "--lose-at", "open"}));
  for (int round = 0; round < 2; ++round) {  // three lost, then none
    auto names = listed_names("/");
    EXPECT_NE(std::find(names.begin(), names.end(), "seen.txt"), names.end()) << "round " << round;
  }
  EXPECT_TRUE(handle_->is_connected());

  ASSERT_NO_FATAL_FAILURE(restart_peer("plain", {"--lose-channels", "2", "--lose-at", "pty"}));
  auto shell = run(handle_->open_channel());
  ASSERT_TRUE(shell) << shell.err().text;
  ASSERT_TRUE(run((*shell)->request_pty("xterm-256color", 80, 24)));
  auto started = run((*shell)->request_shell());
  ASSERT_TRUE(started) << started.err().text;
  EXPECT_TRUE(shell_answers(*shell, "term?\n", "term:xterm-256color"));

  // Every channel lost: the command fails in bounded time.
  ASSERT_NO_FATAL_FAILURE(restart_peer("plain", {"--lose-channels", "1000", "--lose-at", "open"}));
  auto listing = list("/");
  ASSERT_FALSE(listing.ok());
  // Lost at its opening or at its start, depending on whether the server's
  // close came with the confirmation.
  const std::string& text = listing.err().text;
  EXPECT_TRUE(text == "Failed to open SSH channel: the server closed the channel" ||
              text == "Failed to initialize SFTP session: the SFTP server closed the connection")
      << text;
  EXPECT_TRUE(handle_->is_connected());
}

// A host without the scp program: the shell's complaint, which comes on the
// channel's standard error only, is part of the answer in both directions.
TEST_F(HostileServer, MissingScpProgramIsToldInTheServersWords) {
  ASSERT_NO_FATAL_FAILURE(start_peer("no-scp"));
  auto down = run(remote_files::ssh_download_file_command(app_, state_, kTab, "/x.txt", local_.path().string(),
                                                          std::nullopt, SshTransferMode::Scp));
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.err().text, "SCP connection closed unexpectedly (the server said: sh: 1: scp: not found)");
  EXPECT_TRUE(fs::is_empty(local_.path())) << "no file is left for a failed download";
  auto up = run(remote_files::ssh_upload_file_command(app_, state_, kTab, "/", "a.txt", {'h', 'i'},
                                                      SshTransferMode::Scp));
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.err().text,
            "SCP acknowledgement failed: the stream ended early (the server said: sh: 1: scp: not found)");
  EXPECT_TRUE(handle_->is_connected());
}

// Whether `text` is well-formed UTF-8 (what a JSON peer such as the page
// requires of every text).
bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Names that are not UTF-8: the listing's JSON stays valid text, and the
// entry it shows is reached by the commands that use it, in a folder of
// such a name too.
TEST_F(HostileServer, NamesThatAreNotUtf8CanBeListedDownloadedAndRemoved) {
  const std::string bad_dir = "dir\xfe";
  const std::string bad_file = "bad\xff\xfename";
  fs::create_directories(root_.path() / bad_dir);
  write_file(root_.path() / bad_dir / bad_file, "odd bytes");
  ASSERT_NO_FATAL_FAILURE(start_peer("plain"));

  auto root = list("/");
  ASSERT_TRUE(root.ok()) << root.err().text;
  EXPECT_TRUE(is_utf8(root->text));
  EXPECT_NE(root->text.find(R"("name":"dir\udcfe")"), std::string::npos) << root->text;
  // What the page sends back is the path it was given.
  auto listing = ok_json(root);
  ASSERT_TRUE(listing.find("entries"));
  std::string dir_path;
  for (const auto& e : listing.find("entries")->as_array())
    if (e.find("name")->as_string() == bad_dir) dir_path = e.find("path")->as_string();
  ASSERT_EQ(dir_path, "/" + bad_dir);

  auto inside = list(dir_path);
  ASSERT_TRUE(inside.ok()) << inside.err().text;
  EXPECT_TRUE(is_utf8(inside->text));
  auto entries = ok_json(inside);
  ASSERT_TRUE(entries.find("entries"));
  ASSERT_EQ(entries.find("entries")->as_array().size(), 1u);
  const auto& entry = entries.find("entries")->as_array()[0];
  EXPECT_EQ(entry.find("name")->as_string(), bad_file);
  const std::string file_path = entry.find("path")->as_string();
  EXPECT_EQ(file_path, "/" + bad_dir + "/" + bad_file);

  auto saved = download(file_path, local_.path());
  ASSERT_TRUE(saved.ok()) << saved.err().text;
  EXPECT_EQ(read_file(local_.path() / bad_file), "odd bytes");
  for (const auto& e : app_.emitted()) EXPECT_TRUE(is_utf8(e.payload)) << e.payload;

  auto removed = run(remote_files::ssh_remove_remote_entry_command(app_, state_, kTab, file_path, false));
  ASSERT_TRUE(removed.ok()) << removed.err().text;
  EXPECT_FALSE(fs::exists(root_.path() / bad_dir / bad_file));
}

}  // namespace
}  // namespace velnorix::testing
