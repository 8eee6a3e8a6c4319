#include "platform/credential_store.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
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

Attributes attributes_for(const std::string& connection_id, const std::string& field) {
  // The table copies nothing: keys are static, values live in the caller's strings.
  Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("connection-id"), const_cast<char*>(connection_id.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("field"), const_cast<char*>(field.c_str()));
  return table;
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

}  // namespace

CredentialResult<Unit> put_credential(std::string_view connection_id, std::string_view field, std::string_view secret) {
  const std::string id(connection_id), name(field);
  const std::string label = "Velnorix saved connection " + id + " (" + name + ")";
  Attributes attrs = attributes_for(id, name);
  // The binary form keeps every byte, a NUL inside the text included.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* err = nullptr;
  const gboolean stored = secret_password_storev_binary_sync(connection_schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                             label.c_str(), value, nullptr, &err);
  secret_value_unref(value);
  if (!stored) {
    if (!err) return CredentialError{"Failed to write to the credential store: the secret was not stored", false};
    return failure("write to", err);
  }
  return Unit{};
}

CredentialResult<std::optional<std::string>> get_credential(std::string_view connection_id, std::string_view field) {
  const std::string id(connection_id), name(field);
  Attributes attrs = attributes_for(id, name);
  GError* err = nullptr;
  SecretValue* value = secret_password_lookupv_binary_sync(connection_schema(), attrs.get(), nullptr, &err);
  if (err) {
    if (value) secret_value_unref(value);
    // Deleted while it was being read: it is not there.
    if (is_gone(err)) {
      g_error_free(err);
      return std::optional<std::string>{};
    }
    return failure("read from", err);
  }
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::optional<std::string> out(std::in_place, bytes, length);
  secret_value_unref(value);
  return out;
}

CredentialResult<Unit> remove_credential(std::string_view connection_id, std::string_view field) {
  const std::string id(connection_id), name(field);
  Attributes attrs = attributes_for(id, name);
  GError* err = nullptr;
  // FALSE without an error only means that nothing matched.
  secret_password_clearv_sync(connection_schema(), attrs.get(), nullptr, &err);
  if (err) {
    if (!is_gone(err)) return failure("remove from", err);
    g_error_free(err);  // deleted meanwhile: gone either way
  }
  return Unit{};
}

CredentialResult<std::vector<CredentialName>> list_credentials() {
  // Another instance may delete an entry between the search and the reading
  // of its attributes; the search then fails with "no such object" and is
  // simply made again.
  for (int attempt = 0;; ++attempt) {
    Attributes attrs(g_hash_table_new(g_str_hash, g_str_equal));  // every entry of the schema
    GError* err = nullptr;
    GList* found = secret_password_searchv_sync(connection_schema(), attrs.get(), SECRET_SEARCH_ALL, nullptr, &err);
    if (err) {
      if (is_gone(err) && attempt < 10) {
        g_error_free(err);
        continue;
      }
      return failure("read from", err);
    }
    std::vector<CredentialName> names;
    for (GList* l = found; l; l = l->next) {
      GHashTable* item_attrs = secret_retrievable_get_attributes(static_cast<SecretRetrievable*>(l->data));
      const auto* id = static_cast<const char*>(g_hash_table_lookup(item_attrs, "connection-id"));
      const auto* field = static_cast<const char*>(g_hash_table_lookup(item_attrs, "field"));
      if (id && field) names.push_back(CredentialName{id, field});
      g_hash_table_unref(item_attrs);
    }
    g_list_free_full(found, g_object_unref);
    return names;
  }
}

}  // namespace velnorix::platform
