// The remote-file commands over a live connection to a private sshd: the
// handle is registered under a tab id as the SSH session does, then the
// command bodies run against it, with sftp-server and scp on the far side.
#include <gtest/gtest.h>

#include <random>

#include "remote_files/commands.h"
#include "ssh_tab_fixture.h"
#include "sshd_peer.h"

namespace velnorix::testing {
namespace {

using remote_files::SshTransferMode;
using Kind = ssh::ChannelMessage::Kind;
namespace fs = std::filesystem;

// The server shares this machine's file system, so the tests prepare and check remote files
// directly through remote_ while the commands reach them over SSH.
class SshRemoteFiles : public SshTabTest<FakeApp> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.started()) << "sshd peer did not start";
    // A fatal failure inside connect only leaves connect. The wrapper stops the setup too, which
    // would otherwise go on with an empty handle.
    ASSERT_NO_FATAL_FAILURE(connect(peer_.address(), peer_.user(), peer_.password()));
    // A folder of the test user's own, made over the connection itself.
    auto made = exec_output("mktemp -d /tmp/velnorix-remote.XXXXXX");
    ASSERT_FALSE(made.empty());
    // mktemp ends its output with a newline, which must not become part of the path.
    remote_ = made.substr(0, made.find('\n'));
    // Only the path is set and no folder is made, so the download itself has to create it.
    downloads_ = data_.path() / "downloads";
  }
  void TearDown() override {
    // TearDown runs even when the setup stopped early, and remote_ is still empty then.
    if (!remote_.empty()) fs::remove_all(remote_);
  }

  // Runs one command on a channel of its own and returns its standard output. Error output and the
  // end-of-data mark are passed over, and the first message of another kind ends the wait. A
  // channel or request that fails gives an empty text, which SetUp treats as a failure.
  std::string exec_output(std::string command) {
    // The handle and the command are passed as parameters because a coroutine keeps its parameters
    // in its own frame, while captures would stay in the lambda object.
    return run([](ssh::SshClientHandle h, std::string c) -> asio::awaitable<std::string> {
      auto channel = co_await h->open_channel();
      if (!channel) co_return "";
      if (!co_await (*channel)->request_exec(c)) co_return "";
      std::string out;
      for (;;) {
        auto m = co_await (*channel)->next_message();
        if (m.kind == Kind::Data) out += m.data;
        else if (m.kind != Kind::ExtendedData && m.kind != Kind::Eof) co_return out;
      }
    }(handle_, std::move(command)));
  }

  // The names a listing of `path` answers, in its order.
  std::vector<std::string> listed_names(const std::string& path) {
    auto listing = ok_json(run(remote_files::ssh_list_remote_dir_command(app_, state_, kTab, path)));
    std::vector<std::string> names;
    if (!listing.find("entries")) return names;
    for (const auto& entry : listing.find("entries")->as_array()) names.push_back(entry.find("name")->as_string());
    return names;
  }

  // (status, transferredBytes) of the progress events from `first` on.
  std::vector<std::pair<std::string, std::uint64_t>> progress_steps(std::size_t first) {
    std::vector<std::pair<std::string, std::uint64_t>> steps;
    auto emitted = app_.emitted();
    for (std::size_t i = first; i < emitted.size(); ++i) {
      if (emitted[i].name != "ssh-transfer-progress") continue;
      auto v = json::parse(emitted[i].payload);
      EXPECT_TRUE(v.ok());
      steps.emplace_back(v->find("status")->as_string(), v->find("transferredBytes")->as_uint());
    }
    return steps;
  }

  SshdPeer peer_;
  std::string remote_;
  fs::path downloads_;
};

TEST_F(SshRemoteFiles, ListsCreatesAndRemovesInAFolder) {
  write_file(fs::path(remote_) / "note.txt", "hello");
  EXPECT_EQ(listed_names(remote_), (std::vector<std::string>{"note.txt"}));

  // The blanks around the name are trimmed before the folder is made, and the answer is the full
  // path of the new folder.
  auto created = ok_json(run(remote_files::ssh_create_remote_dir_command(app_, state_, kTab, remote_, " sub ")));
  EXPECT_EQ(created.as_string(), remote_ + "/sub");
  EXPECT_TRUE(fs::is_directory(fs::path(remote_) / "sub"));
  // By name alone "note.txt" would come first; the folder leads because folders sort before files.
  EXPECT_EQ(listed_names(remote_), (std::vector<std::string>{"sub", "note.txt"}));

  // The last argument tells whether the entry is a folder: true for "sub", false for the file.
  EXPECT_TRUE(run(remote_files::ssh_remove_remote_entry_command(app_, state_, kTab, remote_ + "/sub", true)).ok());
  EXPECT_TRUE(run(remote_files::ssh_remove_remote_entry_command(app_, state_, kTab, remote_ + "/note.txt", false)).ok());
  EXPECT_TRUE(listed_names(remote_).empty());
  // The login folder, as the panel opens first.
  auto home = ok_json(run(remote_files::ssh_list_remote_dir_command(app_, state_, kTab, std::nullopt)));
  EXPECT_TRUE(home.find("entries"));
}

