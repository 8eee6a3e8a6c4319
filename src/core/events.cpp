#include "core/events.h"

#include <string>

#include "json/writer.h"

namespace velnorix {

namespace {

// The fixed payload shape {"k1":"v1","k2":"v2"}, built in one buffer sized
// exactly: terminal output escapes heavily (ESC takes six bytes), and a
// guessed size would copy the whole payload again when it grows.
json::JsonText two_texts(std::string_view k1, std::string_view v1, std::string_view k2, std::string_view v2) {
  json::JsonText t;
  std::string& out = t.text;
  out.reserve(k1.size() + k2.size() + json::quoted_size(v1) + json::quoted_size(v2) + 9);
  out += "{\"";
  out += k1;
  out += "\":";
  json::append_quoted(out, v1);
  out += ",\"";
  out += k2;
  out += "\":";
  json::append_quoted(out, v2);
  out.push_back('}');
  return t;
}

}  // namespace

json::JsonText pty_output_event(std::string_view id, std::string_view data) {
  return two_texts("id", id, "data", data);
}

json::JsonText pty_exit_event(std::string_view id, std::string_view message) {
  return two_texts("id", id, "message", message);
}

json::JsonText session_connected_event(std::string_view id) {
  json::JsonText t;
  t.text.reserve(json::quoted_size(id) + 7);
  t.text += "{\"id\":";
  json::append_quoted(t.text, id);
  t.text.push_back('}');
  return t;
}

json::JsonText version_info() {
  std::string out = "{\"version\":";
  json::append_quoted(out, kVersion);
  out += ",\"build_time\":";
  json::append_quoted(out, kBuildTime);
  out.push_back('}');
  return json::JsonText{std::move(out)};
}

}  // namespace velnorix
