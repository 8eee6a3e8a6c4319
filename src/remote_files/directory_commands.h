#pragma once
// The remote file panel's directory commands: list a folder, create one,
// remove a file or an empty folder. Each runs on its own SFTP session.
#include <optional>
#include <string>

#include "core/command.h"
#include "remote_files/channels.h"

namespace velnorix::remote_files {

// The folder's entries, directories first. Without `path`, "." (the login
// folder). A symbolic link is followed for its size and for whether it leads
// to a folder, so a link to a folder opens like one.
AsyncAnswer ssh_list_remote_dir(RemoteFiles rf, std::string id, std::optional<std::string> path);

// Creates `name` (trimmed) inside `parent_path`; answers the new path.
AsyncAnswer ssh_create_remote_dir(RemoteFiles rf, std::string id, std::string parent_path, std::string name);

// RMDIR when `is_dir`, else REMOVE; never recursive. A symbolic link listed
// as a folder is removed as a link, its target untouched.
AsyncAnswer ssh_remove_remote_entry(RemoteFiles rf, std::string id, std::string path, bool is_dir);

}  // namespace velnorix::remote_files
