#pragma once
// The four managed states, created once at start in their fixed order.
#include <memory>
#include <optional>
#include <string>

#include "main/app_state.h"
#include "serial/state.h"
#include "ssh/state.h"
#include "telnet/state.h"

namespace velnorix {

struct ManagedStateSet {
  std::shared_ptr<AppState> app;
  std::shared_ptr<ssh::SshState> ssh;
  std::shared_ptr<telnet::TelnetState> telnet;
  std::shared_ptr<serial::SerialState> serial;
};

// AppState (with the start-up directory), then SshState, TelnetState,
// SerialState, each built just before it is registered.
template <class Registry>
void register_managed_states(Registry& registry, std::optional<std::string> startup_dir) {
  auto app_state = std::make_shared<AppState>();
  **app_state->startup_dir->lock() = std::move(startup_dir);
  registry.manage(app_state);
  registry.manage(ssh::SshState::create());
  registry.manage(telnet::TelnetState::create());
  registry.manage(serial::SerialState::create());
}

}  // namespace velnorix
