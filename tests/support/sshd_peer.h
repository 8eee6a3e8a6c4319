#pragma once
// The private OpenSSH server of tests/peers/sshd_peer.sh (see ScriptPeer).
#include <string>
#include <vector>

#include "script_peer.h"

namespace velnorix::testing {

class SshdPeer : public ScriptPeer {
 public:
  // `options` go to the script as they are, e.g.
  // {"--auth-methods", "publickey,keyboard-interactive"}.
  explicit SshdPeer(std::vector<std::string> options = {});
  // Accepts this OpenSSH public-key line for the user.
  void authorize(const std::string& public_key_line) const;
};

}  // namespace velnorix::testing
