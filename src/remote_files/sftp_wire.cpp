/*
 * Turns values into SFTP packet bytes and reply bodies back into values, with integers in
 * big-endian order. On the way out, a PacketWriter appends fields to one buffer that begins with
 * an empty length field, which the finishing call fills in once the size is known. On the way in,
 * each decoder runs a PacketReader over the body, and every field passes through take(), the one
 * place where bounds are checked. Running out of bytes inside the reader is an empty optional; the
 * decoders turn that into an error naming the part that was short.
 */
#include "remote_files/sftp_wire.h"

#include <cstring>

namespace velnorix::remote_files::sftp {
namespace {

Error malformed(std::string_view what) { return error("Bad SFTP message from the server: " + std::string(what)); }

}  // namespace

std::string status_text(const StatusReply& status) {
  if (!status.message.empty()) return status.message;
  switch (status.code) {
    case kOk: return "Success";
    case kEof: return "End of file";
    case kNoSuchFile: return "No such file";
    case kPermissionDenied: return "Permission denied";
    case kFailure: return "Failure";
    case kBadMessage: return "Bad message";
    case kNoConnection: return "No connection";
    case kConnectionLost: return "Connection lost";
    case kOpUnsupported: return "Operation unsupported";
    default: return "Unknown status " + std::to_string(status.code);
  }
}

PacketWriter::PacketWriter(std::uint8_t type) {
  // Four bytes are held for the packet length, so the type byte lands at index 4 and
  // finish_before() can overwrite the front.
  out_.resize(4);
  u8(type);
}

PacketWriter::PacketWriter(std::uint8_t type, std::uint32_t id) : PacketWriter(type) { u32(id); }

PacketWriter& PacketWriter::u8(std::uint8_t v) {
  out_.push_back(static_cast<std::byte>(v));
  return *this;
}

PacketWriter& PacketWriter::u32(std::uint32_t v) {
  // The highest byte goes first: 32,768 (0x00008000) is appended as 00 00 80 00.
  for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::byte>(v >> shift));
  return *this;
}

PacketWriter& PacketWriter::u64(std::uint64_t v) {
  u32(static_cast<std::uint32_t>(v >> 32));
  return u32(static_cast<std::uint32_t>(v));
}

PacketWriter& PacketWriter::string(std::string_view s) {
  return bytes(std::as_bytes(std::span(s.data(), s.size())));
}

PacketWriter& PacketWriter::bytes(std::span<const std::byte> b) {
  u32(static_cast<std::uint32_t>(b.size()));
  out_.insert(out_.end(), b.begin(), b.end());
  return *this;
}

PacketWriter& PacketWriter::attrs(const FileAttributes& a) {
  std::uint32_t flags = 0;
  if (a.size) flags |= kAttrSize;
  // One flag bit covers both ids, so a block with only one of them set sends neither; the times
  // work the same way.
  if (a.uid && a.gid) flags |= kAttrUidGid;
  if (a.permissions) flags |= kAttrPermissions;
  if (a.atime && a.mtime) flags |= kAttrAccessModTime;
  u32(flags);
  // The fields carry no tags of their own, so their order here must match the order in which
  // PacketReader::attrs() reads them.
  if (flags & kAttrSize) u64(*a.size);
  if (flags & kAttrUidGid) u32(*a.uid).u32(*a.gid);
  if (flags & kAttrPermissions) u32(*a.permissions);
  if (flags & kAttrAccessModTime) u32(*a.atime).u32(*a.mtime);
  return *this;
}

std::vector<std::byte> PacketWriter::finish() { return finish_before(0); }

std::vector<std::byte> PacketWriter::finish_before(std::size_t tail) {
  // The length field does not count itself: 25 bytes built here with a tail of 32,768 give 25 - 4
  // + 32,768 = 32,789.
  const auto length = static_cast<std::uint32_t>(out_.size() - 4 + tail);
  for (int i = 0; i < 4; ++i) out_[i] = static_cast<std::byte>(length >> (24 - 8 * i));
  // The placeholder for the length leaves with the buffer, so another packet needs a new
  // PacketWriter.
  return std::move(out_);
}

std::optional<std::span<const std::byte>> PacketReader::take(std::size_t n) {
  // Comparing with what remains, rather than adding n to pos_, keeps a huge length from the server
  // from overflowing.
  if (n > remaining()) {
    // Jumping to the end makes later reads of one or more bytes fail too, so callers may read
    // several fields in a row and test only the last.
    pos_ = in_.size();
    return std::nullopt;
  }
  auto part = in_.subspan(pos_, n);
  pos_ += n;
  return part;
}

std::optional<std::uint8_t> PacketReader::u8() {
  auto b = take(1);
  if (!b) return std::nullopt;
  return static_cast<std::uint8_t>((*b)[0]);
}

std::optional<std::uint32_t> PacketReader::u32() {
  auto b = take(4);
  if (!b) return std::nullopt;
  std::uint32_t v = 0;
  for (std::byte x : *b) v = (v << 8) | static_cast<std::uint8_t>(x);
  return v;
}

