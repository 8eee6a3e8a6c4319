#pragma once
// The session logs being appended to, each held open between appends: a
// logging tab appends every chunk of its output, and opening, checking and
// closing the file (and making sure of its folders) for each chunk cost the
// window's thread several times what the write itself does.
//
// Each append is still one write to the system, so a chunk is in the file
// (the system's cache) when its append answers, and stays there however the
// process ends. A file whose path has been removed, renamed or replaced
// since is let go and the path opened afresh, just as an append that opens
// the file itself would. At most kMaxOpen files stay open; one not appended
// to for kIdle is closed at the next append, and all are closed at exit.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <list>
#include <mutex>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"

namespace velnorix::logs {

class OpenLogs {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxOpen = 8;
  static constexpr std::chrono::seconds kIdle{10};

  // Appends `content` to the file at `path` (already expanded), creating its
  // folders and the file (0600) when they are missing.
  Status append(const std::filesystem::path& path, std::string_view content, Clock::time_point now = Clock::now());
  std::size_t open_count() const;

 private:
  struct Entry {
    std::filesystem::path path;
    platform::AppendFile file;
    Clock::time_point last_used;
  };
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
};

}  // namespace velnorix::logs
