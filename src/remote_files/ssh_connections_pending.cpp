// The SSH tabs' connections until the SSH connection code provides them:
// no tab has a live connection yet, so every remote-file command answers
// "SSH session is not ready yet". The SSH side replaces this file with its
// own ssh_connections(), which looks ids up in state.client_handles.
#include "remote_files/commands.h"

namespace velnorix::remote_files {
namespace {

class NoConnections : public SshConnections {
 public:
  asio::awaitable<std::shared_ptr<SshConnection>> find(std::string) override { co_return nullptr; }
};

}  // namespace

SshConnections& ssh_connections(ssh::SshState&) {
  static NoConnections none;
  return none;
}

}  // namespace velnorix::remote_files