std::optional<std::uint64_t> PacketReader::u64() {
  auto hi = u32();
  auto lo = u32();
  if (!hi || !lo) return std::nullopt;
  // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  return (std::uint64_t{*hi} << 32) | *lo;
}

std::optional<std::span<const std::byte>> PacketReader::string_view() {
  auto n = u32();
  if (!n) return std::nullopt;
  return take(*n);
}

std::optional<std::string> PacketReader::string() {
  auto b = string_view();
  if (!b) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(b->data()), b->size());
}

std::optional<FileAttributes> PacketReader::attrs() {
  auto flags = u32();
  if (!flags) return std::nullopt;
  FileAttributes a;
  if (*flags & kAttrSize) {
    if (!(a.size = u64())) return std::nullopt;
  }
  if (*flags & kAttrUidGid) {
    a.uid = u32();
    a.gid = u32();
    // Testing gid alone is enough: if uid was short, the reader is already at its end and gid is
    // empty too.
    if (!a.gid) return std::nullopt;
  }
  if (*flags & kAttrPermissions) {
    if (!(a.permissions = u32())) return std::nullopt;
  }
  if (*flags & kAttrAccessModTime) {
    a.atime = u32();
    a.mtime = u32();
    if (!a.mtime) return std::nullopt;
  }
  if (*flags & kAttrExtended) {
    auto count = u32();
    if (!count) return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
      // Extended pairs are dropped but must still be stepped over, because in a name list the next
      // entry follows directly. A false count ends at the first short read, since each pair takes
      // at least eight bytes.
      if (!string_view() || !string_view()) return std::nullopt;
    }
  }
  return a;
}

Result<StatusReply> decode_status(std::span<const std::byte> body) {
  PacketReader r(body);
  StatusReply s;
  auto code = r.u32();
  if (!code) return malformed("short status");
  s.code = *code;
  // Version 3 servers send the message and language tag; very old ones may
  // not, and the code alone still says what happened.
  if (r.remaining() > 0) {
    auto message = r.string();
    if (!message) return malformed("short status message");
    s.message = std::move(*message);
    if (r.remaining() > 0) {
      // A damaged language tag is ignored and leaves the field empty, while a damaged message
      // fails the whole reply.
      if (auto language = r.string()) s.language = std::move(*language);
    }
  }
  return s;
}

Result<std::string> decode_handle(std::span<const std::byte> body) {
  PacketReader r(body);
  auto handle = r.string();
  if (!handle) return malformed("short handle");
  // The protocol caps handles at 256 bytes.
  if (handle->size() > 256) return malformed("handle longer than 256 bytes");
  return std::move(*handle);
}

Result<std::vector<NameEntry>> decode_names(std::span<const std::byte> body) {
  PacketReader r(body);
  auto count = r.u32();
  if (!count) return malformed("short name list");
  std::vector<NameEntry> names;
  // Each entry takes at least 12 bytes, so a count the body cannot hold is
  // refused before anything is reserved for it.
  if (*count > r.remaining() / 12) return malformed("name count larger than the message");
  names.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    NameEntry e;
    auto filename = r.string();
    auto longname = r.string();
    auto attrs = longname ? r.attrs() : std::nullopt;
    if (!filename || !longname || !attrs) return malformed("short name entry");
    e.filename = std::move(*filename);
    e.longname = std::move(*longname);
    e.attrs = *attrs;
    names.push_back(std::move(e));
  }
  return names;
}

Result<FileAttributes> decode_attrs_reply(std::span<const std::byte> body) {
  PacketReader r(body);
  auto attrs = r.attrs();
  if (!attrs) return malformed("short attributes");
  return *attrs;
}

Result<ServerLimits> decode_limits(std::span<const std::byte> body) {
  PacketReader r(body);
  ServerLimits l;
  auto packet = r.u64();
  auto read = r.u64();
  auto write = r.u64();
  auto handles = r.u64();
  // The last field stands for all four, as a short read earlier leaves nothing for it; the
  // dereferences below rely on this.
  if (!handles) return malformed("short limits reply");
  l.max_packet_length = *packet;
  l.max_read_length = *read;
  l.max_write_length = *write;
  l.max_open_handles = *handles;
  return l;
}

Result<VersionReply> decode_version(std::span<const std::byte> body) {
  PacketReader r(body);
  VersionReply v;
  auto version = r.u32();
  if (!version) return malformed("short version");
  v.version = *version;
  // Pairs have no count in front and run to the end of the body. Each round consumes at least
  // eight bytes or returns an error, so the loop ends.
  while (r.remaining() > 0) {
    auto name = r.string();
    auto data = name ? r.string() : std::nullopt;
    if (!data) return malformed("short extension pair");
    v.extensions.emplace_back(std::move(*name), std::move(*data));
  }
  return v;
}

}  // namespace velnorix::remote_files::sftp
