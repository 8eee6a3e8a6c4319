#pragma once
// What one SSH session shows the page: its terminal output, notices, the
// connected and exit events, all for its id and all through its session's
// output gate (core/session_output.h): a replaced session never reaches the
// new one's terminal, and the end is told once.
#include <memory>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "ssh/state.h"

namespace velnorix::ssh {

enum class NoticeColour { Red = 31, Yellow = 33 };

// "\r\n\x1b[{colour}m[{text}]\x1b[0m\r\n": a notice framed as terminal text.
std::string notice_text(NoticeColour colour, std::string_view text);

class SessionEvents {
 public:
  explicit SessionEvents(SshSessionPtr session) : session_(std::move(session)) {}

  void output(std::string_view text) const;  // "pty-output"; nothing for ""
  void notice(NoticeColour colour, std::string_view text) const { output(notice_text(colour, text)); }
  void connected() const;                    // "ssh-connected" with empty data
  void exit(std::string_view message) const;  // "pty-exit", once
  // Any event of this session; false when it could not be delivered (or the
  // session has been replaced).
  bool emit(std::string_view name, std::string payload) const;

  AppHandle& app() const { return session_->app(); }
  const std::string& id() const { return session_->id(); }
  SshSession& session() const { return *session_; }
  const SshSessionPtr& session_ptr() const { return session_; }

 private:
  SshSessionPtr session_;
};

}  // namespace velnorix::ssh
