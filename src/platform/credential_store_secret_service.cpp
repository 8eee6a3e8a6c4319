#include "platform/credential_store.h"

#include "platform/secret_transfer.h"

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The Secret Service's D-Bus interface, spoken directly through GDBus.
// libsecret's helpers cannot be used on a thread without a main loop: the
// proxies they build each time leave about a kilobyte per secret and call
// behind, and with their item cache kept they go stale and fail while other
// programs change the keyring.
namespace velnorix::platform {
namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kDefaultCollection = "/org/freedesktop/secrets/aliases/default";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
// Our own schema, as libsecret names it in every entry's attributes, so
// entries are found again only by this program (those stored through
// libsecret by earlier versions included) and never collide with another
// application's.
constexpr const char* kSchemaAttribute = "xdg:schema";
constexpr const char* kSchema = "com.brindlex.velnorix.Connection";

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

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
  return err->domain == G_DBUS_ERROR &&
         (err->code == G_DBUS_ERROR_UNKNOWN_OBJECT || err->code == G_DBUS_ERROR_UNKNOWN_METHOD);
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



// Attributes as the service takes them: our schema, the id and the field,
// and the tags that are set.
GVariant* attributes_for(std::string_view connection_id, std::string_view field, const CredentialTags& tags = {},
                         bool schema_only = false) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
  auto add = [&](const char* name, std::string_view value) {
    g_variant_builder_add(&b, "{ss}", name, std::string(value).c_str());
  };
  add(kSchemaAttribute, kSchema);
  if (!schema_only) {
    add("connection-id", connection_id);
    add("field", field);
    if (!tags.record.empty()) add("record", tags.record);
    if (!tags.generation.empty()) add("generation", tags.generation);
    if (!tags.fields.empty()) add("fields", tags.fields);
  }
  return g_variant_builder_end(&b);
}

// The session bus and one encrypted session with the service, opened once
// and kept. Any process on the session bus can watch its messages, so a
// service that offers only "plain" transfer is refused: no secret is ever
// sent or taken in the clear. The lock keeps calls from several threads apart.
class Service {
 public:
  static Service& get() {
    static Service service;
    return service;
  }
  std::mutex& lock() { return mutex_; }

