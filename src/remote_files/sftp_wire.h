#pragma once
// The SFTP version 3 wire format: packet types, flags, status codes, the
// attribute block, and bounds-checked readers and writers for packet bodies.
// Nothing here does I/O, so every encoding can be tested on its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velnorix::remote_files::sftp {

enum PacketType : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kRealpath = 16,
  kStat = 17,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

enum OpenFlags : std::uint32_t {
  kOpenRead = 0x01,
  kOpenWrite = 0x02,
  kOpenAppend = 0x04,
  kOpenCreate = 0x08,
  kOpenTruncate = 0x10,
  kOpenExclusive = 0x20,
};

enum AttrFlags : std::uint32_t {
  kAttrSize = 0x01,
  kAttrUidGid = 0x02,
  kAttrPermissions = 0x04,
  kAttrAccessModTime = 0x08,
  kAttrExtended = 0x80000000u,
};

enum StatusCode : std::uint32_t {
  kOk = 0,
  kEof = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
  kBadMessage = 5,
  kNoConnection = 6,
  kConnectionLost = 7,
  kOpUnsupported = 8,
};

inline constexpr std::uint32_t kProtocolVersion = 3;
// The largest packet either side sends or accepts (length field excluded),
// as OpenSSH's client and server use; it bounds what one reply can make us
// hold in memory.
inline constexpr std::uint32_t kMaxPacketLength = 256 * 1024;
// Packet length, type, request id.
inline constexpr std::size_t kHeaderSize = 9;

// The attribute block. Absent fields stay empty.
struct FileAttributes {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid, gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime, mtime;  // present together or not at all
  friend bool operator==(const FileAttributes&, const FileAttributes&) = default;
};

// One entry of a NAME reply. The file name is the server's bytes, which need
// not be valid UTF-8.
struct NameEntry {
  std::string filename;
  std::string longname;
  FileAttributes attrs;
};

// The server's STATUS reply.
struct StatusReply {
  std::uint32_t code = kOk;
  std::string message;
  std::string language;
};

// The text of a failed status: the server's own message, or a name for the
// code when the server sent none.
std::string status_text(const StatusReply& status);

// The limits the server states through "limits@openssh.com" (0: no limit).
struct ServerLimits {
  std::uint64_t max_packet_length = 0;
  std::uint64_t max_read_length = 0;
  std::uint64_t max_write_length = 0;
  std::uint64_t max_open_handles = 0;
};

// Builds one packet: the length is filled in by finish().
class PacketWriter {
 public:
  // A packet of `type`, with a request id unless it is INIT.
  explicit PacketWriter(std::uint8_t type);
  PacketWriter(std::uint8_t type, std::uint32_t id);

  PacketWriter& u8(std::uint8_t v);
  PacketWriter& u32(std::uint32_t v);
  PacketWriter& u64(std::uint64_t v);
  PacketWriter& string(std::string_view s);
  PacketWriter& bytes(std::span<const std::byte> b);
  PacketWriter& attrs(const FileAttributes& a);

  // The whole packet with its length field set.
  // Leaves the writer empty.
  std::vector<std::byte> finish();
  // The same for a packet whose last `tail` bytes follow separately: the
  // length field counts them too.
  std::vector<std::byte> finish_before(std::size_t tail);
  std::size_t size() const { return out_.size(); }

 private:
  std::vector<std::byte> out_;
};

// Reads a packet body; every read checks that the bytes are there, and the
// first short read makes the reader fail for good.
class PacketReader {
 public:
  explicit PacketReader(std::span<const std::byte> body) : in_(body) {}

  std::optional<std::uint8_t> u8();
  std::optional<std::uint32_t> u32();
  std::optional<std::uint64_t> u64();
  std::optional<std::string> string();
  // A string's bytes without copying them; valid as long as the body is.
  std::optional<std::span<const std::byte>> string_view();
  std::optional<FileAttributes> attrs();

  std::size_t remaining() const { return in_.size() - pos_; }

 private:
  std::optional<std::span<const std::byte>> take(std::size_t n);
  std::span<const std::byte> in_;
  std::size_t pos_ = 0;
};

// Decoders of reply bodies (the bytes after the request id).
Result<StatusReply> decode_status(std::span<const std::byte> body);
Result<std::string> decode_handle(std::span<const std::byte> body);
Result<std::vector<NameEntry>> decode_names(std::span<const std::byte> body);
Result<FileAttributes> decode_attrs_reply(std::span<const std::byte> body);
Result<ServerLimits> decode_limits(std::span<const std::byte> body);

// The VERSION reply (after the type byte; it has no request id).
struct VersionReply {
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;
};
Result<VersionReply> decode_version(std::span<const std::byte> body);

}  // namespace velnorix::remote_files::sftp
