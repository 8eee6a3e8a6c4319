#include "remote_files/sftp_client.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "base/async_mutex.h"
#include "base/wake_timer.h"
#include "remote_files/text.h"

namespace velnorix::remote_files {
namespace detail {

using Clock = std::chrono::steady_clock;
using sftp::PacketWriter;

struct Reply {
  std::uint8_t type = 0;
  std::vector<std::byte> body;  // after the request id
};

// Where one reply lands. Completed once, by the reply or by the session's
// failure; the waiter, if any, resumes on the session's executor.
struct ReplySlot {
  std::optional<Result<Reply>> result;
  std::shared_ptr<velnorix::detail::PendingOp<>> waiter;

  void complete(Result<Reply> r) {
    if (result) return;
    result.emplace(std::move(r));
    if (auto w = std::move(waiter)) w->complete();
  }
};

constexpr std::size_t kReadChunk = 256 * 1024;

class SftpConnection : public std::enable_shared_from_this<SftpConnection> {
 public:
  SftpConnection(std::unique_ptr<ByteStream> stream, asio::any_io_executor executor, SftpOptions options)
      : stream_(std::move(stream)), executor_(executor), options_(options), timer_(executor) {
    rx_.resize(kReadChunk);
  }

  void run() {
    asio::co_spawn(executor_, read_loop(shared_from_this()), asio::detached);
    asio::co_spawn(executor_, watch(shared_from_this()), asio::detached);
  }

  // The start: INIT, VERSION, and the limits when announced.
  asio::awaitable<Status> handshake() {
    begin_wait();
    init_slot_ = std::make_shared<ReplySlot>();
    auto init = PacketWriter(sftp::kInit).u32(sftp::kProtocolVersion);
    const auto init_bytes = std::move(init).finish();
    if (auto sent = co_await send(init_bytes); !sent) co_return std::move(sent).err();
    auto reply = co_await wait(init_slot_);
    init_slot_.reset();
    if (!reply) co_return std::move(reply).err();
    auto version = sftp::decode_version(reply->body);
    if (!version) co_return std::move(version).err();
    if (version->version != sftp::kProtocolVersion)
      co_return error("the server speaks SFTP version " + std::to_string(version->version) + ", not 3");
    version_ = version->version;
    extensions_ = std::move(version->extensions);

    const bool has_limits = std::any_of(extensions_.begin(), extensions_.end(), [](const auto& e) {
      return e.first == "limits@openssh.com" && e.second == "1";
    });
    if (has_limits) {
      const auto id = next_id();
      auto limits = co_await request(id, PacketWriter(sftp::kExtended, id).string("limits@openssh.com"));
      if (!limits) co_return std::move(limits).err();
      if (limits->type != sftp::kExtendedReply) co_return unexpected(limits->type);
      auto decoded = sftp::decode_limits(limits->body);
      if (!decoded) co_return std::move(decoded).err();
      apply_limits(*decoded);
    }
    co_return ok_status();
  }

  std::uint32_t next_id() { return next_id_++; }

  // Registers a reply slot for each packet, then sends them in one write.
  asio::awaitable<Result<std::vector<std::shared_ptr<ReplySlot>>>> send_requests(
      std::vector<std::pair<std::uint32_t, PacketWriter>> requests) {
    std::vector<std::byte> batch;
    auto slots = register_requests(requests, batch);
    if (failure_) co_return error(*failure_);
    auto sent = co_await send(batch);
    if (!sent) co_return std::move(sent).err();
    co_return slots;
  }

  // The same without waiting for the write: a write waits for the
  // connection's turn, and a reader that waited for each of its requests to
  // leave spent most of a download there instead of taking replies. Writes
  // leave in the order of the calls; a failed one fails the session, and
  // with it every slot.
  std::vector<std::shared_ptr<ReplySlot>> post_requests(std::vector<std::pair<std::uint32_t, PacketWriter>> requests) {
    std::vector<std::byte> batch;
    auto slots = register_requests(requests, batch);
    if (!failure_) asio::co_spawn(executor_, send_posted(shared_from_this(), std::move(batch)), asio::detached);
    return slots;
  }