  CredentialResult<Unit> open(const char* action) {
    if (bus_) return Unit{};
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) return failure(action, err);
    auto transfer = SecretTransfer::generate();
    if (!transfer) {
      g_object_unref(bus);
      return CredentialError{std::string("Failed to ") + action + " the credential store: no key for an encrypted session",
                             false};
    }
    const std::string& ours = transfer->public_value();
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kBusName, kServicePath, kServiceInterface, "OpenSession",
        g_variant_new("(sv)", SecretTransfer::kAlgorithm,
                      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, ours.data(), ours.size(), 1)),
        G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    if (!reply) {
      g_object_unref(bus);
      if (err->domain == G_DBUS_ERROR && err->code == G_DBUS_ERROR_NOT_SUPPORTED) {
        g_error_free(err);
        return CredentialError{std::string("Failed to ") + action +
                                   " the credential store: the Secret Service offers no encrypted transfer of secrets",
                               false};
      }
      return failure(action, err);
    }
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(reply, "(v&o)", &output, &session);
    Variant output_owner(output);
    gsize length = 0;
    const void* theirs = g_variant_is_of_type(output, G_VARIANT_TYPE_BYTESTRING)
                             ? g_variant_get_fixed_array(output, &length, 1)
                             : nullptr;
    if (!theirs || !transfer->agree(std::string_view(static_cast<const char*>(theirs), length))) {
      Variant closed(g_dbus_connection_call_sync(bus, kBusName, session, "org.freedesktop.Secret.Session", "Close",
                                                 nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
      g_variant_unref(reply);
      g_object_unref(bus);
      return CredentialError{
          std::string("Failed to ") + action + " the credential store: the Secret Service sent no valid session key",
          false};
    }
    session_ = session;
    g_variant_unref(reply);
    transfer_ = std::move(transfer);
    bus_ = bus;
    return Unit{};
  }

  // One method call; nullptr and `err` set on failure.
  Variant call(const std::string& path, const char* interface, const char* method, GVariant* args,
               const char* reply_type, GError** err) {
    return Variant(g_dbus_connection_call_sync(bus_, kBusName, path.c_str(), interface, method, args,
                                               G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, err));
  }

  // The same method on every path, all sent before any answer is awaited:
  // the wait is about one round trip instead of one per path, which with
  // hundreds of entries is most of a read. Each answer or error lands at
  // its path's index.
  struct Answered {
    Variant reply;
    GError* err = nullptr;
  };
  std::vector<Answered> call_each(const std::vector<std::string>& paths, const char* interface, const char* method,
                                  GVariant* (*args)(), const char* reply_type) {
    std::vector<Answered> out(paths.size());
    if (paths.empty()) return out;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    struct Pending {
      Answered* slot;
      std::size_t* left;
    };
    std::size_t left = paths.size();
    auto on_reply = [](GObject* source, GAsyncResult* result, gpointer data) {
      auto* pending = static_cast<Pending*>(data);
      pending->slot->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &pending->slot->err));
      --*pending->left;
      delete pending;
    };
    for (std::size_t i = 0; i < paths.size(); ++i)
      g_dbus_connection_call(bus_, kBusName, paths[i].c_str(), interface, method, args(), G_VARIANT_TYPE(reply_type),
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_reply, new Pending{&out[i], &left});
    while (left > 0) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return out;
  }

  // Shows a prompt the service asked for ("/" is none) and waits for its
  // answer; false when the user dismissed it. Its result, if wanted, in `result`.
  bool run_prompt(const std::string& prompt, GError** err, Variant* result = nullptr) {
    if (prompt == "/") return true;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    struct Done {
      bool completed = false;
      bool dismissed = false;
      Variant result;
    } done;
    auto on_completed = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
      auto* d = static_cast<Done*>(data);
      gboolean dismissed = FALSE;
      GVariant* value = nullptr;
      g_variant_get(parameters, "(bv)", &dismissed, &value);
      d->completed = true;
      d->dismissed = dismissed;
      d->result.reset(value);
    };
    const guint subscription =
        g_dbus_connection_signal_subscribe(bus_, kBusName, "org.freedesktop.Secret.Prompt", "Completed", prompt.c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_completed, &done, nullptr);
    Variant shown = call(prompt, "org.freedesktop.Secret.Prompt", "Prompt", g_variant_new("(s)", ""), "()", err);
    while (shown && !done.completed) g_main_context_iteration(context, TRUE);
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!shown) return false;
    if (result) *result = std::move(done.result);
    return !done.dismissed;
  }

  const std::string& session() const { return session_; }

  // The secret as the service takes it: (session, IV, ciphertext, content
  // type); nullptr when it could not be sealed.
  GVariant* secret_value(std::string_view secret) const {
    auto sealed = transfer_->seal(secret);
    if (!sealed) return nullptr;
    return g_variant_new("(o@ay@ays)", session_.c_str(), bytes(sealed->iv), bytes(sealed->ciphertext), "text/plain");
  }

  // The plain secret of a (session, IV, ciphertext, content type) value.
  std::optional<std::string> secret_of(GVariant* value) const {
    Variant iv(g_variant_get_child_value(value, 1));
    Variant sealed(g_variant_get_child_value(value, 2));
    return transfer_->open(view(iv.get()), view(sealed.get()));
  }

 private:
  static GVariant* bytes(std::string_view data) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.data(), data.size(), 1);
  }
  static std::string_view view(GVariant* bytes) {
    gsize length = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &length, 1));
    return data ? std::string_view(data, length) : std::string_view();
  }

  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;
  std::string session_;
  std::unique_ptr<SecretTransfer> transfer_;
};

std::string attribute(GVariant* attributes, const char* name) {
  const gchar* value = nullptr;
  return g_variant_lookup(attributes, name, "&s", &value) ? value : "";
}

