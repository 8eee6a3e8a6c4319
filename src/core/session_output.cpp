#include "core/session_output.h"

#include "core/events.h"

namespace velnorix {

bool SessionOutput::emit_locked(std::string_view text) {
  if (retired_ || ended_) return false;
  if (!text.empty()) (void)app_.emit_output(id_, text);
  return true;
}

bool SessionOutput::bytes(std::string_view chunk) {
  std::lock_guard lock(mutex_);
  if (retired_ || ended_) return false;
  return emit_locked(decoder_.decode(chunk));
}

bool SessionOutput::text(std::string_view text) {
  std::lock_guard lock(mutex_);
  return emit_locked(text);
}

bool SessionOutput::flush() {
  std::lock_guard lock(mutex_);
  if (retired_ || ended_) return false;
  return emit_locked(decoder_.finish());
}

bool SessionOutput::end(std::string_view message) {
  std::lock_guard lock(mutex_);
  if (retired_ || ended_) return false;
  emit_locked(decoder_.finish());
  ended_ = true;
  (void)app_.emit("pty-exit", pty_exit_event(id_, message).text);
  return true;
}

void SessionOutput::retire() {
  std::lock_guard lock(mutex_);
  retired_ = true;
}

bool SessionOutput::live() const {
  std::lock_guard lock(mutex_);
  return !retired_ && !ended_;
}

}  // namespace velnorix
