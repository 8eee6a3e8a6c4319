#pragma once
// The remote file panel's two transfers: one remote file into a local
// folder, one file's content into a remote folder, over SFTP or SCP, with
// "ssh-transfer-progress" events.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "remote_files/channels.h"
#include "remote_files/transfer_progress.h"

namespace velnorix::remote_files {

// Answers the local path written. The file gets a name nothing uses yet in
// the folder, is created only where nothing is (never over a file or
// through a link), and is removed again when the download fails.
AsyncAnswer ssh_download_file(RemoteFiles rf, std::string id, std::string remote_path,
                              std::optional<std::string> local_dir, std::optional<std::uint64_t> expected_size,
                              SshTransferMode mode);

// Writes `data` as `file_name`'s last component inside `remote_dir`,
// replacing a remote file of that name. A name with a line feed is refused
// before anything starts.
AsyncAnswer ssh_upload_file(RemoteFiles rf, std::string id, std::string remote_dir, std::string file_name,
                            std::vector<std::uint8_t> data, SshTransferMode mode);

}  // namespace velnorix::remote_files
