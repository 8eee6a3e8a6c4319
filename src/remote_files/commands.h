/*
 * Declares one coroutine for each remote-file command and the table that names them. Each takes
 * the app handle and the SSH state by reference, followed by the page's own arguments by value.
 * The references must stay valid until the answer has been awaited, while the values live in the
 * coroutine itself.
 */
#pragma once
// The remote-file commands as the page invokes them: the SSH tab's
// connection is looked up in SshState for each call.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/command_row.h"
#include "remote_files/ssh_connections.h"
#include "remote_files/transfer_mode.h"
#include "ssh/state.h"

namespace velnorix::remote_files {

AsyncAnswer ssh_list_remote_dir_command(AppHandle& app, ssh::SshState& state, std::string id,
                                        std::optional<std::string> path);
AsyncAnswer ssh_create_remote_dir_command(AppHandle& app, ssh::SshState& state, std::string id,
                                          std::string parent_path, std::string name);
AsyncAnswer ssh_remove_remote_entry_command(AppHandle& app, ssh::SshState& state, std::string id, std::string path,
                                            bool is_dir);
AsyncAnswer ssh_download_file_command(AppHandle& app, ssh::SshState& state, std::string id, std::string remote_path,
                                      std::optional<std::string> local_dir,
                                      std::optional<std::uint64_t> expected_size, SshTransferMode mode);
AsyncAnswer ssh_upload_file_command(AppHandle& app, ssh::SshState& state, std::string id, std::string remote_dir,
                                    std::string file_name, std::vector<std::uint8_t> data, SshTransferMode mode);

// One row per command declared above, built anew at each call, pairing the command with its text
// name and its argument keys.
std::vector<CommandRow> command_rows();

}  // namespace velnorix::remote_files
