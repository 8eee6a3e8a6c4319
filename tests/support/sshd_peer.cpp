#include "sshd_peer.h"

#include <fstream>

namespace velnorix::testing {

SshdPeer::SshdPeer(std::vector<std::string> options) : ScriptPeer("sshd_peer.sh", "velnorix-sshd", options) {}

// The peer's own keys file, which sshd reads afresh on every login.
void SshdPeer::authorize(const std::string& public_key_line) const {
  std::ofstream out(authorized_keys(), std::ios::app);
  out << public_key_line;
  if (public_key_line.empty() || public_key_line.back() != '\n') out << '\n';
}

}  // namespace velnorix::testing
