#include "platform/credential_store.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>

namespace velnorix::platform {
namespace {

// Our own schema, so entries are found again only by this program and never
// collide with another application's.
const SecretSchema* connection_schema() {
  static const SecretSchema schema = {
      "com.brindlex.velnorix.Connection",
      SECRET_SCHEMA_NONE,
      {
          {"connection-id", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"field", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"record", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"generation", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"fields", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &schema;
}

struct HashTableFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableFree>;

// The table copies nothing: keys are static, values live in the caller's
// strings. Empty tags are left out, so untagged entries stay untagged.
Attributes attributes_for(const std::string& connection_id, const std::string& field,
                          const CredentialTags& tags = {}) {
  Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
  auto add = [&](const char* name, const std::string& value) {
    g_hash_table_insert(table.get(), const_cast<char*>(name), const_cast<char*>(value.c_str()));
  };
  add("connection-id", connection_id);
  add("field", field);
  if (!tags.record.empty()) add("record", tags.record);
  if (!tags.generation.empty()) add("generation", tags.generation);
  if (!tags.fields.empty()) add("fields", tags.fields);
  return table;
}

std::string attribute(GHashTable* attributes, const char* name) {
  const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name));
  return value ? value : "";
}

bool is_service_missing(const GError* err) {
  if (err->domain == G_DBUS_ERROR &&
      (err->code == G_DBUS_ERROR_SERVICE_UNKNOWN || err->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
       err->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND))
    return true;
  // Without a usable session bus libsecret fails with GLib's bus error; ask
  // the bus itself rather than guess from a generic error code. The
  // connection is cached, so this costs nothing once a bus is there.
  GError* bus_err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_err);
  if (bus) {
    g_object_unref(bus);
    return false;
  }
  g_error_free(bus_err);
  return true;
}

// An entry that vanished while it was being looked at. gnome-keyring answers
// a call on the path of a deleted item with UnknownMethod ("No such secret
// item at path").
bool is_gone(const GError* err) {
  return (err->domain == SECRET_ERROR && err->code == SECRET_ERROR_NO_SUCH_OBJECT) ||
         (err->domain == G_DBUS_ERROR &&
          (err->code == G_DBUS_ERROR_UNKNOWN_OBJECT || err->code == G_DBUS_ERROR_UNKNOWN_METHOD));
}

CredentialError failure(const char* action, GError* err) {
  CredentialError out;
  out.service_missing = is_service_missing(err);
  std::string cause = err->message ? err->message : "unknown error";
  if (out.service_missing) cause = "no Secret Service is running (" + cause + ")";
  out.text = std::string("Failed to ") + action + " the credential store: " + cause;
  g_error_free(err);
  return out;
}


// Every call goes through one connection to the service, opened once and
// kept: libsecret's one-shot helpers (secret_password_lookup_sync and its
// kin) each leave about a kilobyte per secret behind, so a process that
// reads its secrets on every command would grow without end. The lock also
// keeps calls from several threads from sharing the proxy at once.
std::mutex& service_lock() {
  static std::mutex lock;
  return lock;
}

CredentialResult<SecretService*> service(const char* action) {
  static SecretService* connected = nullptr;
  if (connected) return connected;
  GError* err = nullptr;
  SecretService* opened = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (!opened) {
    if (!err) return CredentialError{std::string("Failed to ") + action + " the credential store: no service", false};
    return failure(action, err);
  }
  connected = opened;
  return connected;
}

CredentialResult<Unit> store(const std::string& id, const std::string& name, const CredentialTags& tags,
                             std::string_view secret) {
  std::lock_guard lock(service_lock());
  auto svc = service("write to");
  if (!svc) return std::move(svc).err();
  const std::string label = "Velnorix saved connection " + id + " (" + name + ")";
  Attributes attrs = attributes_for(id, name, tags);
  // The binary form keeps every byte, a NUL inside the text included.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* err = nullptr;
  const gboolean stored = secret_service_store_sync(*svc, connection_schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value, nullptr, &err);
  secret_value_unref(value);
  if (!stored) {
    if (!err) return CredentialError{"Failed to write to the credential store: the secret was not stored", false};
    return failure("write to", err);
  }
  return Unit{};
}

enum class Found { Entry, Gone, Locked };

// One search result as an entry. Without its secret the item either stayed
// locked or was deleted between the search and the reading of the secrets.
Found to_entry(SecretItem* item, CredentialEntry& out) {
  GHashTable* attrs = secret_item_get_attributes(item);
  out.connection_id = attribute(attrs, "connection-id");
  out.field = attribute(attrs, "field");
  out.tags = CredentialTags{attribute(attrs, "record"), attribute(attrs, "generation"), attribute(attrs, "fields")};
  g_hash_table_unref(attrs);
  out.handle = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
  SecretValue* value = secret_item_get_secret(item);
  if (!value) return secret_item_get_locked(item) ? Found::Locked : Found::Gone;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  out.secret.assign(bytes, length);
  secret_value_unref(value);
  return Found::Entry;
}

}  // namespace

CredentialResult<std::vector<CredentialEntry>> load_credentials() {
  std::lock_guard lock(service_lock());
  auto svc = service("read from");
  if (!svc) return std::move(svc).err();
  // Another instance may delete an entry between the search and the reading
  // of its secret; the search then fails with "no such object" and is
  // simply made again.
  for (int attempt = 0;; ++attempt) {
    Attributes attrs(g_hash_table_new(g_str_hash, g_str_equal));  // every entry of the schema
    GError* err = nullptr;
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* found = secret_service_search_sync(*svc, connection_schema(), attrs.get(), flags, nullptr, &err);
    if (err) {
      if (is_gone(err) && attempt < 10) {
        g_error_free(err);
        continue;
      }
      return failure("read from", err);
    }
    std::vector<CredentialEntry> entries;
    bool locked = false;
    for (GList* l = found; l; l = l->next) {
      CredentialEntry entry;
      const Found found = to_entry(static_cast<SecretItem*>(l->data), entry);
      if (found == Found::Locked) locked = true;
      else if (found == Found::Entry) entries.push_back(std::move(entry));
    }
    g_list_free_full(found, g_object_unref);
    if (locked) return CredentialError{"Failed to read from the credential store: its collection is locked", false};
    return entries;
  }
}

CredentialResult<Unit> put_tagged_credential(std::string_view connection_id, std::string_view field,
                                             const CredentialTags& tags, std::string_view secret) {
  return store(std::string(connection_id), std::string(field), tags, secret);
}

CredentialResult<Unit> remove_credential_entry(const CredentialEntry& entry) {
  std::lock_guard lock(service_lock());
  auto svc = service("remove from");
  if (!svc) return std::move(svc).err();
  GError* err = nullptr;
  if (entry.handle.empty()) {
    // Stored by this process and never searched for: its tags name it.
    if (entry.tags.generation.empty())
      return CredentialError{"Failed to remove from the credential store: the entry is not named", false};
    Attributes attrs = attributes_for(entry.connection_id, entry.field, entry.tags);
    secret_service_clear_sync(*svc, connection_schema(), attrs.get(), nullptr, &err);
  } else {
    // The item's own Delete method. A prompt would mean the service wants
    // the user's word first; an unlocked collection never asks.
    GDBusProxy* proxy = G_DBUS_PROXY(*svc);
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), entry.handle.c_str(),
        "org.freedesktop.Secret.Item", "Delete", nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        &err);
    if (reply) {
      const gchar* prompt = nullptr;
      g_variant_get(reply, "(&o)", &prompt);
      const bool asks = std::string_view(prompt) != "/";
      g_variant_unref(reply);
      if (asks) return CredentialError{"Failed to remove from the credential store: it asks for confirmation", false};
    }
  }
  if (err) {
    if (!is_gone(err)) return failure("remove from", err);
    g_error_free(err);  // deleted meanwhile: gone either way
  }
  return Unit{};
}

CredentialResult<Unit> put_credential(std::string_view connection_id, std::string_view field, std::string_view secret) {
  return store(std::string(connection_id), std::string(field), CredentialTags{}, secret);
}

CredentialResult<std::optional<std::string>> get_credential(std::string_view connection_id, std::string_view field) {
  auto entries = load_credentials();
  if (!entries) return std::move(entries).err();
  for (auto& e : *entries)
    if (e.connection_id == connection_id && e.field == field) return std::optional<std::string>(std::move(e.secret));
  return std::optional<std::string>{};
}

CredentialResult<Unit> remove_credential(std::string_view connection_id, std::string_view field) {
  std::lock_guard lock(service_lock());
  auto svc = service("remove from");
  if (!svc) return std::move(svc).err();
  const std::string id(connection_id), name(field);
  Attributes attrs = attributes_for(id, name);
  GError* err = nullptr;
  // FALSE without an error only means that nothing matched.
  secret_service_clear_sync(*svc, connection_schema(), attrs.get(), nullptr, &err);
  if (err) {
    if (!is_gone(err)) return failure("remove from", err);
    g_error_free(err);  // deleted meanwhile: gone either way
  }
  return Unit{};
}

}  // namespace velnorix::platform
