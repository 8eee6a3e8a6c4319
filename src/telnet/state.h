#pragma once
// The Telnet side's managed state: `TelnetState`, the sessions by session
// id, held in the core's session table (core/session_table.h), which keeps
// the rules every kind shares: a start replaces an id's session only once
// its connection stands, a close or a newer start reaches a start still
// connecting (its PendingConnect is cancelled), each session's state only
// moves forward, and each session has one bounded, ordered input queue
// (the session's `input_tx`), which the table closes with the session.
// What is Telnet's own is in telnet/session.h: the connect, the socket and
// its two tasks.
#include <memory>

#include "core/session_table.h"

namespace velnorix::telnet {

class TelnetSession;

class TelnetState {
 public:
  static std::shared_ptr<TelnetState> create() { return std::make_shared<TelnetState>(); }

  SessionTable<TelnetSession> sessions;
};

}  // namespace velnorix::telnet
