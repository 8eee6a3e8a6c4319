/*
 * Builds each entry by joining JSON text; only the event name is escaped, the other pieces go in
 * unchecked.
 */
#include "core/wire_format.h"

#include "json/json_text.h"

namespace velnorix {

std::string event_entry(std::string_view event, std::string_view payload_json) {
  std::string name = json::json_string(event).text;
  std::string out;
  // The fixed parts take 21 characters (9 + 11 + 1), so 24 spares a reallocation when a payload is
  // given.
  out.reserve(name.size() + payload_json.size() + 24);
  out += "{\"event\":";
  out += name;
  out += ",\"payload\":";
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  out += '}';
  return out;
}

std::string reply_entry(std::string_view id_json, bool ok, std::string_view json) {
  std::string out;
  out.reserve(id_json.size() + json.size() + 24);
  out += "{\"reply\":";
  out += id_json;
  out += ok ? ",\"ok\":" : ",\"err\":";
  out += json.empty() ? std::string_view("null") : json;
  out += '}';
  return out;
}

}  // namespace velnorix
