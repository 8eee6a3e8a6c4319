#pragma once
// An ordered, reliable byte stream as protocol clients see it. The SFTP and
// SCP clients speak over one of these, so the same client code runs over an
// SSH channel in the program and over a pipe to a local server in tests.
//
// One reader and one writer may be active at a time (a read and a write may
// overlap; two reads may not). Failures are returned, never thrown, so a
// client can turn them into its own error texts.
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace velnorix {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads at least one byte into `into` and returns the count; 0 means the
  // peer ended the stream (end of file). Waits as long as the peer is silent:
  // callers that need a time limit race it against a timer and call close().
  virtual asio::awaitable<Result<std::size_t>> read_some(std::span<std::byte> into) = 0;

  // Writes all of `bytes` (waiting for window or buffer space as needed).
  virtual asio::awaitable<Status> write_all(std::span<const std::byte> bytes) = 0;

  // Writes `head`, then `body`, as one write_all of the two joined would:
  // for a caller whose header and data lie apart. A stream may join them
  // without copying all of `body`. By default they are copied into one
  // buffer and written at once. Handing `body` to the kernel as it lies is
  // not the cheaper way everywhere: on the machines measured, a pipe fed
  // straight from a large upload buffer (in two writes or one gathering
  // write) carried half as many bytes per second as one fed from the copy.
  virtual asio::awaitable<Status> write_joined(std::span<const std::byte> head, std::span<const std::byte> body) {
    std::vector<std::byte> joined;
    joined.reserve(head.size() + body.size());
    joined.insert(joined.end(), head.begin(), head.end());
    joined.insert(joined.end(), body.begin(), body.end());
    co_return co_await write_all(joined);
  }

  // How many bytes writes have handed on so far, also part way through a
  // write_all; lets a caller tell a long write on a slow link from a
  // stalled one. Safe from any thread. A stream that does not count
  // reports 0 throughout.
  virtual std::uint64_t bytes_written() const { return 0; }

  // Tells the peer no more bytes follow; reading stays possible.
  virtual asio::awaitable<Status> send_eof() = 0;

  // Ends the stream at once: pending and later reads and writes fail.
  // Safe to call more than once and from the stream's executor only.
  virtual void close() = 0;
};

}  // namespace velnorix