// Paths of the entries matching `attributes`, unlocked first if need be.
CredentialResult<std::vector<std::string>> search(Service& service, GVariant* attributes) {
  GError* err = nullptr;
  Variant found = service.call(kServicePath, kServiceInterface, "SearchItems", g_variant_new("(@a{ss})", attributes),
                               "(aoao)", &err);
  if (!found) return failure("read from", err);
  std::vector<std::string> paths;
  GVariantIter* unlocked = nullptr;
  GVariant* locked = nullptr;
  g_variant_get(found.get(), "(ao@ao)", &unlocked, &locked);
  Variant locked_owner(locked);
  const gchar* path = nullptr;
  while (g_variant_iter_next(unlocked, "&o", &path)) paths.emplace_back(path);
  g_variant_iter_free(unlocked);
  if (g_variant_n_children(locked) == 0) return paths;

  Variant opened = service.call(kServicePath, kServiceInterface, "Unlock", g_variant_new("(@ao)", g_variant_ref(locked)),
                                "(aoo)", &err);
  if (!opened) return failure("unlock", err);
  GVariantIter* now_unlocked = nullptr;
  const gchar* prompt = nullptr;
  g_variant_get(opened.get(), "(ao&o)", &now_unlocked, &prompt);
  while (g_variant_iter_next(now_unlocked, "&o", &path)) paths.emplace_back(path);
  g_variant_iter_free(now_unlocked);
  Variant result;
  if (!service.run_prompt(prompt, &err, &result)) {
    if (err) return failure("unlock", err);
    return CredentialError{"Failed to read from the credential store: its collection stayed locked", false};
  }
  if (result && g_variant_is_of_type(result.get(), G_VARIANT_TYPE("ao"))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, result.get());
    while (g_variant_iter_next(&iter, "&o", &path)) paths.emplace_back(path);
  }
  return paths;
}

CredentialResult<Unit> delete_item(Service& service, const std::string& path) {
  GError* err = nullptr;
  Variant reply = service.call(path, kItemInterface, "Delete", nullptr, "(o)", &err);
  if (!reply) {
    if (!is_gone(err)) return failure("remove from", err);
    g_error_free(err);  // deleted meanwhile: gone either way
    return Unit{};
  }
  const gchar* prompt = nullptr;
  g_variant_get(reply.get(), "(&o)", &prompt);
  if (!service.run_prompt(prompt, &err)) {
    if (err) return failure("remove from", err);
    return CredentialError{"Failed to remove from the credential store: the removal was dismissed", false};
  }
  return Unit{};
}

CredentialResult<Unit> store(std::string_view id, std::string_view name, const CredentialTags& tags,
                             std::string_view secret) {
  Service& service = Service::get();
  std::lock_guard lock(service.lock());
  if (auto opened = service.open("write to"); !opened) return opened;
  const std::string label = "Velnorix saved connection " + std::string(id) + " (" + std::string(name) + ")";
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label", g_variant_new_string(label.c_str()));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes", attributes_for(id, name, tags));
  GVariant* value = service.secret_value(secret);
  if (!value) {
    g_variant_builder_clear(&properties);
    return CredentialError{"Failed to write to the credential store: the secret could not be encrypted", false};
  }
  GError* err = nullptr;
  // Replacing: an entry with exactly these attributes takes the new secret.
  Variant reply = service.call(kDefaultCollection, "org.freedesktop.Secret.Collection", "CreateItem",
                               g_variant_new("(a{sv}@(oayays)b)", &properties, value, TRUE), "(oo)", &err);
  if (!reply) return failure("write to", err);
  const gchar* prompt = nullptr;
  g_variant_get(reply.get(), "(&o&o)", nullptr, &prompt);
  if (!service.run_prompt(prompt, &err)) {
    if (err) return failure("write to", err);
    return CredentialError{"Failed to write to the credential store: the secret was not stored", false};
  }
  return Unit{};
}

}  // namespace

