#include "dropbear_peer.h"

#include <fstream>
#include <sstream>

#include "sshd_peer.h"  // run_shell, shell_quoted

namespace velnorix::testing {
namespace {

std::string script() { return std::string(VELNORIX_SOURCE_DIR) + "/tests/peers/dropbear_peer.sh"; }

std::string value_of(const std::string& env, const std::string& key) {
  std::istringstream in(env);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

}  // namespace

DropbearPeer::DropbearPeer(std::vector<std::string> options) {
  std::string command = shell_quoted(script()) + " start " + shell_quoted(peer_dir());
  for (const auto& o : options) command += " " + shell_quoted(o);
  int status = 0;
  const std::string env = run_shell(command, &status);
  if (status != 0) return;
  port_ = static_cast<std::uint16_t>(std::stoi(value_of(env, "PORT")));
  user_ = value_of(env, "USER");
  password_ = value_of(env, "PASSWORD");
  log_ = value_of(env, "LOG");
}

DropbearPeer::~DropbearPeer() { run_shell(shell_quoted(script()) + " stop " + shell_quoted(peer_dir())); }

void DropbearPeer::authorize(const std::string& public_key_line) const {
  run_shell(shell_quoted(script()) + " authorize " + shell_quoted(peer_dir()) + " " + shell_quoted(public_key_line));
}

std::string DropbearPeer::log() const {
  std::ifstream in(log_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<int> DropbearPeer::connection_pids() const {
  std::vector<int> pids;
  std::istringstream in(run_shell(shell_quoted(script()) + " children " + shell_quoted(peer_dir())));
  for (int pid; in >> pid;) pids.push_back(pid);
  return pids;
}

std::string DropbearPeer::keyscan_line(const std::string& algorithm) const {
  std::istringstream in(run_shell("ssh-keyscan -t " + shell_quoted(algorithm) + " -p " + std::to_string(port_) +
                                  " 127.0.0.1 2>/dev/null"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') return line + "\n";
  return {};
}

}  // namespace velnorix::testing
