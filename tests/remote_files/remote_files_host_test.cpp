// The remote-file commands through velnorix-headless: routed, their
// arguments checked, and answered "not ready" while no SSH tab is connected.
#include <gtest/gtest.h>

#include "headless_client.h"
#include "temp_dir.h"

namespace velnorix::testing {
namespace {

TEST(RemoteFileCommands, AnswerNotReadyWithoutAConnection) {
  // A download makes its folder before it looks for the connection.
  TempDir home;
  HeadlessClient host({"HOME=" + home.path().string()});
  const std::pair<const char*, const char*> calls[] = {
      {"ssh_list_remote_dir", R"({"id":"tab-1"})"},
      {"ssh_list_remote_dir", R"({"id":"tab-1","path":null})"},
      {"ssh_remove_remote_entry", R"({"id":"tab-1","path":"/x","isDir":false})"},
      {"ssh_download_file", R"({"id":"tab-1","remotePath":"/etc/hostname","mode":"scp"})"},
      {"ssh_upload_file", R"({"id":"tab-1","remoteDir":"/tmp","fileName":"a","data":[0,255],"mode":"sftp"})"},
      {"ssh_create_remote_dir", R"({"id":"tab-1","parentPath":"/tmp","name":"new"})"},
  };
  for (const auto& [cmd, args] : calls) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(host.call(cmd, args).error(), "SSH session is not ready yet");
  }
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / "Velnorix" / "downloads"));
  // Checks that come before the connection is looked up.
  EXPECT_EQ(host.call("ssh_create_remote_dir", R"({"id":"tab-1","parentPath":"/","name":"  "})").error(),
            "Folder name cannot be empty");
  EXPECT_EQ(host.call("ssh_upload_file", R"({"id":"t","remoteDir":"/","fileName":"..","data":[],"mode":"scp"})").error(),
            "Invalid file name");
  EXPECT_EQ(host.call("ssh_download_file", R"({"id":"t","remotePath":"/","mode":"sftp"})").error(),
            "Invalid remote path: /");
  // Argument errors come from the dispatcher before the body runs.
  EXPECT_NE(host.call("ssh_upload_file", R"({"id":"t","remoteDir":"/","fileName":"a","data":[256],"mode":"scp"})")
                .error(),
            "");
  EXPECT_NE(host.call("ssh_download_file", R"({"id":"t","remotePath":"/a","mode":"ftp"})").error(), "");
}

}  // namespace
}  // namespace velnorix::testing
