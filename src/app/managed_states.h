#pragma once
// The managed states, created once at start in their fixed order.
#include <memory>
#include <optional>
#include <string>

#include "local/state.h"
#include "core/app_state.h"
#include "serial/state.h"
#include "ssh/state.h"
#include "telnet/state.h"
#include "native_window/window_state.h"

namespace velnorix {

// AppState (with the start-up directory) and the local shells' and the
// window's tables beside it, then SshState, TelnetState, SerialState, each
// built just before it is registered.
template <class Registry>
void register_managed_states(Registry& registry, std::optional<std::string> startup_dir) {
  auto app_state = std::make_shared<AppState>();
  **app_state->startup_dir->lock() = std::move(startup_dir);
  registry.manage(app_state);
  registry.manage(std::make_shared<local::LocalState>());
  registry.manage(std::make_shared<native_window::WindowState>());
  registry.manage(ssh::SshState::create());
  registry.manage(telnet::TelnetState::create());
  registry.manage(serial::SerialState::create());
}

}  // namespace velnorix
