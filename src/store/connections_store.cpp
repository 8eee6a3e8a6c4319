#include "store/connections_store.h"

#include <algorithm>
#include <set>

#include "platform/credential_store.h"
#include "platform/data_directory.h"
#include "store/settings_store.h"

namespace velnorix::store {
namespace {

std::optional<std::string>& secret_field(SavedConnection& c, const std::string& field) {
  return field == kPasswordField ? c.password : c.private_key;
}
const std::optional<std::string>& secret_field(const SavedConnection& c, const std::string& field) {
  return field == kPasswordField ? c.password : c.private_key;
}

const std::string kSecretFields[] = {kPasswordField, kPrivateKeyField};

}  // namespace

Result<std::filesystem::path> connections_file_path(AppHandle& app) {
  auto dir = app.data_directory();
  if (!dir) return dir.err();
  return *dir / "connections.json";
}

Status put_connection_secret(const std::string& id, const std::string& field, const std::string& secret) {
  auto put = platform::put_credential(id, field, secret);
  if (!put) return error(put.err().text);
  return ok_status();
}

Result<std::optional<std::string>> get_connection_secret(const std::string& id, const std::string& field) {
  auto got = platform::get_credential(id, field);
  if (!got) {
    if (got.err().service_missing) return std::optional<std::string>{};
    return error(got.err().text);
  }
  return std::move(got).value();
}

Status remove_connection_secret(const std::string& id, const std::string& field) {
  auto removed = platform::remove_credential(id, field);
  if (!removed && !removed.err().service_missing) return error(removed.err().text);
  return ok_status();
}

Status CredentialSnapshot::list() {
  if (listed_) return ok_status();
  auto names = platform::list_credentials();
  if (!names) {
    if (!names.err().service_missing) return error(names.err().text);
  } else {
    for (auto& n : *names) entries_.emplace(Key{std::move(n.connection_id), std::move(n.field)}, std::nullopt);
  }
  listed_ = true;
  return ok_status();
}

Result<std::optional<std::string>> CredentialSnapshot::get(const std::string& id, const std::string& field) {
  if (auto s = list(); !s) return s.err();
  auto it = entries_.find(Key{id, field});
  if (it == entries_.end()) return std::optional<std::string>{};
  if (!it->second) {
    auto secret = get_connection_secret(id, field);
    if (!secret) return secret.err();
    if (!*secret) {  // deleted since the search
      entries_.erase(it);
      return std::optional<std::string>{};
    }
    it->second = std::move(secret).value();
  }
  return it->second;
}

Status CredentialSnapshot::put(const std::string& id, const std::string& field, const std::string& secret) {
  if (auto s = list(); !s) return s;
  auto it = entries_.find(Key{id, field});
  if (it != entries_.end() && it->second == secret) return ok_status();
  if (auto s = put_connection_secret(id, field, secret); !s) return s;
  entries_[Key{id, field}] = secret;
  return ok_status();
}

Status CredentialSnapshot::remove(const std::string& id, const std::string& field) {
  if (auto s = list(); !s) return s;
  auto it = entries_.find(Key{id, field});
  if (it == entries_.end()) return ok_status();
  if (auto s = remove_connection_secret(id, field); !s) return s;
  entries_.erase(it);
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
  for (auto& record : loaded.list) {
    for (const auto& field : kSecretFields) {
      auto& value = secret_field(record, field);
      if (value) {
        loaded.holds_plain_secrets = true;
        continue;
      }
      // A failure here fails the read, so that no later write removes
      // secrets that merely failed to load.
      auto stored = loaded.secrets.get(record.id, field);
      if (!stored) return stored.err();
      value = std::move(stored).value();
    }
  }
  return loaded;
}

Result<std::vector<SavedConnection>> read_connections(AppHandle& app) {
  auto loaded = load_connections(app);
  if (!loaded) return loaded.err();
  return std::move(loaded->list);
}

Status write_connections(AppHandle& app, const std::vector<SavedConnection>& list, CredentialSnapshot& secrets) {
  auto path = connections_file_path(app);
  if (!path) return path.err();
  if (auto made = platform::ensure_directory(path->parent_path()); !made) return made;
  // Only the first record of an id decides its entries: with duplicates in a
  // hand-made file a later record must not bring back an older secret.
  std::set<std::string> done;
  for (const auto& record : list) {
    if (!done.insert(record.id).second) continue;
    for (const auto& field : kSecretFields) {
      const auto& value = secret_field(record, field);
      Status s = value ? secrets.put(record.id, field, *value) : secrets.remove(record.id, field);
      if (!s) return s;
    }
  }
  return platform::replace_file_atomically(*path, connections_to_file_text(list));
}

void sort_connections_by_recency(std::vector<SavedConnection>& list) {
  std::stable_sort(list.begin(), list.end(), [](const SavedConnection& a, const SavedConnection& b) {
    return a.last_used.value_or(a.created_at) > b.last_used.value_or(b.created_at);
  });
}

}  // namespace velnorix::store
