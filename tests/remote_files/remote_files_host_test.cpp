// The remote-file commands through velnorix-headless: routed, their
// arguments checked, and answered "not ready" while no SSH tab is connected.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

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

// The peak resident size of a process, in bytes.
long long peak_resident_bytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return -1;
}

// An upload's content as an array of byte numbers (the form of every caller
// but the page) is read into one buffer, not into a value per byte: the
// host's peak grows by the request line and a few times the content (a
// value per byte took some ninety times the content).
TEST(RemoteFileCommands, UploadContentAsByteNumbersTakesAFewTimesItsSize) {
  constexpr std::size_t kSize = 10 << 20;
  std::mt19937 gen(11);
  std::string args = R"({"id":"tab-1","remoteDir":"/tmp","fileName":"big.bin","mode":"sftp","data":[)";
  args.reserve(args.size() + kSize * 4);
  for (std::size_t i = 0; i < kSize; ++i) {
    if (i) args += ',';
    args += std::to_string(gen() & 0xFF);
  }
  args += "]}";
  HeadlessClient host;
  // A first call, so what every call needs is counted before the peak is.
  EXPECT_EQ(host.call("ssh_upload_file", R"({"id":"tab-1","remoteDir":"/","fileName":"a","data":[1],"mode":"scp"})")
                .error(),
            "SSH session is not ready yet");
  const long long before = peak_resident_bytes(host.pid());
  ASSERT_GT(before, 0);
  EXPECT_EQ(host.call("ssh_upload_file", args, std::chrono::seconds(120)).error(), "SSH session is not ready yet");
  const long long rise = peak_resident_bytes(host.pid()) - before;
  EXPECT_LE(rise, static_cast<long long>(args.size() + 4 * kSize))
      << "peak rose by " << rise / (1 << 20) << " MiB for a " << (kSize >> 20) << " MiB upload sent as "
      << args.size() / (1 << 20) << " MiB of text";
}

}  // namespace
}  // namespace velnorix::testing
