#pragma once
// connections.json and the credential entries of the saved connections.
// The file holds the records without `password` and `privateKey`; those live
// in the credential store, one entry per connection id and field. Nothing is
// cached: every command reads the file (and the store's entries) anew.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "main/app_handle.h"
#include "store/saved_connection.h"

namespace velnorix::store {

inline constexpr const char* kPasswordField = "password";
inline constexpr const char* kPrivateKeyField = "privateKey";

Result<std::filesystem::path> connections_file_path(AppHandle& app);

// The credential store's entries as this command found them: which exist is
// listed once on first use, and only those are read, so connections
// without secrets cost no call beyond that one search. Without any Secret
// Service the list is empty: no entry can be read, and bookmarks without
// secrets keep working.
class CredentialSnapshot {
 public:
  // The entry's secret, or nullopt when there is none.
  Result<std::optional<std::string>> get(const std::string& id, const std::string& field);
  // Stores the secret unless the entry holds it already.
  Status put(const std::string& id, const std::string& field, const std::string& secret);
  // Deletes the entry when there is one.
  Status remove(const std::string& id, const std::string& field);

 private:
  using Key = std::pair<std::string, std::string>;
  Status list();
  bool listed_ = false;
  // Every entry that exists; a value once it has been read or written.
  std::map<Key, std::optional<std::string>> entries_;
};

struct LoadedConnections {
  std::vector<SavedConnection> list;  // file order, secrets filled in
  // Some record of the file still holds a secret in clear (an older file).
  bool holds_plain_secrets = false;
  CredentialSnapshot secrets;
};

// The list in file order with its secrets filled in; no file is the empty list.
Result<LoadedConnections> load_connections(AppHandle& app);
Result<std::vector<SavedConnection>> read_connections(AppHandle& app);

// Brings the credential entries in line with `list`, then replaces the file.
// Only the first record of an id decides that id's entries. The first
// credential failure stops the write before the file is touched.
Status write_connections(AppHandle& app, const std::vector<SavedConnection>& list, CredentialSnapshot& secrets);

// Most recently used first (lastUsed, else createdAt); ties keep file order.
void sort_connections_by_recency(std::vector<SavedConnection>& list);

Status put_connection_secret(const std::string& id, const std::string& field, const std::string& secret);
// The secret, nullopt for "not found", or the credential store's failure.
Result<std::optional<std::string>> get_connection_secret(const std::string& id, const std::string& field);
Status remove_connection_secret(const std::string& id, const std::string& field);

}  // namespace velnorix::store
