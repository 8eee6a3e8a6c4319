/*
 * Runs a dropbear server through ScriptPeer; authorize() shell-quotes the key line so its spaces
 * stay inside one argument.
 */
#include "dropbear_peer.h"

namespace velnorix::testing {

DropbearPeer::DropbearPeer(std::vector<std::string> options)
    : ScriptPeer("dropbear_peer.sh", "velnorix-dropbear", options) {}

void DropbearPeer::authorize(const std::string& public_key_line) const {
  run_shell(script_command("authorize") + " " + shell_quoted(public_key_line));
}

}  // namespace velnorix::testing