  // One whole request the caller built: `head`, then `body` (which may be
  // empty), both of which must stay as they are until this returns.
  asio::awaitable<Result<std::shared_ptr<ReplySlot>>> send_packet(std::uint32_t id, std::span<const std::byte> head,
                                                                  std::span<const std::byte> body) {
    begin_wait();
    if (failure_) co_return error(*failure_);
    auto slot = register_slot(id);
    auto sent = co_await send(head, body);
    if (!sent) co_return std::move(sent).err();
    co_return slot;
  }

  asio::awaitable<Result<std::shared_ptr<ReplySlot>>> send_request(std::uint32_t id, PacketWriter packet) {
    std::vector<std::pair<std::uint32_t, PacketWriter>> one;
    one.emplace_back(id, std::move(packet));
    auto slots = co_await send_requests(std::move(one));
    if (!slots) co_return std::move(slots).err();
    co_return std::move(slots->front());
  }

  asio::awaitable<Result<Reply>> request(std::uint32_t id, PacketWriter packet) {
    auto slot = co_await send_request(id, std::move(packet));
    if (!slot) co_return std::move(slot).err();
    co_return co_await wait(*slot);
  }

  asio::awaitable<Result<Reply>> wait(std::shared_ptr<ReplySlot> slot) {
    if (!slot->result) {
      // The initiation captures only a raw pointer: GCC 12 destroys a
      // capturing lambda inside a co_await expression twice.
      ReplySlot* raw = slot.get();
      co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
          [raw](auto handler) { raw->waiter = velnorix::detail::make_pending_op<>(std::move(handler)); },
          asio::use_awaitable);
    }
    co_return std::move(*slot->result);
  }

