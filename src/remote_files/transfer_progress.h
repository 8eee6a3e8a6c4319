#pragma once
// The "ssh-transfer-progress" events of one transfer, SFTP or SCP alike:
// "started", then "progress" under the throttling rule, then "completed".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_text.h"
#include "core/app_handle.h"
#include "remote_files/transfer_mode.h"

namespace velnorix::remote_files {

enum class TransferDirection { Upload, Download };
enum class TransferStatus { Started, Progress, Completed };

// The size of the download buffer and of upload slices, both protocols.
inline constexpr std::size_t kTransferChunkSize = 65'536;
// The least advance between two "progress" events.
inline constexpr std::uint64_t kProgressStep = 262'144;

struct TransferProgress {
  std::string id;
  TransferDirection direction = TransferDirection::Download;
  TransferStatus status = TransferStatus::Started;
  SshTransferMode mode = SshTransferMode::Sftp;
  std::string file_name;
  std::string remote_path;
  std::optional<std::string> local_path;
  std::uint64_t transferred_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
};

json::JsonText transfer_progress_json(const TransferProgress& p);
// Emits the event; a failed emission does not concern the transfer.
void emit_transfer_progress(AppHandle& app, const TransferProgress& p);

// Counts one transfer's bytes and emits its events. The identity fields
// and the total come from `base`.
class ProgressReporter {
 public:
  ProgressReporter(AppHandle& app, TransferProgress base) : app_(app), event_(std::move(base)) {}

  void started();
  // After each chunk has reached its destination: counts it, and emits
  // "progress" when the count is not 0, has not reached a known total, and
  // is at least kProgressStep past the last reported count.
  void add(std::uint64_t chunk);
  // For a sender that hands its bytes over in pieces larger than a chunk:
  // counts `bytes` just handed over as the kTransferChunkSize chunks they
  // cover, counted from the start of the transfer, so the events are those
  // of a sender handing over one chunk at a time.
  void add_in_chunks(std::uint64_t bytes);
  void completed(std::uint64_t transferred, std::optional<std::uint64_t> total);

  // The total that "progress" events carry (none: null).
  void set_total(std::optional<std::uint64_t> total) { event_.total_bytes = total; }
  std::uint64_t transferred() const { return transferred_; }

 private:
  void emit(TransferStatus status, std::uint64_t transferred);
  AppHandle& app_;
  TransferProgress event_;
  std::uint64_t transferred_ = 0;
  std::uint64_t last_reported_ = 0;
};

}  // namespace velnorix::remote_files
