// The pure rules of the remote-file commands: paths, names, order, texts.
#include <gtest/gtest.h>

#include "remote_files/local_target.h"
#include "remote_files/remote_entry.h"
#include "remote_files/remote_path.h"
#include "remote_files/text.h"
#include "ssh/shell_quote.h"

namespace velnorix::remote_files {
namespace {

// Each expected path is the folder without its trailing slashes, one slash, then the name without
// slashes at either end. "/home" and "/a/" give "/home/a", while "" and "//" both shrink to
// nothing and give "/a". A backslash is an ordinary character here and stays.
TEST(RemotePath, Join) {
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"/", "a"}, "/a"},          {{"/home/u/", "a"}, "/home/u/a"}, {{".", "a"}, "./a"},
      {{"", "a"}, "/a"},           {{"//", "a"}, "/a"},              {{"/home", "/a/"}, "/home/a"},
      {{"/home", ""}, "/home/"},   {{"/home", "a\\b"}, "/home/a\\b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(join_remote_path(in.first, in.second), want) << in.first << " + " << in.second;
}

// Trailing slashes go first, then the last segment. "/home/user/" gives "/home", and "/home" gives
// "/" rather than an empty text. Where no slash is left to cut at, as in "home" or "//", there is
// no parent and the answer is nullopt.
TEST(RemotePath, Parent) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/", std::nullopt},  {"/home/user/", "/home"}, {"/home", "/"},          {"home/user", "home"},
      {"home", std::nullopt}, {".", std::nullopt},      {"", std::nullopt},      {"//", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(remote_parent_path(path), want) << path;
}

// Unlike joining, both slash kinds separate here, because the path may come from Windows. A drive
// prefix is dropped ("C:file" gives "file"), and a server with its share counts as a root without
// a file name. Trailing "." segments are passed over, but a final ".." gives nullopt, so the
// result can't climb out of the target folder.
TEST(RemotePath, FileNameNeverLeavesTheFolder) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/home/u/report.txt", "report.txt"},
      {"report.txt", "report.txt"},
      {"a/b/", "b"},
      {"a/./.", "a"},
      {"C:\\Users\\me\\file.bin", "file.bin"},
      {"C:file", "file"},
      {"\\\\server\\share\\dir\\x", "x"},
      {"\\\\server\\share", std::nullopt},
      {"dir\\name", "name"},
      {"C:", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"//\\", std::nullopt},
      {".", std::nullopt},
      {"a/..", std::nullopt},
      {"..", std::nullopt},
      {"a/../b", "b"},
      {"-rf", "-rf"},
      {"new\nline", "new\nline"},  // the transfer refuses it; the rule keeps it
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(file_name_of(path), want) << path;
}

// A number of 0 leaves the name unnumbered; from 1 on, " (n)" goes before the last dot. A dot at
// the very start opens no extension, so ".bashrc" becomes ".bashrc (1)".
TEST(LocalName, NumberedNamesFitTheLimitAndKeepTheExtension) {
  struct Case {
    const char* name;
    std::uint64_t n;
    std::size_t max;
    const char* want;
  };
  // When the name is too long, the stem gives way first. For "abcdefgh.txt" with n 10 and max 12,
  // " (10)" takes 5 bytes and ".txt" 4, which leaves 3 for "abc". In the two-byte character case 5
  // bytes remain: "ab" and one character use 4, and a second would need 6, so the result stops at
  // 12 of 13 bytes.
  const Case cases[] = {
      {"report.txt", 0, 255, "report.txt"},
      {"report.txt", 2, 255, "report (2).txt"},
      {"archive.tar.gz", 1, 255, "archive.tar (1).gz"},
      {".bashrc", 1, 255, ".bashrc (1)"},
      {"README", 1, 255, "README (1)"},
      {"file.", 1, 255, "file (1)."},
      {".txt", 1, 255, ".txt (1)"},
      {"abcdefgh.txt", 0, 10, "abcdef.txt"},
      {"abcdefgh.txt", 1, 12, "abcd (1).txt"},
      {"abcdefgh.txt", 10, 12, "abc (10).txt"},
      // Never half a character: "\xC3\xA9" is one.
      {"ab\xC3\xA9\xC3\xA9.txt", 1, 13, "ab\xC3\xA9 (1).txt"},
      // An extension that leaves no room for the stem is given up.
      {"a.verylongextension", 1, 10, "a.very (1)"},
  };
  for (const auto& c : cases) {
    const auto got = numbered_local_name(c.name, c.n, c.max);
    EXPECT_EQ(got, c.want) << c.name << " " << c.n << " " << c.max;
    // The limit counts bytes, not characters, and has to hold for the number and extension too.
    EXPECT_LE(got.size(), c.max) << c.name;
  }
}

