// Transfers over SFTP (sftp-server) and SCP (scp -f / scp -t) on local
// pipes: content, events, local names and failures.
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <map>
#include <random>
#include <set>

#include "base/run_on.h"
#include "remote_files/channels.h"
#include "remote_files/directory_commands.h"
#include "remote_files/transfer_commands.h"
#include "remote_fixture.h"

namespace velnorix::testing {
namespace {

using remote_files::SshTransferMode;
using remote_files::ssh_download_file;
using remote_files::ssh_upload_file;
namespace fs = std::filesystem;

// The generator is seeded with a fixed number, so the same size and seed give the same bytes on
// every run and a mismatch can be reproduced. Each 32-bit output is cut to its low byte, which
// brings in NULs, line ends and bytes above 0x7f, the ones a text conversion would damage.
std::string random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Copies byte for byte by the string's length, so NULs inside the content reach the upload.
std::vector<std::uint8_t> as_data(const std::string& s) { return {s.begin(), s.end()}; }

// One emitted progress event, decoded. `total` is empty when the JSON holds null, which keeps
// "size unknown" apart from a size of 0; the whole payload stays available for the fields that
// only some tests check.
struct Event {
  std::string status;
  std::uint64_t transferred;
  std::optional<std::uint64_t> total;
  json::Value payload;
};

// Serves both as the expected "mode" field of an event and as the suffix of the test names.
// GoogleTest allows only letters, digits and underscores there, so keep these strings plain.
const char* mode_name(SshTransferMode m) { return m == SshTransferMode::Sftp ? "sftp" : "scp"; }

// Every TEST_P on this fixture runs once per transfer mode. Where the two protocols differ, the
// test branches on GetParam(); the other expectations must hold for both.
class TransferTest : public RemoteFixture, public ::testing::WithParamInterface<SshTransferMode> {
 protected:
  // Only the path is set here; the folder is not created. Downloads have to make it themselves,
  // and a test that wants files waiting there creates it first.
  TransferTest() { downloads_ = tmp_.path() / "downloads"; }

  // Decodes what the app has emitted so far, in order, without clearing it. After several
  // transfers in one test the list therefore holds the events of all of them.
  std::vector<Event> events() {
    std::vector<Event> out;
    for (const auto& e : app_.emitted()) {
      EXPECT_EQ(e.name, "ssh-transfer-progress");
      auto v = json::parse(e.payload);
      EXPECT_TRUE(v.ok());
      const auto* total = v->find("totalBytes");
      out.push_back({v->find("status")->as_string(), v->find("transferredBytes")->as_uint(),
                     total->is_null() ? std::nullopt : std::optional<std::uint64_t>(total->as_uint()), *v});
    }
    return out;
  }

  // The default mode is evaluated at each call, and GetParam() has a value only inside a TEST_P.
  // Tests written with TEST_F on a derived fixture must pass the mode themselves.
  Answer download(const std::string& remote_path, std::optional<std::uint64_t> expected,
                  SshTransferMode mode = GetParam()) {
    return run(ssh_download_file(files(), kLive, remote_path, downloads_.string(), expected, mode));
  }
  // The folder and the file name go in separately because the name is checked and reduced on its
  // own. The mode default has the same limit as in download().
  Answer upload(const std::string& dir, const std::string& name, const std::string& content,
                SshTransferMode mode = GetParam()) {
    return run(ssh_upload_file(files(), kLive, dir, name, as_data(content), mode));
  }

