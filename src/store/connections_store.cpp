#include "store/connections_store.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "platform/credential_store.h"
#include "platform/data_directory.h"
#include "platform/files.h"
#include "store/settings_store.h"

namespace velnorix::store {

Result<std::filesystem::path> connections_file_path(AppHandle& app) {
  auto dir = app.data_directory();
  if (!dir) return dir.err();
  return *dir / "connections.json";
}

Status remove_connection_secret(const std::string& id, const std::string& field) {
  auto removed = platform::remove_credential(id, field);
  if (!removed) return error(removed.err().text);
  return ok_status();
}

Result<LoadedConnections> load_connections(AppHandle& app) {
  auto path = connections_file_path(app);
  if (!path) return path.err();
  auto content = platform::read_file_if_exists(*path);
  if (!content) return content.err();
  LoadedConnections loaded;
  // Only a missing file is an empty list: any other failure is answered, so
  // a later write cannot replace the user's bookmarks with nothing.
  if (!*content) return loaded;
  if (auto utf8 = check_utf8(**content); !utf8) return utf8.err();
  auto list = read_connections_text(**content);
  if (!list) return list.err();
  loaded.list = std::move(list).value();
  // An empty list has no secrets to ask for.
  if (loaded.list.empty()) return loaded;
  // A failure here fails the read, so that no later write removes secrets
  // that merely failed to load.
  auto secrets = ConnectionSecrets::load();
  if (!secrets) return secrets.err();
  loaded.secrets = std::move(secrets).value();
  for (auto& record : loaded.list) {
    const SecretValues stored = loaded.secrets.saved_with(record);
    for (auto [value, from_store] : {std::pair{&record.password, &stored.password},
                                     std::pair{&record.private_key, &stored.private_key}}) {
      if (*value) loaded.holds_plain_secrets = true;
      else *value = *from_store;
    }
  }
  return loaded;
}

Result<std::vector<SavedConnection>> read_connections(AppHandle& app) {
  auto loaded = load_connections(app);
  if (!loaded) return loaded.err();
  return std::move(loaded->list);
}

Status write_connections(AppHandle& app, const std::vector<SavedConnection>& list, ConnectionSecrets& secrets) {
  auto path = connections_file_path(app);
  if (!path) return path.err();
  if (auto made = platform::ensure_directory(path->parent_path()); !made) return made;
  // Every record's entries are brought in line with it, so a store that
  // cannot be searched fails the write before the file is touched.
  if (!list.empty())
    if (auto loaded = secrets.ensure_loaded(); !loaded) return loaded;
  // Only the first record of an id decides its entries: with duplicates in a
  // hand-made file a later record must not bring back an older secret.
  std::set<std::string> done;
  for (const auto& record : list) {
    if (!done.insert(record.id).second) continue;
    if (auto staged = secrets.stage(record); !staged) return staged;
  }
  if (auto written = platform::replace_file_atomically(*path, connections_to_file_text(list)); !written)
    return written;
  // The save is complete: entries left over are never read, and the next
  // write removes them again.
  if (auto dropped = secrets.drop_other_generations(); !dropped)
    std::cerr << "could not remove older saved secrets: " << dropped.err().text << std::endl;
  return ok_status();
}

void sort_connections_by_recency(std::vector<SavedConnection>& list) {
  std::stable_sort(list.begin(), list.end(), [](const SavedConnection& a, const SavedConnection& b) {
    return a.last_used.value_or(a.created_at) > b.last_used.value_or(b.created_at);
  });
}

}  // namespace velnorix::store
