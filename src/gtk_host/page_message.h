#pragma once
// The text that travels between the page's bridge and the shell.
//
// Page to shell, one JSON object per message:
//   {"ready":true}                              the bridge can take batches
//   {"id":N,"cmd":"name","args":{...}}          an invocation
// Shell to page, entries of a batch (a JSON array), in the form of
// core/wire_format.h:
//   {"event":"name","payload":<json>}
//   {"reply":N,"ok":<json>} / {"reply":N,"err":"text"}
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"
#include "core/wire_format.h"

namespace velnorix::gtk_host {

struct PageMessage {
  enum class Kind { Ready, Invoke };
  Kind kind = Kind::Ready;
  std::uint64_t id = 0;
  std::string cmd;
  json::Value args;
};

// A message the shell cannot act on; `id` is set when it can still be
// answered.
struct BadMessage {
  std::optional<std::uint64_t> id;
  std::string text;
};

Result<PageMessage, BadMessage> parse_page_message(std::string_view text);

// "plugin:<plugin>|<op>": the shell's own operations, never the dispatcher's.
struct PluginCommand {
  std::string_view plugin;
  std::string_view op;
};
std::optional<PluginCommand> split_plugin_command(std::string_view cmd);

// The answer entry of the invocation `id` of a page.
std::string reply_entry(std::uint64_t id, bool ok, std::string_view json);

}  // namespace velnorix::gtk_host
