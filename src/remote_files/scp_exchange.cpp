/*
 * Speaks the SCP protocol over an exec channel, as the receiving side for a download and the
 * sending side for an upload. The public functions run an exchange and, if it fails, add what the
 * server wrote to its standard error. Each exchange starts the remote scp, wraps the channel in a
 * stream with an idle limit, and reads through one BufferedReader, which must be used for all
 * reads because it may already hold bytes of the next step. The two sides take turns, confirming
 * steps with a zero byte, so the order of reads and writes is fixed.
 */
#include "remote_files/scp_exchange.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>
#include <memory>
#include <vector>

#include "base/run_on.h"
#include "base/wake_timer.h"
#include "platform/new_file.h"
#include "remote_files/local_file_writer.h"
#include "remote_files/remote_path.h"
#include "remote_files/text.h"
#include "ssh/shell_quote.h"

namespace velnorix::remote_files {
namespace {

constexpr std::byte kZero{0};
const std::string kEndedEarly = "the stream ended early";
const std::string kClosedUnexpectedly = "SCP connection closed unexpectedly";

// kZero has static storage, so the span stays valid however long the write is suspended.
asio::awaitable<Status> send_zero(ByteStream& stream) { co_return co_await stream.write_all(std::span(&kZero, 1)); }

// A view, not a copy: the string must live until the write that uses it has been awaited.
std::span<const std::byte> as_bytes(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

Error with(std::string_view what, const Error& cause) { return error(std::string(what) + cause.text); }

// The exchange's view of its channel: every read and write fails once
// nothing has moved in either direction for the limit while one of them
// waits. A watch on the channel's executor samples the activity and, when
// the limit has passed, closes the channel, which ends the waiting call; the
// call then reports the silence rather than the close.
class IdleLimitedStream final : public ByteStream {
 public:
  IdleLimitedStream(SessionChannel& channel, std::chrono::milliseconds limit)
      : channel_(channel), state_(std::make_shared<State>(channel.get_executor(), limit)) {
    // The watch runs detached and shares ownership of the state, but has only a plain pointer to
    // the channel, which it must not touch once `done` is set.
    asio::co_spawn(channel.get_executor(), watch(state_, &channel_), asio::detached);
  }
  ~IdleLimitedStream() override {
    // Set before the wake, so that the watch, once resumed, finds its loop condition false and
    // ends without using the channel, which may be gone by then.
    state_->done = true;
    state_->timer.wake();
  }
  IdleLimitedStream(const IdleLimitedStream&) = delete;
  IdleLimitedStream& operator=(const IdleLimitedStream&) = delete;

  asio::awaitable<Result<std::size_t>> read_some(std::span<std::byte> into) override {
    // Once expired, the stream stays expired: later calls fail at once with the same text and do
    // not reach the closed channel.
    if (state_->expired) co_return error(silence_text());
    begin();
    auto got = co_await channel_.read_some(into);
    end();
    // Checked before the result is looked at, since the close made by the watch may show up as an
    // ordinary error or as the end of the stream.
    if (state_->expired) co_return error(silence_text());
    co_return got;
  }
  asio::awaitable<Status> write_all(std::span<const std::byte> bytes) override {
    if (state_->expired) co_return error(silence_text());
    begin();
    auto sent = co_await channel_.write_all(bytes);
    end();
    if (state_->expired) co_return error(silence_text());
    co_return sent;
  }
  std::uint64_t bytes_written() const override { return channel_.bytes_written(); }
  asio::awaitable<Status> send_eof() override { co_return co_await channel_.send_eof(); }
  void close() override { channel_.close(); }

 private:
  struct State {
    State(asio::any_io_executor executor, std::chrono::milliseconds l) : timer(executor), limit(l) {}
    WakeTimer timer;
    std::chrono::milliseconds limit;
    // The limit is measured from here; it is renewed when a first call starts, when a call ends
    // and when the written count changes.
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    std::uint64_t written_seen = 0;
    int waiting = 0;
    bool done = false;
    bool expired = false;
  };

  void begin() {
    // Only the first of overlapping calls restarts the clock. Time spent between calls, for
    // example on a slow local disk, is therefore not held against the server, and a second call
    // cannot extend the wait of one already stuck.
    if (state_->waiting++ == 0) state_->last_activity = std::chrono::steady_clock::now();
    state_->timer.wake();  // the watch starts timing this call
  }
  void end() {
    --state_->waiting;
    state_->last_activity = std::chrono::steady_clock::now();
  }
  std::string silence_text() const {
    return "no data moved to or from the server within " + seconds_text(state_->limit) + " seconds";
  }

  // Holds the state, not the stream: the stream may go first, and says so
  // with `done` before it does.
  static asio::awaitable<void> watch(std::shared_ptr<State> state, SessionChannel* channel) {
    using Clock = std::chrono::steady_clock;
    while (!state->done) {
      // With no call waiting there is nothing to time, so the watch sleeps without a deadline
      // until begin() or the destructor wakes it.
      if (state->waiting == 0) {
        co_await state->timer.wait();
        continue;
      }
      const auto now = Clock::now();
      // A write still moving is activity, sampled a few times per limit.
      if (const auto written = channel->bytes_written(); written != state->written_seen) {
        state->written_seen = written;
        state->last_activity = now;
      }
      if (now >= state->last_activity + state->limit) {
        // Set before the close, so that the call ended by it already sees the flag when it
        // resumes.
        state->expired = true;
        channel->close();
        co_return;
      }
      // Wakes at the deadline or after a quarter of the limit, whichever is sooner. With a limit
      // of 20 s and activity 2 s ago it looks again in 5 s; with activity 18 s ago, in 2 s.
      co_await state->timer.wait_until(std::min(state->last_activity + state->limit, now + state->limit / 4));
    }
  }

  SessionChannel& channel_;
  std::shared_ptr<State> state_;
};

}  // namespace

// Overwrites the buffer, so it may be called only when pos_ equals end_. True means bytes arrived;
// false means the stream has ended.
asio::awaitable<Result<bool>> BufferedReader::refill() {
  auto got = co_await stream_.read_some(buffer_);
  if (!got) co_return std::move(got).err();
  pos_ = 0;
  end_ = *got;
  co_return *got != 0;
}

asio::awaitable<Result<std::optional<std::byte>>> BufferedReader::read_byte() {
  if (pos_ == end_) {
    auto more = co_await refill();
    if (!more) co_return std::move(more).err();
    // An empty optional is the end of the stream, which callers must tell apart from a failed
    // read.
    if (!*more) co_return std::optional<std::byte>();
  }
  co_return std::optional<std::byte>(buffer_[pos_++]);
}

// Returns fewer bytes than asked only when the stream ends first, so callers compare the count
// with the size they wanted. Bytes already buffered are used before the stream is read again.
asio::awaitable<Result<std::size_t>> BufferedReader::read_exact(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (pos_ == end_) {
      // A large piece bypasses the buffer once it is drained.
      if (out.size() - done >= buffer_.size()) {
        auto got = co_await stream_.read_some(out.subspan(done));
        if (!got) co_return std::move(got).err();
        if (*got == 0) break;
        done += *got;
        continue;
      }
      auto more = co_await refill();
      if (!more) co_return std::move(more).err();
      if (!*more) break;
    }
    const auto n = std::min(out.size() - done, end_ - pos_);
    std::memcpy(out.data() + done, buffer_.data() + pos_, n);
    pos_ += n;
    done += n;
  }
  co_return done;
}

// Returns the line without its newline. If the stream ends partway, the bytes so far count as a
// line; if it ends before any byte, that is an error. A line of exactly kMaxScpLine bytes still
// passes, because the newline is tested before the length.
asio::awaitable<Result<std::string>> read_scp_line(BufferedReader& reader) {
  std::string bytes;
  for (;;) {
    auto b = co_await reader.read_byte();
    if (!b) co_return error("SCP read failed: " + b.err().text);
    if (!*b) break;
    const char c = static_cast<char>(**b);
    if (c == '\n') {
      co_return to_valid_utf8(bytes);
    }
    if (bytes.size() == kMaxScpLine)
      co_return error("SCP read failed: line longer than " + std::to_string(kMaxScpLine) + " bytes");
    bytes.push_back(c);
  }
  if (bytes.empty()) co_return error(kClosedUnexpectedly);
  co_return to_valid_utf8(bytes);
}

// A zero byte means success. After 1 or 2 the server sends a line of text, which becomes the
// error; any other byte means the two sides are out of step.
asio::awaitable<Status> read_scp_ack(BufferedReader& reader) {
  auto b = co_await reader.read_byte();
  if (!b) co_return error("SCP acknowledgement failed: " + b.err().text);
  if (!*b) co_return error("SCP acknowledgement failed: " + kEndedEarly);
  const auto code = static_cast<std::uint8_t>(**b);
  if (code == 0) co_return ok_status();
  if (code == 1 || code == 2) {
    auto line = co_await read_scp_line(reader);
    if (!line) co_return std::move(line).err();
    co_return error("SCP error: " + *line);
  }
  co_return error("Unexpected SCP response byte: " + std::to_string(code));
}

Result<std::uint64_t> parse_scp_size(std::string_view field) {
  if (field.empty()) return error("cannot parse integer from empty string");
  if (field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return error("invalid digit found in string");
  std::uint64_t value = 0;
  // Kept as a flag instead of returning at once, so that a bad character later in the field is
  // reported in preference to the overflow.
  bool too_large = false;
  for (char c : field) {
    if (c < '0' || c > '9') return error("invalid digit found in string");
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + digit without overflowing. At 1844674407370955161 a next digit of 5 gives
    // exactly UINT64_MAX and passes, while for 6 the bound is 1844674407370955160 and the number
    // is too large.
    if (value > (UINT64_MAX - digit) / 10) too_large = true;
    else value = value * 10 + digit;
  }
  if (too_large) return error("number too large to fit in target type");
  return value;
}

namespace {

// The file header's size after any number of time headers.
asio::awaitable<Result<std::uint64_t>> read_file_header(ByteStream& stream, BufferedReader& reader) {
  for (;;) {
    auto line = co_await read_scp_line(reader);
    if (!line) co_return std::move(line).err();
    const char first = line->empty() ? '\0' : line->front();
    if (first == '\x01' || first == '\x02') co_return error("SCP error: " + line->substr(1));
    if (first == 'T') {
      // The server waits for this byte before it sends the next header; without it both sides
      // would wait.
      if (auto acked = co_await send_zero(stream); !acked)
        co_return with("Failed to acknowledge SCP time header: ", acked.err());
      continue;
    }
    if (first == 'D') co_return error("SCP directory download is not supported in the current UI");

    const std::string_view text(*line);
    const auto first_space = text.find(' ');
    if (first_space == std::string_view::npos) co_return error("Invalid SCP header: " + *line);
    const auto second_space = text.find(' ', first_space + 1);
    // In "C0644 1234 a.txt" the spaces are at 5 and 10, so the field starts at 6 and is 10 - 5 - 1
    // = 4 long: "1234". Without a second space it runs to the end of the line.
    const auto size_field = text.substr(first_space + 1, second_space == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : second_space - first_space - 1);
    // The size is judged before the missing name and the header letter, so a line with several
    // faults is reported by its size.
    auto size = parse_scp_size(size_field);
    if (!size) co_return error("Invalid SCP file size: " + size.err().text);
    if (second_space == std::string_view::npos) co_return error("Invalid SCP header: " + *line);
    if (first != 'C') co_return error("Unsupported SCP header: " + *line);
    co_return *size;
  }
}

// The file body, `size` bytes, into the local file.
asio::awaitable<Status> receive_body(BufferedReader& reader, LocalFileWriter& local, std::uint64_t size) {
  std::vector<std::byte> buffer(kTransferChunkSize);
  std::uint64_t remaining = size;
  while (remaining > 0) {
    // The last piece is cut to what remains, because the byte after the body is the trailer and
    // must not end up in the file. A size of 0 skips the loop.
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
    auto got = co_await reader.read_exact(std::span(buffer).first(piece));
    if (!got) co_return with("Failed to read SCP data: ", got.err());
    if (*got < piece) co_return error("Failed to read SCP data: " + kEndedEarly);
    if (auto written = co_await local.write(std::span(buffer).first(piece)); !written)
      co_return with("Failed to write local file: ", written.err());
    remaining -= piece;
  }
  co_return ok_status();
}

}  // namespace

namespace {

// The remote side's own words on its standard error, when it said any that
// the failure does not already hold: after a shell could not run `scp`, the
// stream just ends, and only that text tells why.
Error with_remote_words(SessionChannel& channel, Error failure) {
  // Line breaks become spaces to keep the message on one line. "sh: scp: not found\n" thus adds "
  // (the server said: sh: scp: not found)" to the failure.
  std::string said = to_valid_utf8(channel.error_output());
  for (auto& c : said)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  const std::string words(trim_white_space(said));
  if (words.empty() || failure.text.find(words) != std::string::npos) return failure;
  failure.text += " (the server said: " + words + ")";
  return failure;
}

asio::awaitable<Result<std::uint64_t>> scp_download_exchange(SessionChannel& exec_channel, asio::any_io_executor pool,
                                                             const ScpDownloadTarget& target,
                                                             ProgressReporter& progress,
                                                             std::chrono::milliseconds idle_limit) {
  // -f makes the remote scp the sender. The "--" ends its options, so a path that starts with "-"
  // is still taken as a path.
  if (auto started = co_await exec_channel.request_exec("scp -f -- " + ssh::shell_quote(target.remote_path)); !started)
    co_return with("Failed to start SCP download: ", started.err());
  IdleLimitedStream channel(exec_channel, idle_limit);
  BufferedReader reader(channel);
  // The sender waits for this first zero byte before it sends a header.
  if (auto ready = co_await send_zero(channel); !ready) {
    // A server may end the channel before the request reaches it (a shell
    // that cannot run scp says so and closes at once), and then the write
    // finds it closed: the stream's end is what happened, and reading up
    // to it takes in the standard error that tells why.
    auto next = co_await reader.read_byte();
    if (next && !*next) co_return error(kClosedUnexpectedly);
    co_return with("Failed to request SCP download: ", ready.err());
  }
  auto size = co_await read_file_header(channel, reader);
  if (!size) co_return std::move(size).err();
  if (auto acked = co_await send_zero(channel); !acked)
    co_return with("Failed to acknowledge SCP file header: ", acked.err());

  // From here on every failure removes the partial file: a file with only
  // some of the bytes must not pass for the download.
  LocalFileWriter local(pool, target.file, progress);
  // A total given by the caller wins over the header's size; the body is still read by the
  // header's size.
  progress.set_total(target.total ? target.total : std::optional<std::uint64_t>(*size));
  // Collects every step that can fail once the local file is in use, so that one place below
  // cleans up. The order is body, trailer byte, acknowledgement, end of our output, then flushing
  // and closing the file. A failure in that last step also counts as a failed download, even
  // though the server has been told all is well.
  auto exchange = [&]() -> asio::awaitable<Status> {
    if (auto body = co_await receive_body(reader, local, *size); !body) co_return body;
    auto trailer = co_await reader.read_byte();
    if (!trailer) co_return with("Failed to finalize SCP download: ", trailer.err());
    if (!*trailer) co_return error("Failed to finalize SCP download: " + kEndedEarly);
    if (**trailer != kZero) co_return error("Unexpected SCP trailer byte: " + std::to_string(static_cast<int>(**trailer)));
    if (auto acked = co_await send_zero(channel); !acked)
      co_return with("Failed to acknowledge downloaded file: ", acked.err());
    if (auto ended = co_await channel.send_eof(); !ended)
      co_return with("Failed to close SCP download stream: ", ended.err());
    if (auto finished = co_await local.finish(); !finished) co_return with("Failed to write local file: ", finished.err());
    co_return ok_status();
  };
  if (auto done = co_await exchange(); !done) {
    // Awaited before returning, so the partial file has been dealt with by the time the caller
    // sees the error.
    co_await local.discard();
    co_return std::move(done).err();
  }
  co_return *size;
}

asio::awaitable<Status> scp_upload_exchange(SessionChannel& exec_channel, const std::string& remote_dir,
                                            const std::string& file_name, std::span<const std::byte> data,
                                            ProgressReporter& progress, std::chrono::milliseconds idle_limit) {
  // -t makes the remote scp the receiver, and -d requires its target to be a directory, so the
  // file cannot be written under the folder's own name.
  if (auto started = co_await exec_channel.request_exec("scp -d -t -- " + ssh::shell_quote(remote_dir)); !started)
    co_return with("Failed to start SCP upload: ", started.err());
  IdleLimitedStream channel(exec_channel, idle_limit);
  BufferedReader reader(channel);
  if (auto ready = co_await read_scp_ack(reader); !ready) co_return ready;
  // Five bytes for "a.txt" give "C0644 5 a.txt" and a newline. The receiver counts the body by
  // this size, so exactly data.size() bytes must follow.
  const std::string header = "C0644 " + std::to_string(data.size()) + " " + file_name + "\n";
  if (auto sent = co_await channel.write_all(as_bytes(header)); !sent)
    co_return with("Failed to write SCP header: ", sent.err());
  if (auto accepted = co_await read_scp_ack(reader); !accepted) co_return accepted;
  // The slices go out several to a write: each write is a trip to the
  // connection's strand and back.
  constexpr std::size_t kSlicesPerWrite = 16;
  while (!data.empty()) {
    const auto n = std::min(data.size(), kTransferChunkSize * kSlicesPerWrite);
    if (auto sent = co_await channel.write_all(data.first(n)); !sent)
      co_return with("Failed to write SCP data: ", sent.err());
    data = data.subspan(n);
    // Counted after the write has succeeded; the final acknowledgement is still to come, so full
    // progress does not yet mean the file is stored.
    progress.add_in_chunks(n);
  }
  // Sent for an empty file too, where the loop above writes nothing. The acknowledgement after it
  // is the server's word on whether the file was stored.
  if (auto sent = co_await send_zero(channel); !sent) co_return with("Failed to finalize SCP upload: ", sent.err());
  if (auto stored = co_await read_scp_ack(reader); !stored) co_return stored;
  if (auto ended = co_await channel.send_eof(); !ended) co_return with("Failed to close SCP upload stream: ", ended.err());
  co_return ok_status();
}

}  // namespace

asio::awaitable<Result<std::uint64_t>> scp_download(SessionChannel& channel, asio::any_io_executor pool,
                                                    const ScpDownloadTarget& target, ProgressReporter& progress,
                                                    std::chrono::milliseconds idle_limit) {
  auto done = co_await scp_download_exchange(channel, std::move(pool), target, progress, idle_limit);
  // The exchange's stream wrapper is gone by now, so the error output is read from the caller's
  // channel itself.
  if (!done) co_return with_remote_words(channel, std::move(done).err());
  co_return done;
}

asio::awaitable<Status> scp_upload(SessionChannel& channel, const std::string& remote_dir,
                                   const std::string& file_name, std::span<const std::byte> data,
                                   ProgressReporter& progress, std::chrono::milliseconds idle_limit) {
  auto done = co_await scp_upload_exchange(channel, remote_dir, file_name, data, progress, idle_limit);
  if (!done) co_return with_remote_words(channel, std::move(done).err());
  co_return done;
}

}  // namespace velnorix::remote_files
