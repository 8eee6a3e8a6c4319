#include "sshd_peer.h"

#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

namespace velnorix::testing {
namespace {

std::string script() { return std::string(VELNORIX_SOURCE_DIR) + "/tests/peers/sshd_peer.sh"; }

std::string value_of(const std::string& env, const std::string& key) {
  std::istringstream in(env);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

}  // namespace

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string run_shell(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

SshdPeer::SshdPeer(std::vector<std::string> options) {
  std::string command = shell_quoted(script()) + " start " + shell_quoted((dir_.path() / "peer").string());
  for (const auto& o : options) command += " " + shell_quoted(o);
  int status = 0;
  const std::string env = run_shell(command, &status);
  if (status != 0) return;
  port_ = static_cast<std::uint16_t>(std::stoi(value_of(env, "PORT")));
  user_ = value_of(env, "USER");
  password_ = value_of(env, "PASSWORD");
  authorized_keys_ = value_of(env, "AUTHORIZED_KEYS");
  log_ = value_of(env, "LOG");
}

SshdPeer::~SshdPeer() {
  run_shell(shell_quoted(script()) + " stop " + shell_quoted((dir_.path() / "peer").string()));
}

void SshdPeer::authorize(const std::string& public_key_line) const {
  std::ofstream out(authorized_keys_, std::ios::app);
  out << public_key_line;
  if (public_key_line.empty() || public_key_line.back() != '\n') out << '\n';
}

std::string SshdPeer::log() const {
  std::ifstream in(log_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<int> SshdPeer::connection_pids() const {
  std::vector<int> pids;
  std::istringstream in(run_shell(shell_quoted(script()) + " children " + shell_quoted((dir_.path() / "peer").string())));
  for (int pid; in >> pid;) pids.push_back(pid);
  return pids;
}

std::string SshdPeer::keyscan_line(const std::string& algorithm) const {
  std::istringstream in(run_shell("ssh-keyscan -t " + shell_quoted(algorithm) + " -p " + std::to_string(port_) +
                                  " 127.0.0.1 2>/dev/null"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') return line + "\n";
  return {};
}

}  // namespace velnorix::testing
