/*
 * Turns the text a page posts into a typed message, or into an error that carries the id whenever
 * the id could be read, so the caller knows whether it can answer. It also splits plugin commands
 * into their two names and formats the reply entry that goes back to the page.
 */
#include "gtk_host/page_message.h"

#include "json/json_text.h"
#include "json/reader.h"

namespace velnorix::gtk_host {

Result<PageMessage, BadMessage> parse_page_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return BadMessage{std::nullopt, "message is not JSON"};
  const json::Value& msg = parsed.value();
  if (!msg.is_object()) return BadMessage{std::nullopt, "message is not a JSON object"};

  // A message with this member is judged by it alone: {"ready":false} is bad even when "id" and
  // "cmd" are present and good.
  if (const json::Value* ready = msg.find("ready")) {
    if (ready->is_bool() && ready->as_bool()) return PageMessage{PageMessage::Kind::Ready};
    return BadMessage{std::nullopt, "message has a bad \"ready\" member"};
  }

  const json::Value* id = msg.find("id");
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
  // "plugin:os|os_type" leaves "os|os_type" with the bar at 2, giving "os" and "os_type";
  // "plugin:|x" and "plugin:os|" are refused. Both results point into the caller's text, which
  // must outlive them.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == cmd.size()) return std::nullopt;
  return PluginCommand{cmd.substr(0, bar), cmd.substr(bar + 1)};
}

std::string reply_entry(std::uint64_t id, bool ok, std::string_view json) {
  return velnorix::reply_entry(std::to_string(id), ok, json);
}

}  // namespace velnorix::gtk_host