namespace {

// The entries matching `attributes`, with their secrets: one search, one
// call for all the secrets, and the attributes of all entries asked for at
// once.
CredentialResult<std::vector<CredentialEntry>> load_matching(GVariant* (*attributes)(std::string_view),
                                                             std::string_view connection_id) {
  Service& service = Service::get();
  std::lock_guard lock(service.lock());
  if (auto opened = service.open("read from"); !opened) return std::move(opened).err();
  // Another process may delete an entry between the search and the reading
  // of its secret; the search is then made again.
  for (int attempt = 0;; ++attempt) {
    auto paths = search(service, attributes(connection_id));
    if (!paths) return std::move(paths).err();
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("ao"));
    for (const auto& path : *paths) g_variant_builder_add(&items, "o", path.c_str());
    GError* err = nullptr;
    Variant secrets = service.call(kServicePath, kServiceInterface, "GetSecrets",
                                   g_variant_new("(aoo)", &items, service.session().c_str()), "(a{o(oayays)})", &err);
    if (!secrets) {
      if (is_gone(err) && attempt < 10) {
        g_error_free(err);
        continue;
      }
      return failure("read from", err);
    }
    Variant by_path(g_variant_get_child_value(secrets.get(), 0));
    auto attribute_replies = service.call_each(
        *paths, "org.freedesktop.DBus.Properties", "Get",
        [] { return g_variant_new("(ss)", kItemInterface, "Attributes"); }, "(v)");
    std::vector<CredentialEntry> entries;
    std::optional<CredentialError> failed;
    for (std::size_t i = 0; i < paths->size(); ++i) {
      const std::string& path = (*paths)[i];
      auto& answered = attribute_replies[i];
      if (failed) {
        if (answered.err) g_error_free(answered.err);
        continue;
      }
      if (!answered.reply) {
        if (!is_gone(answered.err)) failed = failure("read from", answered.err);
        else g_error_free(answered.err);
        continue;
      }
      GVariant* secret = g_variant_lookup_value(by_path.get(), path.c_str(), G_VARIANT_TYPE("(oayays)"));
      if (!secret) continue;  // deleted meanwhile
      Variant secret_owner(secret);
      Variant boxed(g_variant_get_child_value(answered.reply.get(), 0));
      Variant table(g_variant_get_variant(boxed.get()));
      CredentialEntry entry;
      entry.connection_id = attribute(table.get(), "connection-id");
      entry.field = attribute(table.get(), "field");
      entry.tags = CredentialTags{attribute(table.get(), "record"), attribute(table.get(), "generation"),
                                  attribute(table.get(), "fields")};
      entry.handle = path;
      auto plain = service.secret_of(secret);
      if (!plain) {
        failed = CredentialError{"Failed to read from the credential store: a secret could not be decrypted", false};
        continue;
      }
      entry.secret = std::move(*plain);
      entries.push_back(std::move(entry));
    }
    if (failed) return std::move(*failed);
    return entries;
  }
}

GVariant* every_entry(std::string_view) { return attributes_for("", "", {}, true); }

GVariant* entries_of_connection(std::string_view connection_id) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&b, "{ss}", kSchemaAttribute, kSchema);
  g_variant_builder_add(&b, "{ss}", "connection-id", std::string(connection_id).c_str());
  return g_variant_builder_end(&b);
}

}  // namespace

CredentialResult<std::vector<CredentialEntry>> load_credentials() { return load_matching(every_entry, {}); }

CredentialResult<std::vector<CredentialEntry>> load_credentials_of(std::string_view connection_id) {
  return load_matching(entries_of_connection, connection_id);
}

CredentialResult<Unit> put_tagged_credential(std::string_view connection_id, std::string_view field,
                                             const CredentialTags& tags, std::string_view secret) {
  return store(connection_id, field, tags, secret);
}

CredentialResult<Unit> remove_credential_entry(const CredentialEntry& entry) {
  if (entry.handle.empty() && entry.tags.generation.empty())
    return CredentialError{"Failed to remove from the credential store: the entry is not named", false};
  Service& service = Service::get();
  std::lock_guard lock(service.lock());
  if (auto opened = service.open("remove from"); !opened) return opened;
  if (!entry.handle.empty()) return delete_item(service, entry.handle);
  // Stored by this process and never searched for: its tags name it.
  auto paths = search(service, attributes_for(entry.connection_id, entry.field, entry.tags));
  if (!paths) return std::move(paths).err();
  for (const auto& path : *paths)
    if (auto removed = delete_item(service, path); !removed) return removed;
  return Unit{};
}

CredentialResult<Unit> put_credential(std::string_view connection_id, std::string_view field, std::string_view secret) {
  return store(connection_id, field, CredentialTags{}, secret);
}

CredentialResult<std::optional<std::string>> get_credential(std::string_view connection_id, std::string_view field) {
  auto entries = load_credentials();
  if (!entries) return std::move(entries).err();
  for (auto& e : *entries)
    if (e.connection_id == connection_id && e.field == field) return std::optional<std::string>(std::move(e.secret));
  return std::optional<std::string>{};
}

CredentialResult<Unit> remove_credential(std::string_view connection_id, std::string_view field) {
  Service& service = Service::get();
  std::lock_guard lock(service.lock());
  if (auto opened = service.open("remove from"); !opened) return opened;
  // Every entry of the id and field, tagged or not, matches these.
  auto paths = search(service, attributes_for(connection_id, field));
  if (!paths) return std::move(paths).err();
  for (const auto& path : *paths)
    if (auto removed = delete_item(service, path); !removed) return removed;
  return Unit{};
}

}  // namespace velnorix::platform
