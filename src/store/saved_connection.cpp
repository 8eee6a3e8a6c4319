/*
 * Converts bookmarks to and from JSON through a single field table, shared by command arguments,
 * the connections file and the replies. Both list writers pass through `write_list` and then
 * `saved_connection_to_json`, where the `Secrets` argument decides whether password and private
 * key appear. The same function supplies the text that `record_digest` hashes.
 */
#include "store/saved_connection.h"

#include "store/tables.h"

namespace velnorix::store {

// These three defaults repeat the member initialisers of `SavedConnection`; change both together,
// or a record built in memory differs from one read without the key.
std::string default_protocol() { return "ssh"; }
std::string default_auth_type() { return "password"; }
std::string default_reconnect_type() { return "manual"; }

// Built on the first call and shared afterwards. Renaming or reordering keys, or changing when one
// is omitted, alters the digest text, so credential entries tagged earlier would stop matching
// their records.
const json::RecordTable<SavedConnection>& saved_connection_table() {
  using namespace json;
  using C = SavedConnection;
  // Optional fields cannot be left out of the array form; only the fields
  // with a default can.
  static const RecordTable<C> table("SavedConnection", {
      field("id", &C::id, kind::text()),
      field("name", &C::name, kind::text()),
      optional_field("group", &C::group, kind::text()).omit_if_none(),
      optional_field("logPath", &C::log_path, kind::text()).omit_if_none(),
      default_field("protocol", &C::protocol, kind::text(), default_protocol()),
      default_field("host", &C::host, kind::text(), std::string()),
      default_field("port", &C::port, kind::u16(), std::uint16_t{0}),
      default_field("user", &C::user, kind::text(), std::string()),
      default_field("authType", &C::auth_type, kind::text(), default_auth_type()),
      optional_field("password", &C::password, kind::text()).omit_if_none(),
      optional_field("privateKey", &C::private_key, kind::text()).omit_if_none(),
      optional_field("portName", &C::port_name, kind::text()).omit_if_none(),
      optional_field("baudRate", &C::baud_rate, kind::u32()).omit_if_none(),
      optional_field("dataBits", &C::data_bits, kind::u8()).omit_if_none(),
      optional_field("stopBits", &C::stop_bits, kind::u8()).omit_if_none(),
      optional_field("parity", &C::parity, kind::text()).omit_if_none(),
      optional_field("flowControl", &C::flow_control, kind::text()).omit_if_none(),
      field("createdAt", &C::created_at, kind::u64()),
      optional_field("lastUsed", &C::last_used, kind::u64()),
      default_field("autoReconnect", &C::auto_reconnect, kind::boolean(), false).omit_if_default(),
      default_field("reconnectType", &C::reconnect_type, kind::text(), default_reconnect_type()).omit_if_default(),
  });
  return table;
}

Result<SavedConnection> saved_connection_from_json(const json::Value& value) {
  return saved_connection_table().read(value);
}

Result<std::vector<SavedConnection>> read_connections_text(std::string_view text) {
  auto list = saved_connection_table().read_array_text(text);
  if (!list) return list.err().to_error();
  return std::move(list).value();
}

void saved_connection_to_json(const SavedConnection& connection, json::Writer& out, Secrets secrets) {
  // Without secrets both modes write the same text, so the record needs no copy.
  if (secrets == Secrets::Include || (!connection.password && !connection.private_key)) {
    saved_connection_table().write(out, connection);
    return;
  }
  // The caller's record keeps its secrets; only the copy loses them. Empty optionals drop out as
  // keys, so a record gives the same text, and the same digest, whether or not its secrets are
  // filled in.
  SavedConnection without = connection;
  without.password.reset();
  without.private_key.reset();
  saved_connection_table().write(out, without);
}

namespace {

std::string write_list(const std::vector<SavedConnection>& list, json::Style style, Secrets secrets) {
  std::string out;
  json::Writer w(out, style);
  // An empty list still yields an empty JSON array, not an empty text.
  w.begin_array();
  for (const auto& c : list) saved_connection_to_json(c, w, secrets);
  w.end_array();
  return out;
}

}  // namespace

std::string connections_to_file_text(const std::vector<SavedConnection>& list) {
  // The pretty layout does not affect the digests, which are computed from each record's compact
  // form.
  return write_list(list, json::Style::pretty, Secrets::Omit);
}

json::JsonText connections_to_reply(const std::vector<SavedConnection>& list) {
  // This text carries the secrets in clear, so it must not be used for connections.json.
  return json::JsonText{write_list(list, json::Style::compact, Secrets::Include)};
}

}  // namespace velnorix::store