TEST_F(SshRemoteFiles, AnIdWithoutAConnectionIsNotReady) {
  const std::string not_ready = "SSH session is not ready yet";
  // No connection was registered under "tab-2". The error must be a plain refusal, the same for a
  // listing and an upload.
  auto listed = run(remote_files::ssh_list_remote_dir_command(app_, state_, "tab-2", std::nullopt));
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.err().text, not_ready);
  auto uploaded = run(remote_files::ssh_upload_file_command(app_, state_, "tab-2", remote_, "x", {'x'},
                                                            SshTransferMode::Scp));
  ASSERT_FALSE(uploaded.ok());
  EXPECT_EQ(uploaded.err().text, not_ready);
  // Once the session's entry is gone, its own id is not ready either.
  state_.sessions->close(kTab);
  auto after = run(remote_files::ssh_list_remote_dir_command(app_, state_, kTab, remote_));
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.err().text, not_ready);
}

// Adds the transfer mode as a parameter, so each TEST_P below runs once per mode. The TEST_F cases
// of the base class are not repeated.
class SshTransfers : public SshRemoteFiles, public ::testing::WithParamInterface<SshTransferMode> {};

TEST_P(SshTransfers, UploadAndDownloadAreByteExactBesideAnOpenShell) {
  // A shell on the same connection stays open and answering throughout.
  auto shell = run(handle_->open_channel());
  ASSERT_TRUE(shell) << shell.err().text;
  ASSERT_TRUE(run((*shell)->request_pty("xterm-256color", 80, 24)));
  ASSERT_TRUE(run((*shell)->request_shell()));
  // The terminal may echo the typed line, which holds "shell-$((1+1))" and not "shell-2". The
  // marker can therefore only match what the shell worked out itself.
  ASSERT_TRUE(shell_answers(*shell, "echo shell-$((1+1))\n", "shell-2"));

  // The extra 1000 bytes put the end of the file off every progress mark. The fixed seed gives the
  // same content on each run.
  const std::string content = random_bytes(1'048'576 + 1000, 11);
  std::size_t first = app_.emitted().size();
  // The local name is a Windows path, and only its last part, "data.bin", may reach the remote
  // folder.
  auto uploaded = run(remote_files::ssh_upload_file_command(app_, state_, kTab, remote_, "C:\\here\\data.bin",
                                                            {content.begin(), content.end()}, GetParam()));
  ASSERT_TRUE(uploaded.ok()) << uploaded.err().text;
  EXPECT_EQ(read_file(fs::path(remote_) / "data.bin"), content);
  // Progress is due every 262,144 bytes. The mark at 1,048,576 is still reported because the total
  // is 1,049,576; the last 1000 bytes show only in the completed event. Both modes must give these
  // same steps, whatever size their pieces have.
  const std::vector<std::pair<std::string, std::uint64_t>> up = {{"started", 0},
                                                                 {"progress", 262'144},
                                                                 {"progress", 524'288},
                                                                 {"progress", 786'432},
                                                                 {"progress", 1'048'576},
                                                                 {"completed", content.size()}};
  EXPECT_EQ(progress_steps(first), up);
  ASSERT_TRUE(shell_answers(*shell, "echo between-$((2+1))\n", "between-3"));

  // Moves the start past the upload's events, so that only the download's are compared.
  first = app_.emitted().size();
  auto downloaded = run(remote_files::ssh_download_file_command(app_, state_, kTab, remote_ + "/data.bin",
                                                                downloads_.string(), content.size(), GetParam()));
  ASSERT_TRUE(downloaded.ok()) << downloaded.err().text;
  // The answer is the local path as a JSON string, hence the quotes around it.
  EXPECT_EQ(downloaded->text, "\"" + (downloads_ / "data.bin").string() + "\"");
  EXPECT_EQ(read_file(downloads_ / "data.bin"), content);
  const std::vector<std::pair<std::string, std::uint64_t>> down = {{"started", 0},
                                                                   {"progress", 262'144},
                                                                   {"progress", 524'288},
                                                                   {"progress", 786'432},
                                                                   {"progress", 1'048'576},
                                                                   {"completed", content.size()}};
  EXPECT_EQ(progress_steps(first), down);

  ASSERT_TRUE(shell_answers(*shell, "echo after-$((3+1))\n", "after-4"));
}

// The names replace the default numeric suffixes, so a failure shows its mode. GoogleTest requires
// them to be unique and made of plain letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Modes, SshTransfers, ::testing::Values(SshTransferMode::Sftp, SshTransferMode::Scp),
                         [](const auto& info) { return info.param == SshTransferMode::Sftp ? "Sftp" : "Scp"; });

}  // namespace
}  // namespace velnorix::testing
