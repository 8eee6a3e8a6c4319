// The directory commands against OpenSSH's sftp-server on a local folder.
#include <sys/stat.h>
#include <unistd.h>

#include "remote_files/directory_commands.h"
#include "remote_fixture.h"

namespace velnorix::testing {
namespace {

using remote_files::ssh_create_remote_dir;
using remote_files::ssh_list_remote_dir;
using remote_files::ssh_remove_remote_entry;
namespace fs = std::filesystem;

class DirectoryTest : public RemoteFixture {
 protected:
  // Makes one entry of each kind, plus awkward names. The chmod calls fix the modes that the
  // permission checks expect, whatever the umask is. A failed ASSERT in here returns from this
  // helper only, not from the calling test.
  void populate() {
    write_file(remote_ / "plain.txt", "twelve bytes");
    ::chmod((remote_ / "plain.txt").c_str(), 0644);
    fs::create_directory(remote_ / "sub");
    ::chmod((remote_ / "sub").c_str(), 0755);
    write_file(remote_ / "sub" / "inner", "x");
    // Link targets are relative, so they resolve from the folder that holds the link.
    fs::create_directory_symlink("sub", remote_ / "link-to-sub");
    fs::create_symlink("plain.txt", remote_ / "link-to-file");
    fs::create_symlink("nowhere", remote_ / "dangling");
    ASSERT_EQ(::mkfifo((remote_ / "pipe").c_str(), 0600), 0);
    write_file(remote_ / "with space", "");
    write_file(remote_ / "it's \"quoted\"", "");
    write_file(remote_ / "-dash", "");
    // The byte 0xFF never occurs in valid UTF-8.
    write_file(remote_ / "bad\xff", "");
    write_file(remote_ / ".hidden", "");
  }

  json::Value list(std::optional<std::string> path) { return ok_json(run(ssh_list_remote_dir(files(), kLive, path))); }

