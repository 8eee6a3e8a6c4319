#pragma once
// The JSON objects in which hosts pass answers and events on: the entries of
// the shell's batches to the page and the lines of the headless host.
//   {"event":"name","payload":<json>}
//   {"reply":<id>,"ok":<json>} / {"reply":<id>,"err":"text"}
#include <string>
#include <string_view>

namespace velnorix {

// `payload_json` must be JSON text (empty counts as null); the event name
// is escaped here.
std::string event_entry(std::string_view event, std::string_view payload_json);
// `id_json` and `json` must be JSON text (an empty `json` counts as null):
// the shell's ids are numbers, the headless host echoes whatever it was sent.
std::string reply_entry(std::string_view id_json, bool ok, std::string_view json);

}  // namespace velnorix