  // Ends the session: pending requests fail with `reason`, later ones too.
  void fail(std::string reason) {
    if (failure_) return;
    failure_ = std::move(reason);
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, slot] : pending) slot->complete(error(*failure_));
    if (init_slot_) init_slot_->complete(error(*failure_));
    timer_.wake();
    stream_->close();
  }

  bool failed() const { return failure_.has_value(); }

  static Error unexpected(std::uint8_t type) {
    return error("Bad SFTP message from the server: unexpected reply type " + std::to_string(type));
  }

  std::uint32_t version_ = 0;
  std::vector<std::pair<std::string, std::string>> extensions_;
  std::uint32_t read_size_ = kDefaultRequestSize;
  std::uint32_t write_size_ = kDefaultRequestSize;
  std::uint32_t depth_ = kDefaultRequestDepth;

 private:
  void apply_limits(const sftp::ServerLimits& l) {
    std::uint64_t cap = kMaxRequestSize;
    // Room for the headers of a READ reply or a WRITE request.
    if (l.max_packet_length > 1024) cap = std::min<std::uint64_t>(cap, l.max_packet_length - 1024);
    auto pick = [&](std::uint64_t stated, std::uint64_t floor) {
      std::uint64_t size = stated ? std::min(stated, cap) : cap;
      return static_cast<std::uint32_t>(std::max(size, floor));
    };
    read_size_ = pick(l.max_read_length, 64);
    write_size_ = pick(l.max_write_length, 64);
    if (l.max_open_handles) depth_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(depth_, l.max_open_handles));
  }

  bool awaiting() const { return !pending_.empty() || init_slot_ || writing_ > 0; }

  // A reply slot for each packet (already failed once the session has),
  // and the packets' bytes in `batch`.
  std::vector<std::shared_ptr<ReplySlot>> register_requests(
      std::vector<std::pair<std::uint32_t, PacketWriter>>& requests, std::vector<std::byte>& batch) {
    begin_wait();
    std::vector<std::shared_ptr<ReplySlot>> slots;
    for (auto& [id, packet] : requests) {
      // A lone request (a WRITE with its data) is sent without a copy.
      if (requests.size() == 1) batch = std::move(packet).finish();
      else {
        auto bytes = std::move(packet).finish();
        batch.insert(batch.end(), bytes.begin(), bytes.end());
      }
      slots.push_back(register_slot(id));
    }
    return slots;
  }

  // Where the reply to `id` will land; already failed once the session has.
  std::shared_ptr<ReplySlot> register_slot(std::uint32_t id) {
    auto slot = std::make_shared<ReplySlot>();
    if (failure_) slot->complete(error(*failure_));
    else pending_.emplace(id, slot);
    return slot;
  }

  // The spawned write owns its bytes and the session.
  static asio::awaitable<void> send_posted(std::shared_ptr<SftpConnection> self, std::vector<std::byte> batch) {
    (void)co_await self->send(batch);
  }

  // Called before anything is sent: when nothing was awaited, the clock
  // starts now rather than at the last, possibly long past, activity.
  void begin_wait() {
    if (!awaiting()) {
      last_activity_ = Clock::now();
      timer_.wake();
    }
  }

  asio::awaitable<Status> send(std::span<const std::byte> bytes) { co_return co_await send(bytes, {}); }

  // `head` and then `body` (a request's data where they lie in the caller's
  // memory), as one packet.
  asio::awaitable<Status> send(std::span<const std::byte> head, std::span<const std::byte> body) {
    auto lock = co_await write_lock_.lock();
    if (failure_) co_return error(*failure_);
    // One stream write per packet: the watch sees a long write on a slow
    // link move by the stream's byte count.
    ++writing_;
    timer_.wake();  // the watch starts sampling the write
    // Separate statements: GCC 12 mishandles co_await inside a conditional
    // expression.
    Status written = ok_status();
    if (body.empty()) written = co_await stream_->write_all(head);
    else written = co_await stream_->write_joined(head, body);
    --writing_;
    last_activity_ = Clock::now();
    if (!written) {
      fail(written.err().text);
      co_return std::move(written).err();
    }
    if (failure_) co_return error(*failure_);
    co_return ok_status();
  }

  // Makes `n` bytes available from rx_start_; false once the session ended.
  asio::awaitable<bool> fill(std::size_t n) {
    while (rx_end_ - rx_start_ < n) {
      if (rx_start_ + n > rx_.size()) {
        std::memmove(rx_.data(), rx_.data() + rx_start_, rx_end_ - rx_start_);
        rx_end_ -= rx_start_;
        rx_start_ = 0;
        if (n > rx_.size()) rx_.resize(n);
      }
      auto got = co_await stream_->read_some(std::span(rx_).subspan(rx_end_));
      if (failure_) co_return false;
      if (!got) {
        fail(got.err().text);
        co_return false;
      }
      if (*got == 0) {
        fail("the SFTP server closed the connection");
        co_return false;
      }
      rx_end_ += *got;
      last_activity_ = Clock::now();
    }
    co_return true;
  }

  static asio::awaitable<void> read_loop(std::shared_ptr<SftpConnection> self) {
    co_await self->read_packets();
  }

  asio::awaitable<void> read_packets() {
    while (!failure_) {
      if (!co_await fill(4)) co_return;
      std::uint32_t length = 0;
      for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<std::uint8_t>(rx_[rx_start_ + i]);
      if (length < 1 || length > sftp::kMaxPacketLength) {
        fail("Bad SFTP message from the server: length " + std::to_string(length));
        co_return;
      }
      if (!co_await fill(4 + std::size_t{length})) co_return;
      std::span<const std::byte> packet(rx_.data() + rx_start_ + 4, length);
      rx_start_ += 4 + std::size_t{length};
      dispatch(packet);
    }
  }

  void dispatch(std::span<const std::byte> packet) {
    const auto type = static_cast<std::uint8_t>(packet[0]);
    if (init_slot_) {
      // Nothing but the VERSION reply can come before it.
      if (type != sftp::kVersion) return fail(unexpected(type).text);
      init_slot_->complete(Reply{type, {packet.begin() + 1, packet.end()}});
      return;
    }
    if (packet.size() < 5) return fail("Bad SFTP message from the server: no request id");
    std::uint32_t id = 0;
    for (int i = 1; i < 5; ++i) id = (id << 8) | static_cast<std::uint8_t>(packet[i]);
    auto it = pending_.find(id);
    if (it == pending_.end()) return fail("Bad SFTP message from the server: reply to unknown request " + std::to_string(id));
    auto slot = std::move(it->second);
    pending_.erase(it);
    slot->complete(Reply{type, {packet.begin() + 5, packet.end()}});
  }

  static asio::awaitable<void> watch(std::shared_ptr<SftpConnection> self) { co_await self->watch_replies(); }

  asio::awaitable<void> watch_replies() {
    while (!failure_) {
      if (!awaiting()) {
        co_await timer_.wait();
        continue;
      }
      const auto now = Clock::now();
      // A write still moving is activity too. It is sampled a few times
      // per limit, so a write that stops is noticed about a limit later.
      if (writing_ > 0 && stream_->bytes_written() != written_seen_) {
        written_seen_ = stream_->bytes_written();
        last_activity_ = now;
      }
      const auto deadline = last_activity_ + options_.reply_limit;
      if (now >= deadline) {
        fail("no reply from the SFTP server within " + seconds_text(options_.reply_limit) + " seconds");
        co_return;
      }
      co_await timer_.wait_until(writing_ > 0 ? std::min(deadline, now + options_.reply_limit / 4) : deadline);
    }
  }

  std::unique_ptr<ByteStream> stream_;
  asio::any_io_executor executor_;
  SftpOptions options_;
  WakeTimer timer_;
  AsyncMutex write_lock_;
  std::unordered_map<std::uint32_t, std::shared_ptr<ReplySlot>> pending_;
  std::shared_ptr<ReplySlot> init_slot_;
  std::uint32_t next_id_ = 1;
  std::optional<std::string> failure_;
  Clock::time_point last_activity_ = Clock::now();
  int writing_ = 0;
  std::uint64_t written_seen_ = 0;
  std::vector<std::byte> rx_;
  std::size_t rx_start_ = 0;
  std::size_t rx_end_ = 0;
};

}  // namespace detail

