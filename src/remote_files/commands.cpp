/*
 * Adapts the page's five remote-file calls to the functions that do the work, and lists them in a
 * table under their text names. Each wrapper builds a connections object from the SSH state,
 * bundles it with the app handle, and awaits the matching function with the arguments moved
 * through. No wrapper checks its arguments or changes the answer, so validation and error texts
 * belong to the functions called.
 */
#include "remote_files/commands.h"

#include "remote_files/directory_commands.h"
#include "remote_files/transfer_commands.h"

namespace velnorix::remote_files {

AsyncAnswer ssh_list_remote_dir_command(AppHandle& app, ssh::SshState& state, std::string id,
                                        std::optional<std::string> path) {
  // RemoteFiles keeps a reference to this local, so the wrapper has to await the inner call.
  // Handing the inner coroutine back without awaiting it would end this frame and leave that
  // reference dangling. The other wrappers follow the same rule.
  auto connections = ssh_connections(state);
  // The braces set the first two members of RemoteFiles; `sftp` keeps its default options.
  co_return co_await ssh_list_remote_dir({app, connections}, std::move(id), std::move(path));
}

AsyncAnswer ssh_create_remote_dir_command(AppHandle& app, ssh::SshState& state, std::string id,
                                          std::string parent_path, std::string name) {
  auto connections = ssh_connections(state);
  co_return co_await ssh_create_remote_dir({app, connections}, std::move(id), std::move(parent_path),
                                           std::move(name));
}

AsyncAnswer ssh_remove_remote_entry_command(AppHandle& app, ssh::SshState& state, std::string id, std::string path,
                                            bool is_dir) {
  auto connections = ssh_connections(state);
  co_return co_await ssh_remove_remote_entry({app, connections}, std::move(id), std::move(path), is_dir);
}

AsyncAnswer ssh_download_file_command(AppHandle& app, ssh::SshState& state, std::string id, std::string remote_path,
                                      std::optional<std::string> local_dir,
                                      std::optional<std::uint64_t> expected_size, SshTransferMode mode) {
  auto connections = ssh_connections(state);
  co_return co_await ssh_download_file({app, connections}, std::move(id), std::move(remote_path),
                                       std::move(local_dir), expected_size, mode);
}

AsyncAnswer ssh_upload_file_command(AppHandle& app, ssh::SshState& state, std::string id, std::string remote_dir,
                                    std::string file_name, std::vector<std::uint8_t> data, SshTransferMode mode) {
  auto connections = ssh_connections(state);
  co_return co_await ssh_upload_file({app, connections}, std::move(id), std::move(remote_dir),
                                     std::move(file_name), std::move(data), mode);
}

std::vector<CommandRow> command_rows() {
  // Each list of keys follows the order of the wrapper's parameters after `app` and `state`, for
  // example "parentPath" for `parent_path`. Change a wrapper's parameters and its row together.
  return {
      async_command<&ssh_list_remote_dir_command>("ssh_list_remote_dir", {"id", "path"}),
      async_command<&ssh_create_remote_dir_command>("ssh_create_remote_dir", {"id", "parentPath", "name"}),
      async_command<&ssh_remove_remote_entry_command>("ssh_remove_remote_entry", {"id", "path", "isDir"}),
      async_command<&ssh_download_file_command>("ssh_download_file",
                                                {"id", "remotePath", "localDir", "expectedSize", "mode"}),
      async_command<&ssh_upload_file_command>("ssh_upload_file", {"id", "remoteDir", "fileName", "data", "mode"}),
  };
}

}  // namespace velnorix::remote_files
