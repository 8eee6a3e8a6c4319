/*
 * Sends this session's events and terminal text through its output gate, with notices framed as
 * coloured lines.
 */
#include "ssh/session_events.h"

#include "core/events.h"

namespace velnorix::ssh {

std::string notice_text(NoticeColour colour, std::string_view text) {
  std::string out = "\r\n\x1b[";
  out += std::to_string(static_cast<int>(colour));
  out += "m[";
  out += text;
  out += "]\x1b[0m\r\n";
  return out;
}

bool SessionEvents::emit(std::string_view name, std::string payload) const {
  // Stays false if the gate does not run the callback, so a refused event and a failed delivery
  // look the same to the caller.
  bool delivered = false;
  session_->output().pass([&] { delivered = app().emit(name, std::move(payload)).ok(); });
  return delivered;
}

void SessionEvents::output(std::string_view text) const {
  if (text.empty()) return;
  (void)session_->output().text(text);
}

void SessionEvents::connected() const { emit("ssh-connected", pty_output_event(id(), "").text); }

void SessionEvents::exit(std::string_view message) const { (void)session_->output().end(message); }

}  // namespace velnorix::ssh
