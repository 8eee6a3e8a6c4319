#pragma once
// One local shell session: a shell on its own pseudo-terminal and three
// threads. The reader only drains the terminal (its buffer is small, so any
// pause there holds the shell back); the emitter decodes that output and
// sends it as "pty-output" events, and its end as one "pty-exit"; the writer
// feeds the shell the queued input, so a shell that stops reading never
// blocks the command that types into it.
#include <memory>
#include <string>

#include "base/result.h"
#include "main/app_handle.h"
#include "platform/pseudo_terminal.h"

namespace velnorix::local {

class PtySession {
 public:
  // Spawns `command` and starts the session's threads. Events are emitted
  // through `app` under `id`.
  static Result<std::shared_ptr<PtySession>> start(AppHandle& app, std::string id,
                                                   const platform::PtyCommand& command, platform::PtySize size);
  // Dropping a session closes it.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Queues `data` for the shell and returns at once. Fails only once the
  // session's terminal has gone, with the reason.
  Status write(std::string data);
  Status resize(platform::PtySize size);
  // Hangs the shell up and stops the session's threads. Once this returns,
  // no event of this session is emitted any more, so a new session under
  // the same id never receives the old one's output or end.
  void close();

  // The part the session's threads share with it; opaque outside session.cpp.
  struct Core;

 private:
  explicit PtySession(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace velnorix::local
