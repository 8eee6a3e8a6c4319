#pragma once
// The managed state of local shells: `pty_sessions`, the table of running
// shells by session id (the page's tab id). Shared, so every holder of a copy
// reaches the same table.
#include <map>
#include <memory>
#include <string>

#include "base/guarded.h"

namespace velnorix::local {

class PtySession;

struct LocalState {
  std::shared_ptr<Guarded<std::map<std::string, std::shared_ptr<PtySession>>>> pty_sessions =
      std::make_shared<Guarded<std::map<std::string, std::shared_ptr<PtySession>>>>();
};

}  // namespace velnorix::local