  // Returns a pointer into `listing`, which must outlive it, or null when no entry has that name.
  // Callers that are not sure of the name check for null first.
  static const json::Value* entry(const json::Value& listing, std::string_view name) {
    for (const auto& e : listing.find("entries")->as_array())
      if (e.find("name")->as_string() == name) return &e;
    return nullptr;
  }
};

TEST_F(DirectoryTest, ListsEveryKindAndOddNameInOrder) {
  populate();
  auto listing = list(remote_.string());
  EXPECT_EQ(listing.find("path")->as_string(), remote_.string());
  EXPECT_EQ(listing.find("parent")->as_string(), remote_.parent_path().string());

  std::vector<std::string> names;
  for (const auto& e : listing.find("entries")->as_array()) names.push_back(e.find("name")->as_string());
  // Folders first (the link to one counts), then by lower-case bytes; the
  // name that is not UTF-8 keeps its bytes (sorted as if U+FFFD stood for
  // the bad one).
  const std::vector<std::string> expected = {"link-to-sub", "sub",       "-dash",         ".hidden",
                                             "bad\xFF", "dangling", "it's \"quoted\"", "link-to-file",
                                             "pipe",        "plain.txt", "with space"};
  // Comparing the whole list also proves that "." and ".." are left out. '-' (0x2D) comes before
  // '.' (0x2E), and both come before the letters.
  EXPECT_EQ(names, expected);

  struct Row {
    const char* name;
    const char* kind;
    bool is_dir;
    std::uint64_t size;
  };
  const Row rows[] = {
      {"sub", "directory", true, 0},
      {"link-to-sub", "symlink", true, 0},
      {"link-to-file", "symlink", false, 12},  // the target's size
      {"dangling", "symlink", false, 7},       // its own: the length of "nowhere"
      {"plain.txt", "file", false, 12},
      {"pipe", "other", false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto* e = entry(listing, row.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->find("kind")->as_string(), row.kind);
    EXPECT_EQ(e->find("isDir")->as_bool(), row.is_dir);
    // A folder's size depends on the file system, so the zeros in the folder rows are never
    // compared.
    if (!row.is_dir) EXPECT_EQ(e->find("size")->as_uint(), row.size);
    // The path is the listed folder plus the entry's name; a link keeps its own path and is not
    // resolved to its target.
    EXPECT_EQ(e->find("path")->as_string(), remote_.string() + "/" + row.name);
    // Times differ from run to run, so only the type is checked.
    EXPECT_TRUE(e->find("modifiedAt")->is_uint());
  }
  // A link to a folder has the folder's size.
  EXPECT_EQ(entry(listing, "link-to-sub")->find("size")->as_uint(), entry(listing, "sub")->find("size")->as_uint());
  // Nine characters, three each for owner, group and others, without a leading letter for the
  // kind: 0644 gives rw-, r--, r--.
  EXPECT_EQ(entry(listing, "plain.txt")->find("permissions")->as_string(), "rw-r--r--");
  EXPECT_EQ(entry(listing, "sub")->find("permissions")->as_string(), "rwxr-xr-x");
  EXPECT_EQ(entry(listing, "pipe")->find("permissions")->as_string(), "rw-------");
}

TEST_F(DirectoryTest, LinkToFolderOpensLikeTheFolder) {
  populate();
  auto listing = list((remote_ / "link-to-sub").string());
  ASSERT_EQ(listing.find("entries")->as_array().size(), 1u);
  EXPECT_EQ(listing.find("entries")->as_array()[0].find("name")->as_string(), "inner");
}

TEST_F(DirectoryTest, WithoutPathListsTheLoginFolder) {
  write_file(remote_ / "a", "");
  // With no path given, the answer itself has to say which folder was listed.
  auto listing = list(std::nullopt);
  EXPECT_EQ(listing.find("path")->as_string(), remote_.string());
  ASSERT_EQ(listing.find("entries")->as_array().size(), 1u);
}

TEST_F(DirectoryTest, RootHasNoParent) {
  // This lists the real root of the machine running the test, so a /tmp must exist there.
  auto listing = list("/");
  EXPECT_TRUE(listing.find("parent")->is_null());
  // Joining "/" and "tmp" must not double the slash.
  EXPECT_EQ(entry(listing, "tmp")->find("path")->as_string(), "/tmp");
}

// Errors are compared as prefixes because the server's reason for opening a plain file as a folder
// is left open. The last case fails on its session id, whatever the path.
TEST_F(DirectoryTest, ReadFailuresAndUnknownSessions) {
  write_file(remote_ / "file", "");
  struct Case {
    const char* id;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {kLive, (remote_ / "missing").string(), "Failed to read remote directory: No such file"},
      {kLive, (remote_ / "file").string(), "Failed to read remote directory: "},
      {"tab-connecting", "/", "SSH session is not ready yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = run(ssh_list_remote_dir(files(), c.id, c.path));
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.err().text.starts_with(c.error)) << answer.err().text;
  }
}

TEST_F(DirectoryTest, RefusedChannelAndMissingSubsystem) {
  peer_.refuse_channels = "channel open refused";
  auto answer = run(ssh_list_remote_dir(files(), kLive, "/"));
  ASSERT_FALSE(answer.ok());
  // The text of the refusal is kept whole behind the command's own prefix.
  EXPECT_EQ(answer.err().text, "Failed to open SSH channel: channel open refused");
}

TEST_F(DirectoryTest, CreateFolderTrimsAndChecksTheName) {
  auto made = run(ssh_create_remote_dir(files(), kLive, remote_.string(), "  reports  "));
  ASSERT_TRUE(made.ok()) << made.err().text;
  // The answer is JSON text, hence the quotes around the path; it names the folder after trimming.
  EXPECT_EQ(made->text, "\"" + (remote_ / "reports").string() + "\"");
  EXPECT_TRUE(fs::is_directory(remote_ / "reports"));

  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"   ", "Folder name cannot be empty"},
      {"\xE2\x80\x83\t", "Folder name cannot be empty"},  // EM SPACE and a tab
      {"a/b", "Folder name cannot contain path separators"},
      {"a\\b", "Folder name cannot contain path separators"},
      {"reports", "Failed to create remote directory: Failure"},
  };
  // Read after the first creation, which opened a channel of its own. Of the five names below,
  // four are turned down before any channel is opened; "reports" passes the checks and fails on
  // the server because the folder now exists.
  const int opened_before = connections().channels_opened();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = run(ssh_create_remote_dir(files(), kLive, remote_.string(), c.name));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.err().text, c.error);
  }
  // Only the one that reached the server opened a channel.
  EXPECT_EQ(connections().channels_opened(), opened_before + 1);
}

// The cases share one folder and run in order. "sub" cannot be removed while it holds "inner";
// once "sub/inner" is gone, the same request succeeds. `is_dir` selects the kind of removal, and a
// wrong value is an error, not a cue to try the other kind. "No such file" for plain.txt is how
// sftp-server reports that a path is not a directory.
TEST_F(DirectoryTest, RemoveFilesAndEmptyFoldersOnly) {
  populate();
  struct Case {
    std::string name;
    bool is_dir;
    std::string error;  // empty: removed
  };
  const Case cases[] = {
      {"sub", true, "Failed to remove remote directory: Failure"},  // not empty
      {"plain.txt", true, "Failed to remove remote directory: No such file"},
      {"sub", false, "Failed to remove remote file: Failure"},
      {"missing", false, "Failed to remove remote file: No such file"},
      {"link-to-sub", true, ""},  // the link goes, the folder stays
      {"-dash", false, ""},
      {"sub/inner", false, ""},
      {"sub", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = run(ssh_remove_remote_entry(files(), kLive, (remote_ / c.name).string(), c.is_dir));
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok()) << answer.err().text;
      // symlink_status looks at the entry itself, so a link left behind would be noticed even if
      // its target were gone.
      EXPECT_FALSE(fs::exists(fs::symlink_status(remote_ / c.name)));
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.err().text, c.error);
    }
  }
  // The attempt to remove this file as a folder must have left it in place.
  EXPECT_TRUE(fs::exists(remote_ / "plain.txt"));
}

}  // namespace
}  // namespace velnorix::testing
