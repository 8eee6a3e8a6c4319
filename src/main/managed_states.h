#pragma once
#include <optional>
#include <string>

#include "main/app_handle.h"

namespace velnorix {

// Creates the four managed states in their fixed order (AppState, SshState,
// TelnetState, SerialState) and registers them with `states`.
void register_managed_states(ManagedStates& states, std::optional<std::string> startup_dir);
inline void register_managed_states(AppHandle& app, std::optional<std::string> startup_dir) {
  register_managed_states(app.states(), std::move(startup_dir));
}

}  // namespace velnorix
