/*
 * Gathers downloaded chunks in memory and hands them to the file on a blocking pool. Writing a
 * chunk may first flush the batch, and finish() flushes the rest before it closes the file. One
 * call must complete before the next begins, because the pool works on the same buffers.
 */
#include "remote_files/local_file_writer.h"

#include "base/run_on.h"

namespace velnorix::remote_files {

asio::awaitable<Status> LocalFileWriter::write(std::span<const std::byte> chunk) {
  // A chunk larger than the whole batch is still taken in full; the vector grows and the next
  // flush writes it.
  if (batch_.size() + chunk.size() > kLocalWriteBatch) {
    if (auto flushed = co_await flush(); !flushed) co_return flushed;
  }
  batch_.insert(batch_.end(), chunk.begin(), chunk.end());
  chunks_.push_back(chunk.size());
  co_return ok_status();
}

asio::awaitable<Status> LocalFileWriter::flush() {
  if (batch_.empty()) co_return ok_status();
  auto write = [this] { return file_.write_all(batch_); };
  auto written = co_await run_blocking(pool_, write);
  if (!written) co_return written;
  batch_.clear();
  // Reached only after a successful write, so chunks of a failed batch are not counted.
  for (auto n : chunks_) progress_.add(n);
  chunks_.clear();
  co_return ok_status();
}

asio::awaitable<Status> LocalFileWriter::finish() {
  if (auto flushed = co_await flush(); !flushed) co_return flushed;
  auto close = [this] { return file_.close(); };
  co_return co_await run_blocking(pool_, close);
}

asio::awaitable<void> LocalFileWriter::discard() {
  auto discard = [this] {
    file_.discard();
    return Unit{};
  };
  co_await run_blocking(pool_, discard);
}

}  // namespace velnorix::remote_files
