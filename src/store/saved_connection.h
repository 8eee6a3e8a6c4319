#pragma once
// One bookmark of an SSH, Telnet or serial connection. `password` and
// `private_key` are ordinary fields in memory and across the command
// boundary, but never stand in connections.json: the credential store holds them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/json_text.h"
#include "json/value.h"
#include "json/writer.h"

namespace velnorix::store {

struct SavedConnection {
  std::string id;
  std::string name;
  std::optional<std::string> group;
  std::optional<std::string> log_path;
  std::string protocol = "ssh";
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string auth_type = "password";
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> port_name;
  std::optional<std::uint32_t> baud_rate;
  std::optional<std::uint8_t> data_bits;
  std::optional<std::uint8_t> stop_bits;
  std::optional<std::string> parity;
  std::optional<std::string> flow_control;
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> last_used;
  bool auto_reconnect = false;
  std::string reconnect_type = "manual";
  friend bool operator==(const SavedConnection&, const SavedConnection&) = default;
};

std::string default_protocol();
std::string default_auth_type();
std::string default_reconnect_type();

// Reads one record from a JSON value (the `connection` argument); the error
// text carries no position.
Result<SavedConnection> saved_connection_from_json(const json::Value& value);

// Reads the text of connections.json: one JSON array of records, read straight
// from the text. Error texts end with " at line L column C".
Result<std::vector<SavedConnection>> read_connections_text(std::string_view text);

enum class Secrets { Include, Omit };
// One record as an object, keys in field order, absent optionals left out
// (lastUsed is written as null). Secrets are written only when asked for.
void saved_connection_to_json(const SavedConnection& connection, json::Writer& out, Secrets secrets);
// The file's text: the pretty array, secrets always left out.
std::string connections_to_file_text(const std::vector<SavedConnection>& list);
// The get_connections reply: the compact array, secrets included.
json::JsonText connections_to_reply(const std::vector<SavedConnection>& list);

}  // namespace velnorix::store