namespace {

using detail::Reply;
using sftp::PacketWriter;

Status expect_ok(const Result<Reply>& reply) {
  if (!reply) return reply.err();
  if (reply->type != sftp::kStatus) return detail::SftpConnection::unexpected(reply->type);
  auto status = sftp::decode_status(reply->body);
  if (!status) return std::move(status).err();
  if (status->code != sftp::kOk) return error(sftp::status_text(*status));
  return ok_status();
}

// The error of a reply that is a STATUS where something else was expected.
template <class T>
Result<T> refused(const Reply& reply) {
  if (reply.type != sftp::kStatus) return detail::SftpConnection::unexpected(reply.type);
  auto status = sftp::decode_status(reply.body);
  if (!status) return std::move(status).err();
  if (status->code == sftp::kOk) return error("Bad SFTP message from the server: success where a reply was due");
  return error(sftp::status_text(*status));
}

Result<sftp::FileAttributes> attrs_of(Result<Reply> reply) {
  if (!reply) return std::move(reply).err();
  if (reply->type != sftp::kAttrs) return refused<sftp::FileAttributes>(*reply);
  return sftp::decode_attrs_reply(reply->body);
}

Result<std::string> handle_of(Result<Reply> reply) {
  if (!reply) return std::move(reply).err();
  if (reply->type != sftp::kHandle) return refused<std::string>(*reply);
  return sftp::decode_handle(reply->body);
}

}  // namespace

asio::awaitable<Result<SftpSession>> SftpSession::start(std::unique_ptr<ByteStream> stream,
                                                        asio::any_io_executor executor, SftpOptions options) {
  auto connection = std::make_shared<detail::SftpConnection>(std::move(stream), executor, options);
  connection->run();
  SftpSession session(connection);
  auto ready = co_await connection->handshake();
  if (!ready) co_return std::move(ready).err();
  co_return std::move(session);
}

SftpSession::SftpSession(std::shared_ptr<detail::SftpConnection> connection) : connection_(std::move(connection)) {}
SftpSession::SftpSession(SftpSession&&) noexcept = default;
SftpSession& SftpSession::operator=(SftpSession&&) noexcept = default;

SftpSession::~SftpSession() {
  if (connection_) connection_->fail("the SFTP session was closed");
}

Status SftpSession::close() {
  if (connection_->failed()) return error("the SFTP session had already ended");
  connection_->fail("the SFTP session was closed");
  return ok_status();
}

std::uint32_t SftpSession::version() const { return connection_->version_; }
const std::vector<std::pair<std::string, std::string>>& SftpSession::extensions() const {
  return connection_->extensions_;
}
std::uint32_t SftpSession::read_request_size() const { return connection_->read_size_; }
std::uint32_t SftpSession::write_request_size() const { return connection_->write_size_; }
std::uint32_t SftpSession::request_depth() const { return connection_->depth_; }

