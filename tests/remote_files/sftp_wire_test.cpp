// SFTP packets: what we send byte for byte, and what we accept or refuse.
#include <gtest/gtest.h>

#include "remote_files/sftp_wire.h"

namespace velnorix::remote_files::sftp {
namespace {

// Takes ints so that characters and values such as 0x80 can stand in one list without a cast each.
// Only the low eight bits of a value are kept.
std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST(SftpWire, RequestsEncodeAsTheProtocolSays) {
  struct Case {
    const char* what;
    std::vector<std::byte> got;
    std::vector<std::byte> want;
  };
  // The first four bytes hold the length of what follows, most significant byte first. For the
  // read packet that is type 1, id 4, handle 4 + 1, offset 8 and count 4, together 22 or 0x16. Its
  // offset lies just above 32 bits to show that the upper half is sent. The open flags 2, 8 and 16
  // add up to 26, and the attribute flags 5 announce a size (1) and permissions (4).
  const Case cases[] = {
      {"init", PacketWriter(kInit).u32(3).finish(), bytes({0, 0, 0, 5, 1, 0, 0, 0, 3})},
      {"realpath .", PacketWriter(kRealpath, 7).string(".").finish(),
       bytes({0, 0, 0, 10, 16, 0, 0, 0, 7, 0, 0, 0, 1, '.'})},
      {"open for writing", PacketWriter(kOpen, 1).string("f").u32(kOpenWrite | kOpenCreate | kOpenTruncate).u32(0).finish(),
       bytes({0, 0, 0, 18, 3, 0, 0, 0, 1, 0, 0, 0, 1, 'f', 0, 0, 0, 26, 0, 0, 0, 0})},
      {"read", PacketWriter(kRead, 2).string("h").u64(0x100000000ull).u32(32768).finish(),
       bytes({0, 0, 0, 0x16, 5, 0, 0, 0, 2, 0, 0, 0, 1, 'h', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x80, 0})},
      {"attrs size and mode",
       PacketWriter(kMkdir, 3).attrs(FileAttributes{.size = 5, .permissions = 0755}).finish(),
       bytes({0, 0, 0, 21, 14, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0x01, 0xed})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(SftpWire, AttributesRoundTripAndSkipExtensions) {
  // The size needs more than 32 bits, so a field cut to half its width would not survive the round
  // trip.
  FileAttributes a{.size = 1ull << 40, .uid = 1000, .gid = 100, .permissions = 0100644, .atime = 1, .mtime = 2};
  auto packet = PacketWriter(kAttrs, 9).attrs(a).finish();
  // The decoders expect the body alone, so the packet header is cut off first.
  auto decoded = decode_attrs_reply(std::span(packet).subspan(kHeaderSize));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, a);

  // Extended pairs are read past; what follows them still decodes.
  auto ext = bytes({0x80, 0, 0, 0x04, 0, 0, 0x01, 0xa4, 0, 0, 0, 1, 0, 0, 0, 1, 'k', 0, 0, 0, 2, 'v', 'v', 0, 0, 0x01, 0xa4});
  // The flags 0x80000004 announce permissions and extended pairs: the mode 0x1a4 (0644), a count
  // of one, then "k" and "vv". The last four bytes belong to no attribute.
  PacketReader r(ext);
  auto with_ext = r.attrs();
  ASSERT_TRUE(with_ext.has_value());
  EXPECT_EQ(with_ext->permissions, 0644u);
  EXPECT_FALSE(with_ext->size.has_value());
  // Reads the four bytes after the pair. Skipping too little or too much would give another value
  // or none.
  auto trailing = r.u32();
  ASSERT_TRUE(trailing.has_value());
  EXPECT_EQ(*trailing, 0x1a4u);
}

TEST(SftpWire, NamesKeepRawBytes) {
  // The count written first must match the entries that follow, each a file name, a long name and
  // attributes. The byte 0xFF is not valid UTF-8 and must come back unchanged, since an altered
  // name would no longer refer to the same file.
  auto packet = PacketWriter(kName, 1)
                    .u32(2)
                    .string("bad\xff").string("long").attrs({})
                    .string("ok").string("").attrs(FileAttributes{.permissions = 040755})
                    .finish();
  auto names = decode_names(std::span(packet).subspan(kHeaderSize));
  ASSERT_TRUE(names.ok()) << names.err().text;
  ASSERT_EQ(names->size(), 2u);
  EXPECT_EQ((*names)[0].filename, "bad\xff");
  EXPECT_EQ((*names)[1].attrs.permissions, 040755u);
}

TEST(SftpWire, MalformedRepliesAreRefused) {
  struct Case {
    const char* what;
    Status got;
  };
  // The decoders return different result types. Reducing each to a Status lets them share one
  // table.
  auto as_status = [](auto r) -> Status {
    if (!r.ok()) return r.err();
    return ok_status();
  };
  // Each body ends before something it promises. The second claims 0x7fffffff names with four
  // bytes left, the third a name of 9 bytes with 8 left, and the attributes announce an 8-byte
  // size but bring 2.
  const Case cases[] = {
      {"status without code", as_status(decode_status(bytes({0, 0})))},
      {"name count beyond the body", as_status(decode_names(bytes({0x7f, 0xff, 0xff, 0xff, 0, 0, 0, 0})))},
      {"name cut short", as_status(decode_names(bytes({0, 0, 0, 1, 0, 0, 0, 9, 'a', 0, 0, 0, 0, 0, 0, 0})))},
      {"handle string longer than the body", as_status(decode_handle(bytes({0, 0, 1, 0, 'h'})))},
      {"attrs flag without its field", as_status(decode_attrs_reply(bytes({0, 0, 0, 1, 0, 0})))},
      {"limits cut short", as_status(decode_limits(bytes({0, 0, 0, 0, 0, 0, 0, 1})))},
      {"version extension without data", as_status(decode_version(bytes({0, 0, 0, 3, 0, 0, 0, 1, 'x'})))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.got.ok());
    EXPECT_TRUE(c.got.err().text.starts_with("Bad SFTP message from the server: ")) << c.got.err().text;
  }
}

// An empty message falls back to a text chosen by the code, and a code without such a text is
// shown by its number.
TEST(SftpWire, StatusTextPrefersTheServersMessage) {
  EXPECT_EQ(status_text({kNoSuchFile, "No such file or directory", "en"}), "No such file or directory");
  EXPECT_EQ(status_text({kPermissionDenied, "", ""}), "Permission denied");
  EXPECT_EQ(status_text({99, "", ""}), "Unknown status 99");
  // A status of an old server without message and language still decodes.
  auto bare = decode_status(bytes({0, 0, 0, 2}));
  // Four bytes, the code alone, are enough here, while the two bytes in the malformed cases are
  // not.
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(status_text(*bare), "No such file");
}

}  // namespace
}  // namespace velnorix::remote_files::sftp
