#pragma once
// The managed state of the core: the start-up directory, read once from the
// command line and never changed afterwards. Local shell sessions live in
// local::LocalState, the main window's bounds throttle in native_window::WindowState.
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.h"

namespace velnorix {

struct AppState {
  std::shared_ptr<Guarded<std::optional<std::string>>> startup_dir =
      std::make_shared<Guarded<std::optional<std::string>>>();
};

}  // namespace velnorix