  fs::path downloads_;
};

// The size is exactly four steps of 262,144 bytes. Three of them show as "progress", while the
// fourth reaches the known total and is reported as "completed" alone, so no byte count appears
// twice.
TEST_P(TransferTest, DownloadIsByteExactWithProgressInOrder) {
  const std::string content = random_bytes(1'048'576);
  write_file(remote_ / "big.bin", content);
  auto answer = download((remote_ / "big.bin").string(), 1'048'576);
  ASSERT_TRUE(answer.ok()) << answer.err().text;
  const auto local = downloads_ / "big.bin";
  // The answer is JSON text, here a quoted string. Adding quotes by hand is enough because this
  // path holds nothing that JSON would escape.
  EXPECT_EQ(answer->text, "\"" + local.string() + "\"");
  EXPECT_EQ(read_file(local), content);

  auto ev = events();
  std::vector<std::pair<std::string, std::uint64_t>> steps;
  for (const auto& e : ev) steps.emplace_back(e.status, e.transferred);
  const std::vector<std::pair<std::string, std::uint64_t>> want = {
      {"started", 0}, {"progress", 262'144}, {"progress", 524'288}, {"progress", 786'432}, {"completed", 1'048'576}};
  EXPECT_EQ(steps, want);
  for (const auto& e : ev) {
    EXPECT_EQ(e.total, 1'048'576u);
    EXPECT_EQ(e.payload.find("mode")->as_string(), mode_name(GetParam()));
    EXPECT_EQ(e.payload.find("direction")->as_string(), "download");
    EXPECT_EQ(e.payload.find("fileName")->as_string(), "big.bin");
    EXPECT_EQ(e.payload.find("localPath")->as_string(), local.string());
  }
}

// More than the first round of read requests covers, so requests are sent
// again and again while replies are taken.
TEST_P(TransferTest, DownloadFarLargerThanTheRequestsInFlightIsByteExact) {
  // 24 MiB, or 25,165,824 bytes.
  const std::size_t size = 24u << 20;
  const std::string content = random_bytes(size, 5);
  write_file(remote_ / "large.bin", content);
  auto answer = download((remote_ / "large.bin").string(), size);
  ASSERT_TRUE(answer.ok()) << answer.err().text;
  // Compared inside EXPECT_TRUE so that a mismatch does not print two 24 MiB strings, as EXPECT_EQ
  // would try to do.
  EXPECT_TRUE(read_file(downloads_ / "large.bin") == content);
  auto ev = events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev.back().status, "completed");
  EXPECT_EQ(ev.back().transferred, size);
  // Strictly greater, so a repeated count fails as well. That includes a "progress" event at the
  // full size just before "completed", which must not occur when the size is known.
  for (std::size_t i = 1; i < ev.size(); ++i) EXPECT_GT(ev[i].transferred, ev[i - 1].transferred);
}

TEST_P(TransferTest, UnknownSizeReportsWhatEachProtocolKnows) {
  write_file(remote_ / "big.bin", random_bytes(1'048'576));
  // An expected size of 0 is treated as unknown, not as an empty file: the "started" event carries
  // a null total and the full content still arrives.
  auto answer = download((remote_ / "big.bin").string(), 0);
  ASSERT_TRUE(answer.ok()) << answer.err().text;
  auto ev = events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_FALSE(ev.front().total.has_value());
  EXPECT_EQ(ev.back().status, "completed");
  // Once everything has arrived the size is known in either mode, so the last event carries a
  // total even though the first one had none.
  EXPECT_EQ(ev.back().total, 1'048'576u);
  std::vector<std::uint64_t> progress;
  for (const auto& e : ev) {
    if (e.status != "progress") continue;
    progress.push_back(e.transferred);
    // SFTP knows no size; SCP takes the header's.
    if (GetParam() == SshTransferMode::Sftp) EXPECT_FALSE(e.total.has_value());
    else EXPECT_EQ(e.total, 1'048'576u);
  }
  // Without a total, SFTP cannot tell that the step at 1,048,576 is the last one, so it reports it
  // as progress and then again as completed. SCP has learned the total by then and leaves the
  // final step to the "completed" event.
  if (GetParam() == SshTransferMode::Sftp)
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{262'144, 524'288, 786'432, 1'048'576}));
  else
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{262'144, 524'288, 786'432}));
}

// With no data to write, the local file must still be created. No progress step is reached either,
// so the events are just "started" and "completed", both at 0 bytes.
TEST_P(TransferTest, EmptyFile) {
  write_file(remote_ / "empty", "");
  auto answer = download((remote_ / "empty").string(), std::nullopt);
  ASSERT_TRUE(answer.ok()) << answer.err().text;
  EXPECT_TRUE(fs::exists(downloads_ / "empty"));
  EXPECT_EQ(fs::file_size(downloads_ / "empty"), 0u);
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].status, "completed");
  EXPECT_EQ(ev[1].transferred, 0u);
}

// Three kinds of obstacle take the first three candidate names: a regular file, a link that points
// nowhere and a folder. The download must step over each of them and land on number 3.
TEST_P(TransferTest, DownloadNeverReplacesWhatIsThere) {
  write_file(remote_ / "report.txt", "new");
  fs::create_directories(downloads_);
  write_file(downloads_ / "report.txt", "mine");
  // An existence check that follows links reports this name as free, and a plain create would then
  // write through the link and make "victim". Only a create that refuses any existing entry, links
  // included, passes the check at the end of this test.
  fs::create_symlink(tmp_.path() / "victim", downloads_ / "report (1).txt");  // dangling
  fs::create_directory(downloads_ / "report (2).txt");

  auto answer = download((remote_ / "report.txt").string(), std::nullopt);
  ASSERT_TRUE(answer.ok()) << answer.err().text;
  EXPECT_EQ(answer->text, "\"" + (downloads_ / "report (3).txt").string() + "\"");
  EXPECT_EQ(read_file(downloads_ / "report (3).txt"), "new");
  EXPECT_EQ(read_file(downloads_ / "report.txt"), "mine");
  EXPECT_FALSE(fs::exists(tmp_.path() / "victim"));
}

// Downloads of one file started together each get a name of their own: the
// exclusive create that loses a race moves on to the next number.
TEST_P(TransferTest, DownloadsOfOneNameStartedTogetherAllLand) {
  // More than one progress step of 262,144 bytes.
  const std::string content = random_bytes(300'000, 5);
  write_file(remote_ / "same.txt", content);
  constexpr int kDownloads = 6;
  std::vector<std::future<std::optional<Answer>>> started;
  // All six are spawned before the first get() below waits, so they compete for the same names
  // instead of running one after another.
  for (int i = 0; i < kDownloads; ++i)
    started.push_back(asio::co_spawn(app_.runtime().io(),
                                     as_optional(ssh_download_file(files(), kLive, (remote_ / "same.txt").string(),
                                                                   downloads_.string(), std::nullopt, GetParam())),
                                     asio::use_future));
  // A set, so two downloads that answered the same path would leave fewer than six entries and
  // fail the comparison with `want`.
  std::set<std::string> saved;
  for (auto& f : started) {
    auto answer = std::move(*f.get());
    ASSERT_TRUE(answer.ok()) << answer.err().text;
    auto path = json::parse(answer->text);
    ASSERT_TRUE(path.ok());
    saved.insert(path->as_string());
    EXPECT_EQ(read_file(path->as_string()), content) << path->as_string();
  }
  // Six downloads take the plain name and the numbers 1 to 5. Which download gets which name is
  // left open; together they must leave no gap.
  std::set<std::string> want{(downloads_ / "same.txt").string()};
  for (int n = 1; n < kDownloads; ++n) want.insert((downloads_ / ("same (" + std::to_string(n) + ").txt")).string());
  EXPECT_EQ(saved, want);
  // Every event of a download names the file it wrote.
  std::map<std::string, std::set<std::string>> statuses;  // local path -> statuses seen
  // Grouping by local path shows whether a download that lost a race still announced the name it
  // tried first. In that case "started" and "completed" would fall under different paths.
  for (const auto& e : events()) statuses[e.payload.find("localPath")->as_string()].insert(e.status);
  EXPECT_EQ(statuses.size(), static_cast<std::size_t>(kDownloads));
  for (const auto& [path, seen] : statuses) EXPECT_TRUE(seen.count("started") && seen.count("completed")) << path;
}

// A name as long as the file system allows, downloaded again: the numbered
// name shortens the stem (not inside a character) and keeps the extension.
TEST_P(TransferTest, NumberedNameOfALongestNameFitsTheFileSystem) {
  // 125 two-byte characters and one "x" make 251 bytes, and ".txt" brings the name to 255, the
  // usual limit for one name on Linux file systems.
  std::string stem;
  for (int i = 0; i < 125; ++i) stem += "\xC3\xA9";
  stem += "x";
  const std::string name = stem + ".txt";
  ASSERT_EQ(name.size(), 255u);
  write_file(remote_ / name, "long");
  // The first download takes the full name, which forces the second one to add a number.
  ASSERT_TRUE(download((remote_ / name).string(), std::nullopt).ok());
  auto again = download((remote_ / name).string(), std::nullopt);
  ASSERT_TRUE(again.ok()) << again.err().text;
  // " (1)" and ".txt" need 8 bytes, which leaves 247 for the stem. Byte 247 is the first half of a
  // two-byte character, so the cut moves back to 246, or 123 whole characters, and the result is
  // 254 bytes long.
  const std::string want = stem.substr(0, 246) + " (1).txt";
  EXPECT_EQ(again->text, "\"" + (downloads_ / want).string() + "\"");
  EXPECT_EQ(read_file(downloads_ / want), "long");
}

// The local name comes from the last part of the remote path, so that part decides whether a file
// can land outside the chosen folder.
TEST_P(TransferTest, RemoteNamesStayInsideTheChosenFolder) {
  fs::create_directory(remote_ / "d");
  // On Linux a backslash is an ordinary character, so this is one file with an odd name. The
  // download splits at backslashes as well as slashes and keeps only "evil".
  write_file(remote_ / "d" / "..\\..\\evil", "x");
  auto answer = download((remote_ / "d" / "..\\..\\evil").string(), std::nullopt);
  ASSERT_TRUE(answer.ok()) << answer.err().text;
  EXPECT_EQ(answer->text, "\"" + (downloads_ / "evil").string() + "\"");

  // A name cut at its NUL would be "report.pdf", which is taken here: every
  // numbered candidate was cut the same way, and the search never ended.
  write_file(downloads_ / "report.pdf", "mine");
  // The length of 15 is given because the literal would otherwise end at its NUL: 10 bytes for
  // "report.pdf", one NUL and 4 for ".exe".
  const std::string nul_name = (remote_ / std::string("report.pdf\0.exe", 15)).string();
  // An empty path, a bare "/" and a path ending in ".." leave no usable file name. Each is refused
  // before a "started" event is sent, and the error repeats the path in full, with the NUL if it
  // has one.
  for (const std::string& bad : std::vector<std::string>{"", "/", (remote_ / "d" / "..").string(), nul_name}) {
    SCOPED_TRACE(bad);
    auto refused = download(bad, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.err().text, "Invalid remote path: " + bad);
  }
  // The remote name is a good one here, so the refusal can only come from the local folder, whose
  // name has a NUL as its second byte.
  auto nul_folder = run(ssh_download_file(files(), kLive, (remote_ / "d" / "..\\..\\evil").string(),
                                          (downloads_ / std::string("a\0b", 3)).string(), std::nullopt, GetParam()));
  ASSERT_FALSE(nul_folder.ok());
  EXPECT_EQ(nul_folder.err().text, "Failed to create download directory: the folder name contains a NUL character");
  EXPECT_EQ(events().size(), 2u);  // only the good download's
}

// A failed open must leave no local file, not even an empty one.
TEST_P(TransferTest, MissingRemoteFileCreatesNothing) {
  auto answer = download((remote_ / "missing").string(), std::nullopt);
  ASSERT_FALSE(answer.ok());
  // In SFTP mode the text is built from the server's status reply. In SCP mode it is the remote
  // scp's own message, path included, behind a fixed prefix.
  if (GetParam() == SshTransferMode::Sftp)
    EXPECT_EQ(answer.err().text, "Failed to open remote file: No such file");
  else
    EXPECT_EQ(answer.err().text, "SCP error: scp: " + (remote_ / "missing").string() + ": No such file or directory");
  // The folder is left behind by design of the order of steps: it is made even though the remote
  // file turns out to be missing.
  EXPECT_TRUE(fs::is_directory(downloads_));
  EXPECT_TRUE(fs::is_empty(downloads_));
  auto ev = events();
  // "started" goes out although the remote file cannot be opened. No event reports the failure;
  // the caller learns of it from the answer alone.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].status, "started");
}

TEST_P(TransferTest, UploadIsByteExactWithProgressAndReplaces) {
  // The extra 1000 bytes put the end past the fourth step, so 1,048,576 shows up as ordinary
  // progress and "completed" follows with 1,049,576.
  const std::string content = random_bytes(1'048'576 + 1000, 3);
  write_file(remote_ / "up.bin", "old content that is longer than nothing");
  // A name given as a full Windows path is cut to its last part, and both the remote path and the
  // reported file name use "up.bin".
  auto answer = upload(remote_.string(), "C:\\Users\\me\\up.bin", content);
  ASSERT_TRUE(answer.ok()) << answer.err().text;
  // An upload has no local path to hand back, so its answer is JSON null, and so is localPath in
  // each of its events.
  EXPECT_EQ(answer->text, "null");
  EXPECT_EQ(read_file(remote_ / "up.bin"), content);

  std::vector<std::pair<std::string, std::uint64_t>> steps;
  for (const auto& e : events()) {
    steps.emplace_back(e.status, e.transferred);
    EXPECT_EQ(e.total, content.size());
    EXPECT_TRUE(e.payload.find("localPath")->is_null());
    EXPECT_EQ(e.payload.find("remotePath")->as_string(), (remote_ / "up.bin").string());
    EXPECT_EQ(e.payload.find("fileName")->as_string(), "up.bin");
  }
  const std::vector<std::pair<std::string, std::uint64_t>> want = {{"started", 0},
                                                                   {"progress", 262'144},
                                                                   {"progress", 524'288},
                                                                   {"progress", 786'432},
                                                                   {"progress", 1'048'576},
                                                                   {"completed", content.size()}};
  EXPECT_EQ(steps, want);
}

// Names that begin with "-" could be read as options by the remote scp. The relative folder also
// has to resolve against the remote working directory, which is where the checks look for it.
TEST_P(TransferTest, UploadEmptyAndOddNames) {
  fs::create_directory(remote_ / "-dir");
  ASSERT_TRUE(upload("-dir", "-name with 'quotes'", "").ok());
  EXPECT_TRUE(fs::exists(remote_ / "-dir" / "-name with 'quotes'"));
  EXPECT_EQ(fs::file_size(remote_ / "-dir" / "-name with 'quotes'"), 0u);

  // Downloads of a relative path that begins with "-" too.
  write_file(remote_ / "-dash", "dash");
  auto answer = download("-dash", std::nullopt);
  ASSERT_TRUE(answer.ok()) << answer.err().text;
  EXPECT_EQ(read_file(downloads_ / "-dash"), "dash");
}

// "a/.." is refused because its last part is "..". A line feed would end the SCP header line
// early, and a NUL would cut the name; both are refused in SFTP mode too, so the rule does not
// depend on the protocol.
TEST_P(TransferTest, UploadRefusesBadNamesBeforeAnything) {
  for (const std::string& bad : {std::string(), std::string(".."), std::string("a/.."), std::string("two\nlines"),
                                std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    auto answer = upload(remote_.string(), bad, "x");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.err().text, "Invalid file name");
  }
  // The refusal comes before the first event and before any channel is opened, so a bad name costs
  // no traffic.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(connections().channels_opened(), 0);
}

// `scp -t` without a demand for a folder would take either target as the name of the file to
// write, replacing "not-a-dir" or creating "nowhere". Both have to fail instead.
TEST_P(TransferTest, UploadIntoAFileOrMissingFolderFails) {
  write_file(remote_ / "not-a-dir", "keep me");
  auto onto_file = upload((remote_ / "not-a-dir").string(), "x", "data");
  ASSERT_FALSE(onto_file.ok());
  auto missing = upload((remote_ / "nowhere").string(), "x", "data");
  ASSERT_FALSE(missing.ok());
  if (GetParam() == SshTransferMode::Scp) {
    EXPECT_EQ(onto_file.err().text, "SCP error: scp: " + (remote_ / "not-a-dir").string() + ": Not a directory");
    EXPECT_EQ(missing.err().text,
              "SCP error: scp: " + (remote_ / "nowhere").string() + ": No such file or directory");
  } else {
    // Only the prefix is fixed for this case; the rest is the SFTP server's own wording for a path
    // that runs through a file.
    EXPECT_TRUE(onto_file.err().text.starts_with("Failed to create remote file: ")) << onto_file.err().text;
    EXPECT_EQ(missing.err().text, "Failed to create remote file: No such file");
  }
  // The errors alone are not enough: the existing file must keep its content, and the missing
  // folder must not appear as a file or a folder.
  EXPECT_EQ(read_file(remote_ / "not-a-dir"), "keep me");
  EXPECT_FALSE(fs::exists(remote_ / "nowhere"));
}

// The text is the same in both modes, as the failure lies in the session and not in the protocol
// used on it.
TEST_P(TransferTest, NotReadyBeforeTheSessionExists) {
  auto answer = run(ssh_download_file(files(), "tab-connecting", "/etc/hostname", downloads_.string(), std::nullopt,
                                      GetParam()));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.err().text, "SSH session is not ready yet");
}

// The mode ends up in the test name, for example BothModes/TransferTest.EmptyFile/sftp, which
// makes one mode easy to select with a filter.
INSTANTIATE_TEST_SUITE_P(BothModes, TransferTest, ::testing::Values(SshTransferMode::Sftp, SshTransferMode::Scp),
                         [](const auto& info) { return std::string(mode_name(info.param)); });

// The reply limit.
class SftpLimitTest : public TransferTest {};

TEST_F(SftpLimitTest, StalledServerFailsAtTheLimitAndLeavesNoPartialFile) {
  options_.reply_limit = std::chrono::milliseconds(500);
  // 8 MiB against a stop after 1 MiB, so the transfer is well under way but far from done when the
  // server falls silent.
  write_file(remote_ / "big.bin", random_bytes(8 << 20));
  // The exchange lets only the first call past the threshold send the signal. It is atomic so that
  // the hook may run on a thread other than the test's.
  std::atomic<bool> stopped = false;
  peer_.on_received = [&](pid_t pid, std::size_t received) {
    // SIGSTOP freezes the server but leaves its pipes open. The client sees silence and no end of
    // input, so nothing but the reply limit can end the download.
    if (received > (1 << 20) && !stopped.exchange(true)) ::kill(pid, SIGSTOP);
  };
  const auto start = std::chrono::steady_clock::now();
  auto answer = download((remote_ / "big.bin").string(), std::nullopt, SshTransferMode::Sftp);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.err().text, "Failed to download file over SFTP: no reply from the SFTP server within 0.5 seconds");
  // The limit runs from a point after the start, so a failure any earlier would have another
  // cause.
  EXPECT_GE(elapsed, options_.reply_limit);
  // Over 1 MiB had been received by the time of the stop, so this shows that the partial file is
  // removed.
  EXPECT_FALSE(fs::exists(downloads_ / "big.bin"));
  for (const auto& e : events()) EXPECT_NE(e.status, "completed");
}

TEST_F(SftpLimitTest, ServerStoppedFromTheStartAndAFifo) {
  options_.reply_limit = std::chrono::milliseconds(300);
  ASSERT_EQ(::mkfifo((remote_ / "fifo").c_str(), 0600), 0);
  // Opening a FIFO without a writer blocks sftp-server for good.
  auto fifo = download((remote_ / "fifo").string(), std::nullopt, SshTransferMode::Sftp);
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.err().text, "Failed to open remote file: no reply from the SFTP server within 0.3 seconds");
  // A writer lets the server's open return, so it can see its input end.
  const int writer = ::open((remote_ / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
  EXPECT_GE(writer, 0);
  ::close(writer);

  // Stops each server process as soon as it is spawned, before it can answer the opening exchange.
  peer_.on_spawn = [](pid_t pid, const std::string&) { ::kill(pid, SIGSTOP); };
  // Dropping the connections makes the listing start a new server, which the hook above then
  // stops; the error accordingly names the session's start and not the listing.
  connections_.reset();
  auto listing = run(remote_files::ssh_list_remote_dir(files(), kLive, std::nullopt));
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(listing.err().text, "Failed to initialize SFTP session: no reply from the SFTP server within 0.3 seconds");
}

// The limit must measure silence, not the age of a request. With many requests queued, the later
// ones wait long for their turn although replies keep coming.
TEST_F(SftpLimitTest, SlowLinkWithManyRequestsInFlightIsNotTakenForDead) {
  options_.reply_limit = std::chrono::milliseconds(1000);
  // At 8,192 bytes every 5 ms, 2 MiB takes 256 reads or about 1.28 s, just over the limit of 1 s.
  peer_.read_cap = 8192;
  peer_.read_delay = std::chrono::milliseconds(5);
  const std::string content = random_bytes(2 << 20);
  write_file(remote_ / "big.bin", content);
  const auto start = std::chrono::steady_clock::now();
  auto answer = download((remote_ / "big.bin").string(), std::nullopt, SshTransferMode::Sftp);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(answer.ok()) << answer.err().text;
  EXPECT_EQ(read_file(downloads_ / "big.bin"), content);
  // Longer than the limit in all: the requests sent first waited that long.
  EXPECT_GT(elapsed, options_.reply_limit);
}

// While a request is still going out, no reply to it can come, so time spent sending must not
// count as silence.
TEST_F(SftpLimitTest, UploadWhoseOneRequestTakesLongerThanTheLimitToSendSucceeds) {
  options_.reply_limit = std::chrono::milliseconds(300);
  // Over 1 s for each full-size WRITE request, all of it moving.
  peer_.write_cap = 4096;
  // 4,096 bytes every 20 ms means that about 61,440 bytes pass within the 300 ms limit; any larger
  // request outlasts it. The whole 614,400 bytes take about 3 s.
  peer_.write_delay = std::chrono::milliseconds(20);
  const std::string content = random_bytes(600 << 10);
  auto answer = run(remote_files::ssh_upload_file(files(), kLive, remote_.string(), "slow.bin", as_data(content),
                                                  SshTransferMode::Sftp));
  ASSERT_TRUE(answer.ok()) << answer.err().text;
  EXPECT_EQ(read_file(remote_ / "slow.bin"), content);
}

// Slices of k whole write requests plus d bytes (d may be negative).
struct Slice {
  // The size in bytes is requests × request size + bytes, so {1, -1} is one byte short of a
  // request and {0, 100} is 100 bytes.
  std::size_t requests;
  std::ptrdiff_t bytes;
};

// Writes `content` to `path` through one SFTP writer in slices of the sizes
// `slices` give for the session's write request size; on the channel's
// executor, as the commands do.
asio::awaitable<Status> write_in_slices(std::unique_ptr<remote_files::SessionChannel> channel,
                                        remote_files::SftpOptions options, std::string path,
                                        std::vector<Slice> slices, std::string* content) {
  auto session = co_await remote_files::open_sftp_session(std::move(channel), options);
  if (!session) co_return session.err();
  // Opened without truncating, so an older and longer file at this path would keep its tail. The
  // caller has to remove it first.
  auto handle = co_await session->open(path, remote_files::sftp::kOpenWrite | remote_files::sftp::kOpenCreate);
  if (!handle) co_return handle.err();
  // The request size is known only once the session is open. That is why slices are given relative
  // to it, and why the content is made here and handed back through the pointer.
  const auto request = static_cast<std::ptrdiff_t>(session->write_request_size());
  std::vector<std::size_t> sizes;
  // Computed with signed numbers so that a negative `bytes` subtracts; the sum must not fall below
  // zero.
  for (const auto& s : slices) sizes.push_back(static_cast<std::size_t>(request * static_cast<std::ptrdiff_t>(s.requests) + s.bytes));
  std::size_t total = 0;
  for (auto n : sizes) total += n;
  *content = random_bytes(total, 5);
  auto writer = session->writer(*handle);
  // A view into `*content`, not a copy. The string must stay alive and unchanged until finish()
  // returns, because requests may be sent straight from it.
  auto data = std::as_bytes(std::span(content->data(), content->size()));
  for (auto n : sizes) {
    if (auto sent = co_await writer.write(data.first(n)); !sent) co_return sent;
    data = data.subspan(n);
  }
  // A successful write() does not mean that the server has stored the bytes. finish() waits for
  // the outstanding replies, so a late failure surfaces here, before the handle is closed.
  if (auto acked = co_await writer.finish(); !acked) co_return acked;
  co_return co_await session->close_handle(*handle);
}

// The writer sends a request's worth from the caller's bytes when nothing
// is gathered before it and gathers everything else: every mix of the two
// lands each byte at its offset.
// Upload progress counts what the server confirmed written: a server that
// refuses every write (a full disk) sees none reported, where the bytes
// handed to the pipeline used to be.
TEST_F(SftpLimitTest, UploadProgressCountsOnlyAcknowledgedWrites) {
  // On Linux /dev/full can be opened for writing, but each write to it fails with "no space left".
  // The upload therefore gets past its open and fails at the data; 4 MiB would otherwise give many
  // progress steps.
  auto answer = upload("/dev", "full", random_bytes(4 << 20), SshTransferMode::Sftp);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.err().text.rfind("Failed to upload file over SFTP: ", 0), 0u) << answer.err().text;
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].status, "started");
}

// Drives the SFTP writer directly, below the transfer commands, and needs no mode parameter.
class SftpWriterTest : public RemoteFixture {};

TEST_F(SftpWriterTest, SlicesOfAnySizeLandInPlace) {
  // With R as the request size, the last case writes R-1, 1, R+1 and R-1 bytes. The slices end at
  // R-1, R, 2R+1 and 3R: one byte short, exactly full, one byte over, exactly full again. In the
  // third case the leading 100 bytes shift every later request boundary.
  const std::vector<std::pair<const char*, std::vector<Slice>>> cases = {
      {"one whole request", {{1, 0}}},
      {"whole requests and a tail", {{3, 7}}},
      {"small slices around whole requests", {{0, 100}, {1, 0}, {2, 0}, {0, 50}}},
      {"slices ending just before and after a request's end", {{1, -1}, {0, 1}, {1, 1}, {1, -1}}},
  };
  for (const auto& [name, slices] : cases) {
    SCOPED_TRACE(name);
    const fs::path path = remote_ / "slices.bin";
    // The writer does not truncate. Without this, the 3R bytes of the last case would be followed
    // by 150 bytes left from the case before it.
    fs::remove(path);
    auto channel = run(remote_files::open_session_channel(connections(), kLive));
    ASSERT_TRUE(channel.ok()) << channel.err().text;
    // Taken in its own statement because the channel is moved away in the call below, and the
    // order in which arguments are evaluated is not fixed.
    auto executor = (*channel)->get_executor();
    // Filled by the coroutine and read after it ends, so it has to outlive the run() below.
    std::string content;
    auto written = run(run_on(executor, write_in_slices(std::move(*channel), options_, path.string(), slices, &content)));
    ASSERT_TRUE(written.ok()) << written.err().text;
    EXPECT_EQ(read_file(path), content);
  }
}

}  // namespace
}  // namespace velnorix::testing
