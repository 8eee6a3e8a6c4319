#pragma once
// The records of a remote directory listing, how an entry is described from
// its SFTP attributes, and the order entries are shown in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_text.h"
#include "remote_files/sftp_wire.h"

namespace velnorix::remote_files {

struct RemoteEntry {
  std::string name;
  std::string path;
  std::string kind;  // "directory", "symlink", "file" or "other"
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified_at;
  std::string permissions;  // nine characters, "rwxr-xr-x" style
};

struct RemoteDirListing {
  std::string path;
  std::optional<std::string> parent;
  std::vector<RemoteEntry> entries;
};

// "directory", "symlink", "file" or "other" from the file-type bits of the
// mode; "other" without a mode.
std::string_view entry_kind(std::optional<std::uint32_t> mode);
// The nine access bits as r, w, x or "-"; nine "-" without a mode.
std::string permissions_text(std::optional<std::uint32_t> mode);

// The entry for one name of a directory read in `listing_path`. The name is
// the server's bytes; the entry holds it as valid text.
RemoteEntry make_remote_entry(std::string_view listing_path, const sftp::NameEntry& name);

// Directories first, then by the full lower-case form of the name, byte by
// byte; equal forms do not sort before each other.
bool compare_remote_entries(const RemoteEntry& a, const RemoteEntry& b);
// Stable sort by compare_remote_entries.
void sort_remote_entries(std::vector<RemoteEntry>& entries);

json::JsonText remote_dir_listing_json(const RemoteDirListing& listing);

}  // namespace velnorix::remote_files
