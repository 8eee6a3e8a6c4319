/*
 * Creates and registers the states that commands share, AppState first.
 */
#include "main/managed_states.h"

#include "main/app_state.h"
#include "serial/state.h"
#include "ssh/state.h"
#include "telnet/state.h"

namespace velnorix {

void register_managed_states(ManagedStates& states, std::optional<std::string> startup_dir) {
  // The start-up directory is stored before the state is registered, so whoever looks the state up
  // finds it set.
  auto app_state = std::make_shared<AppState>();
  **app_state->startup_dir->lock() = std::move(startup_dir);
  states.manage(app_state);
  states.manage(ssh::SshState::create());
  states.manage(telnet::TelnetState::create());
  states.manage(serial::SerialState::create());
}

}  // namespace velnorix
