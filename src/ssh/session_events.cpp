#include "ssh/session_events.h"

#include "main/events.h"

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
  bool delivered = false;
  generation_->while_live([&] { delivered = app_->emit(name, std::move(payload)).ok(); });
  return delivered;
}

void SessionEvents::output(std::string_view text) const {
  if (text.empty()) return;
  generation_->while_live([&] { (void)app_->emit_output(id_, text); });
}

void SessionEvents::connected() const { emit("ssh-connected", pty_output_event(id_, "").text); }

void SessionEvents::exit(std::string_view message) const { emit("pty-exit", pty_exit_event(id_, message).text); }

GenerationApp::GenerationApp(AppHandle& inner, GenerationPtr generation)
    : inner_(inner), generation_(std::move(generation)) {
  states() = inner.states();
}

Status GenerationApp::deliver(std::string_view event, std::string payload_json) {
  Status outcome = ok_status();
  if (!generation_->while_live([&] { outcome = inner_.emit(event, std::move(payload_json)); }))
    return error("the session was replaced");
  return outcome;
}

Status GenerationApp::deliver_output(std::string_view id, std::string_view text) {
  Status outcome = ok_status();
  if (!generation_->while_live([&] { outcome = inner_.emit_output(id, text); }))
    return error("the session was replaced");
  return outcome;
}

}  // namespace velnorix::ssh
