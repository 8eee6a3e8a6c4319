#pragma once
// The classic SCP exchange with the remote `scp` program on an exec
// channel: "scp -f" as the source of one file (download) and "scp -d -t" as
// the sink for one file (upload). Paths always follow "--", so one that
// begins with "-" is never taken for an option, and "-d" makes the sink
// refuse a target that is not a folder instead of writing a file there.
#include <asio/awaitable.hpp>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/byte_stream.h"
#include "base/result.h"
#include "platform/new_file.h"
#include "remote_files/ssh_channels.h"
#include "remote_files/transfer_progress.h"

namespace velnorix::remote_files {

// Reads through one 8,192-byte buffer, so bytes that arrive with a line
// stay there for the reads after it.
class BufferedReader {
 public:
  explicit BufferedReader(ByteStream& stream) : stream_(stream) {}
  // One byte, or none at the end of the stream.
  asio::awaitable<Result<std::optional<std::byte>>> read_byte();
  // Fills `out`; fewer bytes only when the stream ends.
  asio::awaitable<Result<std::size_t>> read_exact(std::span<std::byte> out);

 private:
  asio::awaitable<Result<bool>> refill();
  ByteStream& stream_;
  std::array<std::byte, 8192> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// The longest header or message line accepted, so a peer cannot make us
// hold an endless line.
inline constexpr std::size_t kMaxScpLine = 65'536;

// One line without its line feed, as text; the last line may lack one.
asio::awaitable<Result<std::string>> read_scp_line(BufferedReader& reader);
// One response byte: 0 is success, 1 or 2 and a line an error.
asio::awaitable<Status> read_scp_ack(BufferedReader& reader);

// As long as an SFTP request waits for its reply.
inline constexpr std::chrono::milliseconds kScpIdleLimit{10'000};

// Where the exchange puts and reports things.
struct ScpDownloadTarget {
  std::string remote_path;
  platform::NewFile& file;             // created by the caller, empty
  std::optional<std::uint64_t> total;  // the caller's, when known
};

// Runs on the channel's executor; the local file is written on `pool`, and
// removed again when the exchange fails.
// Yields the bytes written.
// Both directions fail when nothing moves for `idle_limit` while the
// exchange reads or writes (no byte in, none out): a peer that goes silent
// part way fails the read or write it stalls.
asio::awaitable<Result<std::uint64_t>> scp_download(SessionChannel& channel, asio::any_io_executor pool,
                                                    const ScpDownloadTarget& target, ProgressReporter& progress,
                                                    std::chrono::milliseconds idle_limit = kScpIdleLimit);

asio::awaitable<Status> scp_upload(SessionChannel& channel, const std::string& remote_dir,
                                   const std::string& file_name, std::span<const std::byte> data,
                                   ProgressReporter& progress, std::chrono::milliseconds idle_limit = kScpIdleLimit);

// The size field of a file header, or the reason it is not one.
Result<std::uint64_t> parse_scp_size(std::string_view field);

}  // namespace velnorix::remote_files
