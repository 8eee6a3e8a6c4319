/*
 * Translates between page messages and the back end: incoming text becomes a ready signal or a
 * command call, and events and answers leave as one JSON object each. A refused message carries an
 * id only once one has been read. The two builders insert their payload unescaped, so it must
 * already be JSON.
 */
#include "shell/page_message.h"

#include "json/json_text.h"
#include "json/reader.h"

namespace velnorix::shell {

Result<PageMessage, BadMessage> parse_page_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return BadMessage{std::nullopt, "message is not JSON"};
  const json::Value& msg = parsed.value();
  if (!msg.is_object()) return BadMessage{std::nullopt, "message is not a JSON object"};

  // Looked at before "id": a message holding both is never a call, and "ready":false is refused.
  if (const json::Value* ready = msg.find("ready")) {
    if (ready->is_bool() && ready->as_bool()) return PageMessage{PageMessage::Kind::Ready};
    return BadMessage{std::nullopt, "message has a bad \"ready\" member"};
  }

  const json::Value* id = msg.find("id");
  // Read before "cmd", so that {"id":7} is refused under id 7.
  if (!id || !id->is_uint()) return BadMessage{std::nullopt, "message has no numeric \"id\""};
  const json::Value* cmd = msg.find("cmd");
  if (!cmd || !cmd->is_string()) return BadMessage{id->as_uint(), "message has no \"cmd\" text"};
  PageMessage out{PageMessage::Kind::Invoke, id->as_uint(), cmd->as_string()};
  // Arguments that are absent count as an empty object: a command without
  // arguments needs none, one with arguments reports the missing key.
  if (const json::Value* args = msg.find("args")) out.args = *args;
  else out.args = json::Object{};
  return out;
}

std::optional<PluginCommand> split_plugin_command(std::string_view cmd) {
  constexpr std::string_view kPrefix = "plugin:";
  if (cmd.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  cmd.remove_prefix(kPrefix.size());
  const auto bar = cmd.find('|');
  // Both halves must be non-empty, and the first bar splits: "plugin:a|b|c" gives "a" and "b|c".
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == cmd.size()) return std::nullopt;
  return PluginCommand{cmd.substr(0, bar), cmd.substr(bar + 1)};
}

std::string event_entry(std::string_view event, std::string_view payload_json) {
  std::string name = json::json_string(event).text;
  std::string out;
  out.reserve(name.size() + payload_json.size() + 24);
  out += "{\"event\":";
  out += name;
  out += ",\"payload\":";
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  out += '}';
  return out;
}

std::string reply_entry(std::uint64_t id, bool ok, std::string_view json) {
  std::string out;
  // Room for the longest id: 9 + 20 digits + 7 + 1 is 37 bytes around the payload.
  out.reserve(json.size() + 40);
  out += "{\"reply\":";
  out += std::to_string(id);
  out += ok ? ",\"ok\":" : ",\"err\":";
  out += json.empty() ? std::string_view("null") : json;
  out += '}';
  return out;
}

}  // namespace velnorix::shell
