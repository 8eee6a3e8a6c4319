#pragma once
// An SFTP version 3 client over any ByteStream (an SSH channel in the
// program, a pipe to a local sftp-server in tests).
//
// Every request waits at most `reply_limit` for the server. The clock runs
// from the last byte that moved on the stream in either direction, not from
// the request itself, so a slow link with many requests in flight is not
// taken for a dead one; when the limit passes with nothing moving, every
// pending request fails and the stream is closed.
//
// Reads and writes of file data are pipelined the way OpenSSH's sftp does
// it: requests of 32,768 bytes, or of the server's stated read and write
// limits (at most 261,120 bytes) when it announces "limits@openssh.com",
// with up to 64 of them (or the server's handle limit, if lower) in flight.
//
// Threading: a session and everything made from it are used from the
// stream's executor only (a strand); replies are read by a task of the
// session's own on that executor.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/result.h"
#include "remote_files/sftp_wire.h"

namespace velnorix::remote_files {

struct SftpOptions {
  std::chrono::milliseconds reply_limit{10'000};
};

// OpenSSH sftp's defaults: the copy buffer and the outstanding requests.
inline constexpr std::uint32_t kDefaultRequestSize = 32'768;
inline constexpr std::uint32_t kDefaultRequestDepth = 64;
// The most one directory read holds: the entries' names and attributes as
// they lie in memory. A server that never ends a listing (or lists a folder
// of millions) fails it beyond this instead of filling memory; a folder of
// a hundred thousand entries (about 200 bytes each here) stays well within.
inline constexpr std::size_t kMaxListingBytes = 64 * 1024 * 1024;
// How many READDIR replies in a row may bring no names before the listing
// counts as going nowhere.
inline constexpr unsigned kMaxEmptyReaddirReplies = 1000;

// OpenSSH's cap on a request's data: its message limit less room for headers.
inline constexpr std::uint32_t kMaxRequestSize = sftp::kMaxPacketLength - 1024;

namespace detail {
class SftpConnection;
struct ReplySlot;
}  // namespace detail

class SftpFileReader;
class SftpFileWriter;

class SftpSession {
 public:
  // INIT and VERSION, then the server's limits when it announces them.
  // Takes the stream; `executor` is the stream's, and the call is made on it.
  static asio::awaitable<Result<SftpSession>> start(std::unique_ptr<ByteStream> stream,
                                                    asio::any_io_executor executor, SftpOptions options = {});

  SftpSession(SftpSession&&) noexcept;
  SftpSession& operator=(SftpSession&&) noexcept;
  // Releases the session: the stream closes, pending requests fail.
  ~SftpSession();

  asio::awaitable<Result<std::string>> realpath(std::string path);
  // Every entry, "." and ".." left out. Fails once the entries would take
  // more than kMaxListingBytes.
  asio::awaitable<Result<std::vector<sftp::NameEntry>>> read_dir(std::string path);
  // STAT (links followed) and LSTAT.
  asio::awaitable<Result<sftp::FileAttributes>> stat(std::string path);
  asio::awaitable<Result<sftp::FileAttributes>> lstat(std::string path);
  // STAT of many paths with all requests in flight at once.
  asio::awaitable<std::vector<Result<sftp::FileAttributes>>> stat_all(std::vector<std::string> paths);
  asio::awaitable<Status> mkdir(std::string path);
  asio::awaitable<Status> rmdir(std::string path);
  asio::awaitable<Status> remove(std::string path);

  // OPEN with `flags` (sftp::OpenFlags) and no attributes: the file handle.
  asio::awaitable<Result<std::string>> open(std::string path, std::uint32_t flags);
  asio::awaitable<Status> close_handle(std::string handle);

  // Pipelined reading from offset 0 and writing from offset 0 of an open
  // file. They keep the session alive while they exist.
  SftpFileReader reader(std::string handle);
  SftpFileWriter writer(std::string handle);

  std::uint32_t version() const;
  // The announced extensions, as name and data.
  const std::vector<std::pair<std::string, std::string>>& extensions() const;
  std::uint32_t read_request_size() const;
  std::uint32_t write_request_size() const;
  std::uint32_t request_depth() const;

  // Ends the session without waiting for anything; fails when it had
  // already ended (the stream failed or timed out).
  Status close();

 private:
  explicit SftpSession(std::shared_ptr<detail::SftpConnection> connection);
  std::shared_ptr<detail::SftpConnection> connection_;
};

class SftpFileReader {
 public:
  // Fills `out` from the current offset; fewer bytes only at the end of the
  // file, 0 once it is reached.
  asio::awaitable<Result<std::size_t>> read(std::span<std::byte> out);

 private:
  friend class SftpSession;
  SftpFileReader(std::shared_ptr<detail::SftpConnection> c, std::string handle);
  struct InFlight {
    std::uint64_t offset;
    std::uint32_t length;
    std::shared_ptr<detail::ReplySlot> slot;
  };
  // Sends requests up to the depth; the reader does not wait for them to
  // leave (a failed write fails their replies).
  void top_up();
  Result<Unit> take_reply(InFlight request);

  std::shared_ptr<detail::SftpConnection> connection_;
  std::string handle_;
  std::deque<InFlight> in_flight_;
  // The reply being handed out: its data lie in [current_pos_, current_end_).
  std::vector<std::byte> current_;
  std::size_t current_pos_ = 0;
  std::size_t current_end_ = 0;
  std::uint64_t next_offset_ = 0;
  bool end_seen_ = false;
  // Requests for the rest of a short reply go out before new ones.
  std::deque<std::pair<std::uint64_t, std::uint32_t>> retries_;
};

class SftpFileWriter {
 public:
  // Takes all of `data` at the current offset. Consecutive writes are
  // gathered into requests of the session's write size, so small slices
  // cost no more requests than one large write; a request's worth of
  // `data` with nothing gathered before it is sent from `data` itself,
  // without a copy (`data` must stay as it is until the call returns).
  // Waits for acknowledgements only as far as the request depth demands. A
  // refused write surfaces here or in finish().
  asio::awaitable<Status> write(std::span<const std::byte> data);
  // Sends what is gathered and waits until every write has been
  // acknowledged.
  asio::awaitable<Status> finish();
  // Bytes the server has confirmed written (STATUS OK of their WRITE), in
  // file order: what a transfer may count as moved.
  std::uint64_t acknowledged() const { return acknowledged_; }

 private:
  friend class SftpSession;
  SftpFileWriter(std::shared_ptr<detail::SftpConnection> c, std::string handle);
  asio::awaitable<Status> await_oldest();
  asio::awaitable<Status> send_gathered();
  // Sends one WRITE: `data` with a header of its own, or when empty what
  // the buffer gathered.
  asio::awaitable<Status> send_request(std::span<const std::byte> data);
  // The WRITE packet up to its data, for `length` bytes of data.
  std::vector<std::byte> write_header(std::uint32_t id, std::uint64_t offset, std::size_t length) const;

  std::shared_ptr<detail::SftpConnection> connection_;
  std::string handle_;
  // Each WRITE waiting for its answer, with the length of its data.
  std::deque<std::pair<std::shared_ptr<detail::ReplySlot>, std::size_t>> in_flight_;
  std::uint64_t offset_ = 0;
  std::uint64_t acknowledged_ = 0;
  // One request being gathered: its header's room, then its data. Reused
  // from request to request, so a transfer allocates it once.
  std::vector<std::byte> packet_;
  std::size_t header_size_ = 0;
};

}  // namespace velnorix::remote_files
