#pragma once
// The SSH tabs' live connections as the remote-file commands see them: the
// handles that the tabs' connection attempts put into their sessions'
// client_handle (ssh/state.h), each
// new channel a libssh session channel of that connection.
#include "remote_files/ssh_channels.h"
#include "ssh/state.h"

namespace velnorix::remote_files {

class SshStateConnections final : public SshConnections {
 public:
  // Shares the state's tables.
  explicit SshStateConnections(const ssh::SshState& state) : state_(state) {}
  asio::awaitable<std::shared_ptr<SshConnection>> find(std::string session_id) override;

 private:
  ssh::SshState state_;
};

// The live connections of the SSH tabs in `state`.
inline SshStateConnections ssh_connections(const ssh::SshState& state) { return SshStateConnections(state); }

}  // namespace velnorix::remote_files
