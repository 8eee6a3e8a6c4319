/*
 * Turns one transfer's byte counts into JSON events. The reporter keeps a single event record and
 * overwrites its status and count before each emission, while the identity fields stay as given.
 * Counted bytes pass a throttle that the start and completion events bypass.
 */
#include "remote_files/transfer_progress.h"

#include <algorithm>

#include "json/writer.h"

namespace velnorix::remote_files {

json::JsonText transfer_progress_json(const TransferProgress& p) {
  // Indexed by enumerator value, so the order must match the enums in the header.
  static constexpr std::string_view kDirections[] = {"upload", "download"};
  static constexpr std::string_view kStatuses[] = {"started", "progress", "completed"};
  json::JsonText t;
  json::Writer w(t.text);
  w.begin_object();
  w.key("id");
  w.string(p.id);
  w.key("direction");
  w.string(kDirections[static_cast<int>(p.direction)]);
  w.key("status");
  w.string(kStatuses[static_cast<int>(p.status)]);
  w.key("mode");
  w.string(kTransferModeNames[static_cast<int>(p.mode)]);
  w.key("fileName");
  w.byte_text(p.file_name);
  w.key("remotePath");
  w.byte_text(p.remote_path);
  w.key("localPath");
  if (p.local_path) w.string(*p.local_path);
  else w.null();
  w.key("transferredBytes");
  w.uint(p.transferred_bytes);
  w.key("totalBytes");
  if (p.total_bytes) w.uint(*p.total_bytes);
  else w.null();
  w.end_object();
  return t;
}

void emit_transfer_progress(AppHandle& app, const TransferProgress& p) {
  (void)app.emit("ssh-transfer-progress", transfer_progress_json(p).text);
}

void ProgressReporter::emit(TransferStatus status, std::uint64_t transferred) {
  event_.status = status;
  event_.transferred_bytes = transferred;
  emit_transfer_progress(app_, event_);
}

void ProgressReporter::started() { emit(TransferStatus::Started, 0); }

void ProgressReporter::add(std::uint64_t chunk) {
  transferred_ += chunk;
  if (transferred_ == 0) return;
  if (event_.total_bytes && transferred_ >= *event_.total_bytes) return;
  const auto advance = transferred_ > last_reported_ ? transferred_ - last_reported_ : 0;
  // With 65536-byte chunks from 0, the first three stay silent and the fourth, at 262144, emits.
  if (advance < kProgressStep) return;
  last_reported_ = transferred_;
  emit(TransferStatus::Progress, transferred_);
}

void ProgressReporter::add_in_chunks(std::uint64_t bytes) {
  while (bytes > 0) {
    // At a count of 100000, 34464 bytes into a chunk, the next step is 31072 bytes, up to 131072.
    // A single add() of a large piece would emit at most one event.
    const std::uint64_t to_boundary = kTransferChunkSize - transferred_ % kTransferChunkSize;
    const std::uint64_t chunk = std::min(bytes, to_boundary);
    add(chunk);
    bytes -= chunk;
  }
}

void ProgressReporter::completed(std::uint64_t transferred, std::optional<std::uint64_t> total) {
  // Replaces the earlier total, so a download of unknown size can end with the size it reached.
  event_.total_bytes = total;
  emit(TransferStatus::Completed, transferred);
}

}  // namespace velnorix::remote_files