// The text is wrapped in single quotes, where a POSIX shell expands nothing. A single quote inside
// has to close the quoting, stand in double quotes and open it again: it's becomes 'it', "'" and
// 's' side by side. An empty text still yields '' so that the argument doesn't vanish from the
// command line.
TEST(RemoteCommandLine, ShellQuote) {
  EXPECT_EQ(ssh::shell_quote(""), "''");
  EXPECT_EQ(ssh::shell_quote("it's"), "'it'\"'\"'s'");
  EXPECT_EQ(ssh::shell_quote("-f $(rm -rf /) `x` \\"), "'-f $(rm -rf /) `x` \\'");
}

// The kind comes from the file type bits of the mode and the text from the low nine bits alone. So
// 0104755 is a file showing "rwxr-xr-x", with its set-user-id bit left out of the text. Without a
// mode the kind is "other", and no permission is shown.
TEST(RemoteEntry, KindAndPermissions) {
  struct Case {
    std::optional<std::uint32_t> mode;
    const char* kind;
    const char* permissions;
  };
  const Case cases[] = {
      {0100644, "file", "rw-r--r--"},      {040755, "directory", "rwxr-xr-x"}, {0104755, "file", "rwxr-xr-x"},
      {0100000, "file", "---------"},      {0120777, "symlink", "rwxrwxrwx"},  {0140755, "other", "rwxr-xr-x"},
      {060660, "other", "rw-rw----"},      {010600, "other", "rw-------"},     {std::nullopt, "other", "---------"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry_kind(c.mode), c.kind);
    EXPECT_EQ(permissions_text(c.mode), c.permissions);
  }
}

TEST(RemoteEntry, EntryWithoutAttributes) {
  // With no attributes at all, the size falls back to 0 while the time stays absent, so a size of
  // 0 can mean an empty file or an unknown size.
  auto e = make_remote_entry("/srv", sftp::NameEntry{"x", "", {}});
  EXPECT_EQ(e.kind, "other");
  EXPECT_FALSE(e.is_dir);
  EXPECT_EQ(e.size, 0u);
  EXPECT_FALSE(e.modified_at.has_value());
  EXPECT_EQ(e.permissions, "---------");
  EXPECT_EQ(e.path, "/srv/x");
}

TEST(RemoteEntry, OrderIsFoldersFirstThenLowerCaseStable) {
  auto make = [](const char* name, bool dir) {
    RemoteEntry e;
    e.name = name;
    e.is_dir = dir;
    return e;
  };
  // "A" and "a" are equal once lowered, so they must keep this input order. "Dir1" comes last here
  // and has to move to the very front, ahead of "dir2" and the files.
  std::vector<RemoteEntry> entries = {make("b", false), make("A", false), make("dir2", true), make("a", false),
                                      make("Dir1", true)};
  sort_remote_entries(entries);
  std::vector<std::string> names;
  for (auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Dir1", "dir2", "A", "a", "b"}));

  // Full mapping: "İ" lowers to "i̇" (two characters), so it sorts right
  // after "i"; a final sigma lowers to "ς", after "σ".
  EXPECT_TRUE(compare_remote_entries(make("i", false), make("\xC4\xB0", false)));
  EXPECT_EQ(full_lower_case("\xCE\xA3\xCE\xA3"), "\xCF\x83\xCF\x82");
  // Neither name sorts before the other, which is what makes them equal for the sort. If both
  // calls answered true, the comparison would break the strict weak ordering that standard sorts
  // require.
  EXPECT_FALSE(compare_remote_entries(make("A", false), make("a", false)));
  EXPECT_FALSE(compare_remote_entries(make("a", false), make("A", false)));
}

TEST(RemoteEntry, ListingJsonKeepsFieldOrder) {
  // The root has no parent, so the second field must come out as a JSON null and not be left out.
  RemoteDirListing listing{"/", std::nullopt, {}};
  RemoteEntry e;
  e.name = "a\"b";
  e.path = "/a\"b";
  e.kind = "file";
  e.size = 3;
  e.modified_at = 1700000000;
  e.permissions = "rw-r--r--";
  listing.entries.push_back(e);
  // The raw text is compared because a parsed object could hide a changed key order. The quote in
  // the name also has to come out escaped, in both "name" and "path".
  EXPECT_EQ(remote_dir_listing_json(listing).text,
            R"({"path":"/","parent":null,"entries":[{"name":"a\"b","path":"/a\"b","kind":"file","isDir":false,)"
            R"("size":3,"modifiedAt":1700000000,"permissions":"rw-r--r--"}]})");
}

