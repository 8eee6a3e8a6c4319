#pragma once
// The managed state of local shells: `pty_sessions`, the table of running
// shells by session id (the page's tab id), the core's session table
// (core/session_table.h), which keeps the rules every kind shares. Shared,
// so every holder of a copy reaches the same table.
#include <memory>

#include "core/session_table.h"
#include "local/early_shell.h"

namespace velnorix::local {

class PtySession;

struct LocalState {
  std::shared_ptr<SessionTable<PtySession>> pty_sessions = std::make_shared<SessionTable<PtySession>>();
  // The first tab's shell when it was started before the page asked for it.
  std::shared_ptr<EarlyShells> early_shells = std::make_shared<EarlyShells>();
};

}  // namespace velnorix::local
