#pragma once
// A download's way to its local file: chunks are gathered and written in
// batches on the blocking pool, so the pool is visited once per batch rather
// than once per chunk, and each chunk is counted for progress once its batch
// is on disk.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <span>
#include <vector>

#include "base/result.h"
#include "platform/new_file.h"
#include "remote_files/transfer_progress.h"

namespace velnorix::remote_files {

inline constexpr std::size_t kLocalWriteBatch = 1 << 20;

class LocalFileWriter {
 public:
  LocalFileWriter(asio::any_io_executor pool, platform::NewFile& file, ProgressReporter& progress)
      : pool_(std::move(pool)), file_(file), progress_(progress) {
    batch_.reserve(kLocalWriteBatch);
  }
  // Errors are the file's own texts.
  asio::awaitable<Status> write(std::span<const std::byte> chunk);
  // Writes what is gathered, then closes the file.
  asio::awaitable<Status> finish();
  // Closes and removes the file (a failed download).
  asio::awaitable<void> discard();

 private:
  asio::awaitable<Status> flush();
  asio::any_io_executor pool_;
  platform::NewFile& file_;
  ProgressReporter& progress_;
  std::vector<std::byte> batch_;
  std::vector<std::size_t> chunks_;
};

}  // namespace velnorix::remote_files
