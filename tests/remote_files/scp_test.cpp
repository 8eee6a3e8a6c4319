// The SCP exchange against stand-in `scp` programs that play each odd
// source or sink, and the exact command lines sent to the real one.
#include <sys/stat.h>

#include "remote_files/transfer_commands.h"
#include "remote_fixture.h"

namespace velnorix::testing {
namespace {

using remote_files::SshTransferMode;
namespace fs = std::filesystem;

// Reads exactly one byte of ours (one acknowledgement).
constexpr const char* kAck = "dd bs=1 count=1 status=none >/dev/null; ";

// Every test here swaps the peer's scp for a shell script, or leaves the real one in place, and
// runs one transfer against it. Scripts and downloads live under tmp_, so stand_in must come
// before the transfer that should meet it.
class ScpTest : public RemoteFixture {
 protected:
  // `body` is the shell script the stand-in scp runs.
  void stand_in(const std::string& body) {
    const auto bin = tmp_.path() / "bin";
    fs::create_directories(bin);
    // The interpreter line and the execute mode set next are both needed for the script to run as
    // a program. A later call overwrites the script of the case before.
    write_file(bin / "scp", "#!/bin/sh\n" + body + "\n");
    ::chmod((bin / "scp").c_str(), 0755);
    peer_.extra_path = bin;
  }
  Answer download(std::optional<std::uint64_t> expected = std::nullopt) {
    return run(remote_files::ssh_download_file(files(), kLive, "/remote/f", (tmp_.path() / "dl").string(), expected,
                                               SshTransferMode::Scp));
  }
  // The local name follows the requested path "/remote/f", not the name in the source's header:
  // the "leading plus" source announces "name with spaces", and its bytes still land here.
  fs::path local() { return tmp_.path() / "dl" / "f"; }
  Answer download_file_named(const std::string& remote) {
    return run(remote_files::ssh_download_file(files(), kLive, remote, (tmp_.path() / "dl").string(), std::nullopt,
                                               SshTransferMode::Scp));
  }
};

TEST_F(ScpTest, OddSources) {
  struct Case {
    const char* what;
    std::string script;
    std::string error;    // empty: success
    std::string content;  // of the local file on success
  };
  // The first use in a script takes the ready byte we send before any header; the later ones take
  // our answer to a header or to the finished data. Leaving one out would put the script out of
  // step with the exchange.
  const std::string ack = kAck;
  // A good run goes: ready byte, optional T headers that are each acknowledged, a C header with
  // mode, size and name, our acknowledgement, the data, and a zero byte as trailer. A byte of 1 in
  // place of a header starts an error line, but as a trailer it is reported by its number. The
  // size must fit 64 bits: 18446744073709551616 is 2^64, one more than the largest value. Two
  // blanks in a row make the size field empty.
  const Case cases[] = {
      {"two time headers", ack + "printf 'T1 0 1 0\\n'; " + ack + "printf 'T2 0 2 0\\n'; " + ack +
           "printf 'C0644 3 f\\n'; " + ack + "printf 'abc\\000'; " + ack, "", "abc"},
      {"leading plus", ack + "printf 'C0644 +3 name with spaces\\n'; " + ack + "printf 'abc\\000'; " + ack, "", "abc"},
      {"carriage return", ack + "printf 'C0644 2 f\\r\\n'; " + ack + "printf 'hi\\000'; " + ack, "", "hi"},
      {"error instead of a header", ack + "printf '\\001scp: /remote/f: No such file or directory\\n'",
       "SCP error: scp: /remote/f: No such file or directory", ""},
      {"directory", ack + "printf 'D0755 0 dir\\n'", "SCP directory download is not supported in the current UI", ""},
      {"letter in size", ack + "printf 'C0644 3x f\\n'", "Invalid SCP file size: invalid digit found in string", ""},
      {"negative size", ack + "printf 'C0644 -3 f\\n'", "Invalid SCP file size: invalid digit found in string", ""},
      {"empty size", ack + "printf 'C0644  f\\n'", "Invalid SCP file size: cannot parse integer from empty string", ""},
      {"size too large", ack + "printf 'C0644 18446744073709551616 f\\n'",
       "Invalid SCP file size: number too large to fit in target type", ""},
      {"no name", ack + "printf 'C0644 3\\n'", "Invalid SCP header: C0644 3", ""},
      {"one field", ack + "printf 'C0644\\n'", "Invalid SCP header: C0644", ""},
      {"not a file header", ack + "printf 'X0644 3 f\\n'", "Unsupported SCP header: X0644 3 f", ""},
      {"ends before a header", ack, "SCP connection closed unexpectedly", ""},
      {"ends inside the data", ack + "printf 'C0644 10 f\\n'; " + ack + "printf 'abc'",
       "Failed to read SCP data: the stream ended early", ""},
      {"bad trailer", ack + "printf 'C0644 3 f\\n'; " + ack + "printf 'abc\\001'",
       "Unexpected SCP trailer byte: 1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stand_in(c.script);
    // The connection of the previous case is dropped, so that no case starts on a channel state
    // the last script left behind.
    connections_.reset();
    std::error_code ec;
    // A file left by an earlier successful case would make the check for leftovers fail. The
    // error_code form doesn't throw.
    fs::remove(local(), ec);
    auto answer = download();
    if (c.error.empty()) {
      ASSERT_TRUE(answer.ok()) << answer.err().text;
      EXPECT_EQ(read_file(local()), c.content);
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.err().text, c.error);
      // Nothing, or nothing partial, is left behind.
      EXPECT_FALSE(fs::exists(local()));
    }
  }
}

// In an upload the far side speaks first: it must send a zero byte before our header and another
// after it. These sinks break that at different points, and the upload must fail with a text that
// tells the points apart.
TEST_F(ScpTest, OddSinks) {
  struct Case {
    const char* what;
    std::string script;
    std::string error;
  };
  // The first sink accepts the start, reads the header line and only then refuses. Bytes 1 and 2
  // both introduce a message, which is reported without its line end. Another byte is reported in
  // decimal, so 'x' shows as 120.
  const Case cases[] = {
      {"refuses the header", "printf '\\000'; head -n1 >/dev/null; printf '\\001scp: f: Permission denied\\n'",
       "SCP error: scp: f: Permission denied"},
      {"unexpected byte", "printf 'x'", "Unexpected SCP response byte: 120"},
      {"says nothing", "exit 0", "SCP acknowledgement failed: the stream ended early"},
      {"fatal error", "printf '\\002fatal\\n'", "SCP error: fatal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stand_in(c.script);
    connections_.reset();
    auto answer = run(remote_files::ssh_upload_file(files(), kLive, "/remote", "f", {1, 2, 3}, SshTransferMode::Scp));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.err().text, c.error);
  }
}

// A peer that goes silent part way fails the step it stalls, at the same
// limit as an SFTP request; before, such a download waited for ever.
TEST_F(ScpTest, SilentPeersFailAtTheLimit) {
  // Kept short so that the cases finish quickly, yet well below the 5 seconds the scripts sleep.
  // Otherwise the scripts would end first and the error would be an early end of stream. The limit
  // shows in the expected text as 0.5 seconds.
  options_.reply_limit = std::chrono::milliseconds(500);
  const std::string ack = kAck;
  const std::string silence = "no data moved to or from the server within 0.5 seconds";
  struct Case {
    const char* what;
    std::string script;
    bool upload;
    std::string error;
  };
  // Each script stalls at another step, and the prefix of the error names that step. The last sink
  // reads 8,388,609 bytes: the 8,388,608 of the file and the zero byte that ends it. All our
  // writes succeed there, and only the final acknowledgement is missing.
  const Case cases[] = {
      {"source stops inside the data",
       ack + "printf 'C0644 1000000 f\\n'; " + ack + "head -c 100000 /dev/zero; exec sleep 5", false,
       "Failed to read SCP data: " + silence},
      {"source says nothing after the ready byte", ack + "exec sleep 5", false, "SCP read failed: " + silence},
      {"source sends no trailer", ack + "printf 'C0644 3 f\\n'; " + ack + "printf 'abc'; exec sleep 5", false,
       "Failed to finalize SCP download: " + silence},
      {"sink stops reading the data", "printf '\\000'; head -n1 >/dev/null; printf '\\000'; exec sleep 5", true,
       "Failed to write SCP data: " + silence},
      {"sink never answers the end", "printf '\\000'; head -n1 >/dev/null; printf '\\000'; head -c 8388609 >/dev/null; exec sleep 5",
       true, "SCP acknowledgement failed: " + silence},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stand_in(c.script);
    connections_.reset();
    std::error_code ec;
    fs::remove(local(), ec);
    // The upload is 8 MiB because a few bytes could sit in buffers along the way. The sink that
    // stops reading would then stall us at the acknowledgement, not in the write.
    Answer answer = c.upload ? run(remote_files::ssh_upload_file(files(), kLive, "/remote", "f",
                                                                 std::vector<std::uint8_t>(8 << 20, 1),
                                                                 SshTransferMode::Scp))
                             : download();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.err().text, c.error);
    // A download that stalled after part of the data must not leave that part behind.
    EXPECT_FALSE(fs::exists(local()));
  }
}

// Both names start with a dash and would be read as options without the "--" in front. The quote
// in the first one checks that the path is also quoted for the shell.
TEST_F(ScpTest, CommandLinesQuotePathsAfterDoubleDash) {
  write_file(remote_ / "-it's", "x");
  fs::create_directory(remote_ / "-d");
  ASSERT_TRUE(download_file_named("-it's").ok());
  auto up = run(remote_files::ssh_upload_file(files(), kLive, "-d", "a b", {7}, SshTransferMode::Scp));
  ASSERT_TRUE(up.ok()) << up.err().text;
  // In the upload line the first -d is scp's own flag and the quoted one is the folder. The file
  // name "a b" isn't on the command line at all: it travels in the header, so its blank needs no
  // quoting.
  EXPECT_EQ(connections().exec_lines(),
            (std::vector<std::string>{"scp -f -- '-it'\"'\"'s'", "scp -d -t -- '-d'"}));
  EXPECT_EQ(read_file(remote_ / "-d" / "a b"), "\x07");
}

}  // namespace
}  // namespace velnorix::testing