asio::awaitable<Result<std::string>> SftpSession::realpath(std::string path) {
  const auto id = connection_->next_id();
  auto reply = co_await connection_->request(id, PacketWriter(sftp::kRealpath, id).string(path));
  if (!reply) co_return std::move(reply).err();
  if (reply->type != sftp::kName) co_return refused<std::string>(*reply);
  auto names = sftp::decode_names(reply->body);
  if (!names) co_return std::move(names).err();
  if (names->empty()) co_return error("the server resolved the path to no name");
  co_return std::move(names->front().filename);
}

asio::awaitable<Result<std::vector<sftp::NameEntry>>> SftpSession::read_dir(std::string path) {
  auto& c = *connection_;
  auto id = c.next_id();
  auto handle = handle_of(co_await c.request(id, PacketWriter(sftp::kOpendir, id).string(path)));
  if (!handle) co_return std::move(handle).err();
  std::vector<sftp::NameEntry> entries;
  std::size_t held = 0;
  unsigned empty_replies = 0;
  for (;;) {
    id = c.next_id();
    auto reply = co_await c.request(id, PacketWriter(sftp::kReaddir, id).string(*handle));
    if (!reply) co_return std::move(reply).err();
    if (reply->type == sftp::kStatus) {
      auto status = sftp::decode_status(reply->body);
      if (!status) co_return std::move(status).err();
      if (status->code == sftp::kEof) break;
      co_return refused<std::vector<sftp::NameEntry>>(*reply);
    }
    if (reply->type != sftp::kName) co_return detail::SftpConnection::unexpected(reply->type);
    auto names = sftp::decode_names(reply->body);
    if (!names) co_return std::move(names).err();
    empty_replies = names->empty() ? empty_replies + 1 : 0;
    if (empty_replies > kMaxEmptyReaddirReplies)
      co_return error("the server sent " + std::to_string(empty_replies) + " directory replies in a row without names");
    for (auto& n : *names) {
      if (n.filename == "." || n.filename == "..") continue;
      held += sizeof(sftp::NameEntry) + n.filename.size() + n.longname.size();
      if (held > kMaxListingBytes)
        co_return error("the directory holds more entries than one listing may (over " +
                        std::to_string(kMaxListingBytes / (1024 * 1024)) + " MiB after " +
                        std::to_string(entries.size()) + " entries)");
      entries.push_back(std::move(n));
    }
  }
  auto closed = co_await close_handle(std::move(*handle));
  if (!closed) co_return std::move(closed).err();
  co_return entries;
}

asio::awaitable<Result<sftp::FileAttributes>> SftpSession::stat(std::string path) {
  const auto id = connection_->next_id();
  co_return attrs_of(co_await connection_->request(id, PacketWriter(sftp::kStat, id).string(path)));
}

asio::awaitable<Result<sftp::FileAttributes>> SftpSession::lstat(std::string path) {
  const auto id = connection_->next_id();
  co_return attrs_of(co_await connection_->request(id, PacketWriter(sftp::kLstat, id).string(path)));
}

asio::awaitable<std::vector<Result<sftp::FileAttributes>>> SftpSession::stat_all(std::vector<std::string> paths) {
  auto& c = *connection_;
  std::vector<std::pair<std::uint32_t, PacketWriter>> requests;
  for (const auto& p : paths) {
    const auto id = c.next_id();
    requests.emplace_back(id, std::move(PacketWriter(sftp::kStat, id).string(p)));
  }
  std::vector<Result<sftp::FileAttributes>> out;
  auto slots = co_await c.send_requests(std::move(requests));
  if (!slots) {
    for (std::size_t i = 0; i < paths.size(); ++i) out.push_back(slots.err());
    co_return out;
  }
  for (auto& slot : *slots) out.push_back(attrs_of(co_await c.wait(slot)));
  co_return out;
}

asio::awaitable<Status> SftpSession::mkdir(std::string path) {
  const auto id = connection_->next_id();
  // No attributes: the server applies its own default mode.
  co_return expect_ok(co_await connection_->request(id, PacketWriter(sftp::kMkdir, id).string(path).u32(0)));
}

