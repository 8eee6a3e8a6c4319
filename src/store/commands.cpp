#include "store/commands.h"

#include <iostream>

#include "json/reader.h"
#include "platform/data_directory.h"
#include "store/command_arguments.h"
#include "store/connections_store.h"
#include "store/settings_store.h"
#include "store/tables.h"

namespace velnorix::store {
namespace {

// The window's place as settings.json holds it now. The page sends back the
// bounds (and the maximised state) it loaded at start with every save; those
// would undo what the window code wrote since, so a page save keeps the
// stored ones.
struct StoredWindowPlace {
  std::optional<WindowBounds> bounds;
  bool maximized = false;
};

Result<StoredWindowPlace> stored_window_place(AppHandle& app) {
  auto path = settings_file_path(app);
  if (!path) return path.err();
  auto content = platform::read_file_if_exists(*path);
  // A file that exists but cannot be read is answered, never overwritten blind.
  if (!content) return content.err();
  StoredWindowPlace place;
  if (!*content || !check_utf8(**content)) return place;
  auto parsed = json::parse(**content);
  if (!parsed) return place;
  if (const json::Value* stored = parsed->find("windowBounds"); stored && !stored->is_null()) {
    if (auto bounds = window_bounds_from_json(*stored)) place.bounds = *bounds;
  }
  if (const json::Value* max = parsed->find("windowMaximized"); max && max->is_bool()) place.maximized = max->as_bool();
  return place;
}

// Moves secrets that an older file holds in clear into the credential store
// when the command would not write the file anyway. A failure leaves the
// file as it was and does not fail the command: the list itself was read.
void migrate_plain_secrets(AppHandle& app, LoadedConnections& loaded) {
  if (!loaded.holds_plain_secrets) return;
  if (auto written = write_connections(app, loaded.list, loaded.secrets); !written)
    std::cerr << "could not move saved secrets out of connections.json: " << written.err().text << std::endl;
}

}  // namespace

Answer get_settings_command(AppHandle& app) {
  auto settings = get_settings(app);
  if (!settings) return settings.err();
  return settings_to_compact_json(*settings);
}

Answer save_settings_command(AppHandle& app, Settings settings) {
  auto stored = stored_window_place(app);
  if (!stored) return stored.err();
  if (stored->bounds) settings.window_bounds = stored->bounds;
  settings.window_maximized = stored->maximized;
  if (auto saved = save_settings(app, settings); !saved) return saved.err();
  return json::json_null();
}

Answer get_connections_command(AppHandle& app) {
  auto loaded = load_connections(app);
  if (!loaded) return loaded.err();
  migrate_plain_secrets(app, *loaded);
  sort_connections_by_recency(loaded->list);
  return connections_to_reply(loaded->list);
}

Answer save_connection_command(AppHandle& app, SavedConnection connection) {
  auto loaded = load_connections(app);
  if (!loaded) return loaded.err();
  auto& list = loaded->list;
  auto it = std::find_if(list.begin(), list.end(), [&](const SavedConnection& c) { return c.id == connection.id; });
  const std::string id = connection.id;
  if (it != list.end()) *it = std::move(connection);
  else list.push_back(std::move(connection));
  if (auto written = write_connections(app, list, loaded->secrets); !written) return written.err();
  return json::json_string(id);
}

Answer delete_connection_command(AppHandle& app, const std::string& id) {
  auto loaded = load_connections(app);
  if (!loaded) return loaded.err();
  auto& list = loaded->list;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const SavedConnection& c) { return c.id == id; }),
             list.end());
  // The secrets go first: should the file then fail to be written, the
  // bookmark stays without its secrets, but no secret is left behind that
  // no bookmark points to.
  for (const char* field : {kPasswordField, kPrivateKeyField}) {
    if (auto removed = remove_connection_secret(id, field); !removed) return removed.err();
  }
  if (auto written = write_connections(app, list, loaded->secrets); !written) return written.err();
  return json::json_null();
}

Answer touch_connection_command(AppHandle& app, const std::string& id, std::uint64_t timestamp) {
  auto loaded = load_connections(app);
  if (!loaded) return loaded.err();
  auto& list = loaded->list;
  auto it = std::find_if(list.begin(), list.end(), [&](const SavedConnection& c) { return c.id == id; });
  if (it == list.end()) {
    migrate_plain_secrets(app, *loaded);
    return json::json_null();
  }
  it->last_used = timestamp;
  if (auto written = write_connections(app, list, loaded->secrets); !written) return written.err();
  return json::json_null();
}

std::vector<CommandRow> command_rows() {
  return {
      sync_command<&get_settings_command>("get_settings"),
      sync_command<&save_settings_command>("save_settings", {"settings"}),
      // The bookmark commands read or write secrets in the credential store,
      // which may wait on an unlock prompt: off the window's thread, one at
      // a time, in the order they were invoked.
      credential_command<&get_connections_command>("get_connections"),
      credential_command<&save_connection_command>("save_connection", {"connection"}),
      credential_command<&delete_connection_command>("delete_connection", {"id"}),
      credential_command<&touch_connection_command>("touch_connection", {"id", "timestamp"}),
  };
}

}  // namespace velnorix::store
