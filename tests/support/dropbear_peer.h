#pragma once
// The private dropbear server of tests/peers/dropbear_peer.sh (see
// ScriptPeer). The same test user and password as SshdPeer; SFTP and SCP
// through OpenSSH's sftp-server and scp on the server side.
#include <string>
#include <vector>

#include "script_peer.h"

namespace velnorix::testing {

class DropbearPeer : public ScriptPeer {
 public:
  // `options` go to the script as they are, e.g. {"--extra", "-s"}.
  explicit DropbearPeer(std::vector<std::string> options = {});
  // Accepts this OpenSSH public-key line for the user (in the user's own
  // authorized_keys, shared by the machine's dropbear peers; taken out again
  // when this peer stops).
  void authorize(const std::string& public_key_line) const;
};

}  // namespace velnorix::testing