asio::awaitable<Status> SftpSession::rmdir(std::string path) {
  const auto id = connection_->next_id();
  co_return expect_ok(co_await connection_->request(id, PacketWriter(sftp::kRmdir, id).string(path)));
}

asio::awaitable<Status> SftpSession::remove(std::string path) {
  const auto id = connection_->next_id();
  co_return expect_ok(co_await connection_->request(id, PacketWriter(sftp::kRemove, id).string(path)));
}

asio::awaitable<Result<std::string>> SftpSession::open(std::string path, std::uint32_t flags) {
  const auto id = connection_->next_id();
  co_return handle_of(
      co_await connection_->request(id, PacketWriter(sftp::kOpen, id).string(path).u32(flags).u32(0)));
}

asio::awaitable<Status> SftpSession::close_handle(std::string handle) {
  const auto id = connection_->next_id();
  co_return expect_ok(co_await connection_->request(id, PacketWriter(sftp::kClose, id).string(handle)));
}

SftpFileReader SftpSession::reader(std::string handle) { return SftpFileReader(connection_, std::move(handle)); }
SftpFileWriter SftpSession::writer(std::string handle) { return SftpFileWriter(connection_, std::move(handle)); }

SftpFileReader::SftpFileReader(std::shared_ptr<detail::SftpConnection> c, std::string handle)
    : connection_(std::move(c)), handle_(std::move(handle)) {}

void SftpFileReader::top_up() {
  auto& c = *connection_;
  std::vector<std::pair<std::uint32_t, PacketWriter>> requests;
  std::vector<InFlight> added;
  auto add = [&](std::uint64_t offset, std::uint32_t length) {
    const auto id = c.next_id();
    requests.emplace_back(id, std::move(PacketWriter(sftp::kRead, id).string(handle_).u64(offset).u32(length)));
    added.push_back({offset, length, nullptr});
  };
  // A retry covers the hole a short reply left, so it goes before (and
  // in front of) everything still in flight.
  std::size_t retries = 0;
  while (!retries_.empty()) {
    add(retries_.front().first, retries_.front().second);
    retries_.pop_front();
    ++retries;
  }
  // New requests go out in groups of an eighth of the depth, not one per
  // reply taken: one lone request after every reply cost the server side
  // (a wake-up and a pass through its loop each) enough to slow a fast
  // download by a fifth, and the depth left in flight is still plenty.
  const std::size_t group = std::max<std::size_t>(1, c.depth_ / 8);
  if (retries == 0 && !in_flight_.empty() && in_flight_.size() + group > c.depth_) return;
  while (!end_seen_ && in_flight_.size() + added.size() < c.depth_) {
    add(next_offset_, c.read_size_);
    next_offset_ += c.read_size_;
  }
  if (requests.empty()) return;
  auto slots = c.post_requests(std::move(requests));
  for (std::size_t i = 0; i < added.size(); ++i) added[i].slot = std::move(slots[i]);
  for (std::size_t i = retries; i-- > 0;) in_flight_.push_front(std::move(added[i]));
  for (std::size_t i = retries; i < added.size(); ++i) in_flight_.push_back(std::move(added[i]));
}

Result<Unit> SftpFileReader::take_reply(InFlight request) {
  auto& reply = *request.slot->result;
  if (!reply) return reply.err();
  if (reply->type == sftp::kStatus) {
    auto status = sftp::decode_status(reply->body);
    if (!status) return std::move(status).err();
    if (status->code != sftp::kEof) return error(sftp::status_text(*status));
    // The end of the file: what is still in flight lies beyond it.
    end_seen_ = true;
    in_flight_.clear();
    retries_.clear();
    return ok_status();
  }
  if (reply->type != sftp::kData) return detail::SftpConnection::unexpected(reply->type);
  sftp::PacketReader r(reply->body);
  auto data = r.string_view();
  if (!data) return error("Bad SFTP message from the server: short data");
  if (data->empty() || data->size() > request.length)
    return error("Bad SFTP message from the server: " + std::to_string(data->size()) + " bytes for a read of " +
                 std::to_string(request.length));
  if (data->size() < request.length) {
    retries_.emplace_back(request.offset + data->size(), static_cast<std::uint32_t>(request.length - data->size()));
  }
  // The reply's body is kept as it is: the data are its bytes after the
  // length field, so they are not copied once more.
  const auto length = data->size();
  current_ = std::move(reply->body);
  current_pos_ = current_.size() - r.remaining() - length;
  current_end_ = current_pos_ + length;
  return ok_status();
}

