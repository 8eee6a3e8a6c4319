#pragma once
// Which window's page started which session. A page that goes away (a
// reload, a crashed web process, its window closed) takes its tabs with it;
// the sessions behind them are closed rather than left running with nothing
// showing them. Main thread only: the window hands every invocation over
// there.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "core/app_handle.h"
#include "core/command_row.h"

namespace velnorix {

class SessionOwners {
 public:
  struct Close {
    std::string command;
    std::string id;
    bool operator==(const Close&) const = default;
  };

  // Notes one invocation of the page of `window`. A start command makes
  // that window the owner of the session it names (the latest starter wins,
  // as the session tables keep one session per id); the matching close
  // command from the owner ends the ownership. Invocations from no window
  // (the headless host) are not tracked.
  void note(std::string_view window, const CommandRow& row, const json::Value& args);

  // The close commands of every session `window` owns, in a stable order;
  // the window owns none of them afterwards.
  std::vector<Close> release(std::string_view window);

 private:
  // (close command, session id) -> owning window
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> owners_;
};

// Invokes each close command, answers dropped (closing a session that has
// already ended succeeds quietly).
void close_sessions(AppHandle& app, const std::vector<SessionOwners::Close>& closes);

}  // namespace velnorix
