#pragma once
// One local shell session: a shell on its own pseudo-terminal and two
// threads, on the core's session contract (core/session_table.h). What is
// local's own is the terminal and the threads around it; the output sink
// (UTF-8 carry-over, the gate, the one end, the wait for the window) and the
// bounded input queue come from the core.
//
// The reader hands each chunk it reads to the sink as "pty-output" and the
// end as one "pty-exit"; while the page is behind it waits for the window to
// take output before it reads again, so the terminal holds the shell back.
// Input goes straight into the terminal as far as it takes it without
// waiting; the writer feeds the shell the rest, so a shell that stops
// reading never blocks the command that types into it.
#include <memory>
#include <string>

#include "base/result.h"
#include "core/app_handle.h"
#include "core/session_input.h"
#include "core/session_table.h"
#include "platform/pseudo_terminal.h"

namespace velnorix::local {

class PtySession final : public SessionLink {
 public:
  // Spawns `command` and starts the session's threads. Events are emitted
  // through `app` under `id`; input comes through `input`.
  static Result<std::shared_ptr<PtySession>> start(AppHandle& app, std::string id,
                                                   const platform::PtyCommand& command, platform::PtySize size,
                                                   std::shared_ptr<SessionInput> input);
  // Dropping a session closes it.
  ~PtySession() override;
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Hands `data` to the shell and returns at once, in the order of the
  // calls. Fails once the session's terminal has gone, with the reason, and
  // when the shell has not yet taken kPendingInputLimit bytes of earlier
  // input (then nothing of `data` is taken).
  Status write(std::string data) override;
  // The command's sizes come as 16-bit numbers, all a terminal holds.
  asio::awaitable<Status> resize(std::uint32_t cols, std::uint32_t rows) override;
  // Hangs the shell up and stops the session's threads. Once this returns,
  // no event of this session is emitted any more, so a new session under
  // the same id never receives the old one's output or end.
  void close() override;

  // The part the session's threads share with it; opaque outside session.cpp.
  struct Core;

 private:
  explicit PtySession(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace velnorix::local
