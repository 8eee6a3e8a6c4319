/*
 * Holds the host-independent part of the application handle: event names are checked here, then
 * events go to the host's deliver().
 */
#include "core/app_handle.h"

#include "core/events.h"
#include "platform/data_directory.h"

namespace velnorix {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Tested byte by byte, so a non-ASCII letter is refused.
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status AppHandle::emit(std::string_view event, std::string payload_json) {
  if (!is_valid_event_name(event)) return error("invalid event name: " + std::string(event));
  return deliver(event, std::move(payload_json));
}

Status AppHandle::deliver_output(std::string_view id, std::string_view text) {
  // Skips emit()'s name check, which this fixed name would pass.
  return deliver("pty-output", pty_output_event(id, text).text);
}

Result<std::filesystem::path> AppHandle::data_directory() const { return platform::data_directory(); }

std::shared_ptr<Window> AppHandle::window(std::string_view label) {
  // The first match wins; the returned shared_ptr keeps the window alive after this temporary list
  // is gone.
  for (auto& w : windows())
    if (w->label() == label) return w;
  return nullptr;
}

}  // namespace velnorix