TEST(RemoteText, TrimAndRepair) {
  // White space means the Unicode kind: U+3000 in front and U+00A0 at the end both go, not just
  // ASCII blanks.
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 two  \u00a0"), "two");
  EXPECT_EQ(trim_white_space("  "), "");
  // Trimming doesn't repair: an invalid byte is no white space and stays as it is. Replacing it is
  // the job of to_valid_utf8.
  EXPECT_EQ(trim_white_space("\xff x"), "\xff x");
  // Each broken piece gets its own U+FFFD: one for 0xFF, which can't occur in UTF-8, and one for
  // 0xC3, whose second byte is missing.
  EXPECT_EQ(to_valid_utf8("ok\xff\xC3"), "ok\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_valid_utf8("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace velnorix::remote_files

#include "fake_app.h"
#include "remote_files/transfer_progress.h"

namespace velnorix::remote_files {
namespace {

TEST(TransferProgressRule, ThrottlesAndStopsAtAKnownTotal) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> total;
    std::uint64_t bytes;
    std::size_t chunk;
    std::vector<std::uint64_t> progress;
  };
  // Events come about every 262,144 bytes, which is four pieces of 65,536. Pieces of 100,000 first
  // pass that mark at 300,000 and next at 600,000; the last 100,000 bring no event. Once a known
  // total is reached, progress stops: with a total of 300,000, the mark at 524,288 already lies
  // beyond it.
  const Case cases[] = {
      {"known total", 1'048'576, 1'048'576, 65'536, {262'144, 524'288, 786'432}},
      {"unknown total", std::nullopt, 1'048'576, 65'536, {262'144, 524'288, 786'432, 1'048'576}},
      {"total smaller than the file", 300'000, 1'048'576, 65'536, {262'144}},
      {"uneven pieces", std::nullopt, 700'000, 100'000, {300'000, 600'000}},
      {"nothing", std::nullopt, 0, 65'536, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeApp app;
    ProgressReporter reporter(app, TransferProgress{.id = "t", .total_bytes = c.total});
    reporter.started();
    for (std::uint64_t done = 0; done < c.bytes; done += c.chunk) reporter.add(std::min<std::uint64_t>(c.chunk, c.bytes - done));
    // Without a known total, the bytes actually moved serve as the total of the final event.
    reporter.completed(reporter.transferred(), c.total ? c.total : std::optional(reporter.transferred()));
    const auto emitted = app.emitted();
    // The two extra events are the started and completed ones around the progress. The check is
    // fatal because the loop below indexes by the expected count.
    ASSERT_EQ(emitted.size(), c.progress.size() + 2);
    // Index 0 is the started event, hence the shift by one. The comma in the searched text stops
    // 262144 from matching a longer number that begins with the same digits.
    for (std::size_t i = 0; i < c.progress.size(); ++i)
      EXPECT_NE(emitted[i + 1].payload.find("\"transferredBytes\":" + std::to_string(c.progress[i]) + ","),
                std::string::npos)
          << emitted[i + 1].payload;
    EXPECT_NE(emitted.back().payload.find("\"status\":\"completed\""), std::string::npos);
  }
}

TEST(TransferProgressRule, LargerPiecesReportAsChunksWould) {
  // Pieces the size of an SFTP write request, which is no multiple of a
  // chunk, and an odd end.
  const std::uint64_t bytes = 1'300'001;
  // Feeds the same byte count in pieces of the given size and returns the payloads with the final
  // count. Neither started nor completed is called, so the payloads are progress events only.
  auto progress_of = [&](std::uint64_t piece, bool in_chunks) {
    testing::FakeApp app;
    ProgressReporter reporter(app, TransferProgress{.id = "t"});
    for (std::uint64_t done = 0; done < bytes; done += piece) {
      const auto n = std::min(piece, bytes - done);
      if (in_chunks) reporter.add_in_chunks(n);
      else reporter.add(n);
    }
    std::vector<std::string> payloads;
    for (const auto& e : app.emitted()) payloads.push_back(e.payload);
    return std::make_pair(payloads, reporter.transferred());
  };
  const auto by_chunk = progress_of(kTransferChunkSize, false);
  // 1,300,001 bytes pass four marks, the last at 1,048,576; a fifth would need 1,310,720.
  EXPECT_EQ(by_chunk.first.size(), 4u);
  EXPECT_EQ(progress_of(261'120, true), by_chunk);
  // A piece of sixteen chunks must give the same four events with the same amounts, not one jump
  // per call.
  EXPECT_EQ(progress_of(16 * kTransferChunkSize, true), by_chunk);
  EXPECT_EQ(progress_of(1, true).second, bytes);
}

// localPath is left unset on purpose: it must appear as null in its place, not disappear.
TEST(TransferProgressRule, PayloadKeysInOrder) {
  TransferProgress p{.id = "tab",
                     .direction = TransferDirection::Upload,
                     .status = TransferStatus::Progress,
                     .mode = SshTransferMode::Scp,
                     .file_name = "a.txt",
                     .remote_path = "/r/a.txt",
                     .transferred_bytes = 5,
                     .total_bytes = 9};
  EXPECT_EQ(transfer_progress_json(p).text,
            R"({"id":"tab","direction":"upload","status":"progress","mode":"scp","fileName":"a.txt",)"
            R"("remotePath":"/r/a.txt","localPath":null,"transferredBytes":5,"totalBytes":9})");
}

}  // namespace
}  // namespace velnorix::remote_files
