/*
 * Appends to logs through a short list of open files. append closes idle ones, finds or opens the
 * file for the path, puts it first and writes, all under one mutex, so appends from several
 * threads cannot mix.
 */
#include "logs/open_logs.h"

#include <iterator>

namespace velnorix::logs {

Status OpenLogs::append(const std::filesystem::path& path, std::string_view content, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    // The wanted path is spared however long it was idle, as it is about to be used.
    if (it->path != path && now - it->last_used >= kIdle) it = entries_.erase(it);
    else ++it;
  }
  auto it = entries_.begin();
  while (it != entries_.end() && it->path != path) ++it;
  if (it != entries_.end() && !it->file.is_at(path)) {
    entries_.erase(it);
    it = entries_.end();
  }
  if (it == entries_.end()) {
    if (const auto parent = path.parent_path(); !parent.empty()) {
      if (auto made = platform::ensure_directory(parent); !made) return made;
    }
    auto opened = platform::AppendFile::open(path);
    if (!opened) return opened.err();
    entries_.push_front(Entry{path, std::move(opened).value(), now});
    // The new entry is in front, so a ninth file closes the least recently used one.
    if (entries_.size() > kMaxOpen) entries_.pop_back();
    it = entries_.begin();
  } else if (it != entries_.begin()) {
    // Relinks the entry without moving its open file.
    entries_.splice(entries_.begin(), entries_, it);
    it = entries_.begin();
  }
  it->last_used = now;
  auto written = it->file.append(content);
  // A file that failed a write is opened afresh next time.
  if (!written) entries_.erase(it);
  return written;
}

std::size_t OpenLogs::open_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace velnorix::logs
