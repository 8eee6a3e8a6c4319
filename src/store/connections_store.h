#pragma once
// connections.json and the credential entries of the saved connections.
// The file holds the records without `password` and `privateKey`; those live
// in the credential store, one entry per connection id and field. Nothing is
// cached: every command reads the file (and the store's entries) anew.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/app_handle.h"
#include "store/connection_secrets.h"
#include "store/saved_connection.h"

namespace velnorix::store {

Result<std::filesystem::path> connections_file_path(AppHandle& app);

struct LoadedConnections {
  std::vector<SavedConnection> list;  // file order, secrets filled in
  // Some record of the file still holds a secret in clear (an older file).
  bool holds_plain_secrets = false;
  ConnectionSecrets secrets;
};

// The list in file order with its secrets filled in; no file is the empty list.
// `secrets` is the instance to fill (ConnectionSecrets::of_connection for a
// read of one id's entries).
Result<LoadedConnections> load_connections(AppHandle& app, ConnectionSecrets secrets = {});
// The list as load_connections reads it, with the secrets of `id` alone, for
// a command that changes the records of `id` only (save, delete, touch):
// with hundreds of bookmarks it asks the credential store about a few
// entries instead of all of them, and its write stores and removes only
// those of `id`.
Result<LoadedConnections> load_connections_to_change(AppHandle& app, const std::string& id);
Result<std::vector<SavedConnection>> read_connections(AppHandle& app);

// Stores the secrets of `list` that changed, replaces the file, and then
// removes the entries the file no longer points to. Only the first record of
// an id decides that id's entries. The first credential failure stops the
// write before the file is touched.
Status write_connections(AppHandle& app, const std::vector<SavedConnection>& list, ConnectionSecrets& secrets);

// Most recently used first (lastUsed, else createdAt); ties keep file order.
void sort_connections_by_recency(std::vector<SavedConnection>& list);

// Deletes every entry of the id's field, of any save; succeeds when there is none.
Status remove_connection_secret(const std::string& id, const std::string& field);

}  // namespace velnorix::store