asio::awaitable<Result<std::size_t>> SftpFileReader::read(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (current_pos_ < current_end_) {
      const auto n = std::min(out.size() - done, current_end_ - current_pos_);
      std::memcpy(out.data() + done, current_.data() + current_pos_, n);
      current_pos_ += n;
      done += n;
      continue;
    }
    top_up();
    if (in_flight_.empty()) break;
    auto request = std::move(in_flight_.front());
    in_flight_.pop_front();
    auto reply = co_await connection_->wait(request.slot);
    request.slot->result.emplace(std::move(reply));
    if (auto taken = take_reply(std::move(request)); !taken) co_return std::move(taken).err();
  }
  co_return done;
}

SftpFileWriter::SftpFileWriter(std::shared_ptr<detail::SftpConnection> c, std::string handle)
    : connection_(std::move(c)),
      handle_(std::move(handle)),
      // The WRITE header before the data has the same size for every request.
      header_size_(write_header(0, 0, 0).size()) {}

std::vector<std::byte> SftpFileWriter::write_header(std::uint32_t id, std::uint64_t offset, std::size_t length) const {
  return PacketWriter(sftp::kWrite, id)
      .string(handle_)
      .u64(offset)
      .u32(static_cast<std::uint32_t>(length))
      .finish_before(length);
}

asio::awaitable<Status> SftpFileWriter::await_oldest() {
  auto [slot, length] = std::move(in_flight_.front());
  in_flight_.pop_front();
  auto acked = expect_ok(co_await connection_->wait(slot));
  if (acked) acknowledged_ += length;
  co_return acked;
}

asio::awaitable<Status> SftpFileWriter::write(std::span<const std::byte> data) {
  const std::size_t request_size = connection_->write_size_;
  while (!data.empty()) {
    // A whole request's worth with nothing gathered before it goes out from
    // the caller's bytes: only its header is built here.
    if (packet_.size() <= header_size_ && data.size() >= request_size) {
      if (auto sent = co_await send_request(data.first(request_size)); !sent) co_return sent;
      data = data.subspan(request_size);
      continue;
    }
    if (packet_.empty()) {
      packet_.reserve(header_size_ + request_size);
      packet_.resize(header_size_);
    }
    const auto n = std::min(data.size(), header_size_ + request_size - packet_.size());
    packet_.insert(packet_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    data = data.subspan(n);
    if (packet_.size() == header_size_ + request_size) {
      if (auto sent = co_await send_gathered(); !sent) co_return sent;
    }
  }
  co_return ok_status();
}

asio::awaitable<Status> SftpFileWriter::send_gathered() {
  const auto status = co_await send_request({});
  // The buffer is taken again for the next request: the send is complete.
  packet_.resize(header_size_);
  co_return status;
}

asio::awaitable<Status> SftpFileWriter::send_request(std::span<const std::byte> data) {
  auto& c = *connection_;
  while (in_flight_.size() >= c.depth_) {
    if (auto acked = co_await await_oldest(); !acked) co_return acked;
  }
  // Either the gathered data, after the header's room in the buffer, or
  // `data` with a header of its own.
  const bool gathered = data.empty();
  const auto length = gathered ? packet_.size() - header_size_ : data.size();
  const auto id = c.next_id();
  const auto head = write_header(id, offset_, length);
  if (gathered) std::copy(head.begin(), head.end(), packet_.begin());
  const std::span<const std::byte> first = gathered ? std::span<const std::byte>(packet_) : std::span(head);
  auto slot = co_await c.send_packet(id, first, data);
  if (!slot) co_return std::move(slot).err();
  in_flight_.emplace_back(std::move(*slot), length);
  offset_ += length;
  co_return ok_status();
}

asio::awaitable<Status> SftpFileWriter::finish() {
  if (packet_.size() > header_size_) {
    if (auto sent = co_await send_gathered(); !sent) co_return sent;
  }
  while (!in_flight_.empty()) {
    if (auto acked = co_await await_oldest(); !acked) co_return acked;
  }
  co_return ok_status();
}

}  // namespace velnorix::remote_files
