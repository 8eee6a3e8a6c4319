/*
 * Runs a peer script through the shell to start a server, learns how to reach it from the
 * KEY=value lines the script prints, and runs the script again to list its connections or stop it.
 * The calls name the same folder inside dir_, which ties them to one server. run_shell and
 * shell_quoted carry all of these commands.
 */
#include "script_peer.h"

#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

namespace velnorix::testing {
namespace {

// The match is anchored at the line start and includes the "=", so asking for PORT does not pick
// up REPORT=1. The first match wins; a missing key gives an empty string.
std::string value_of(const std::string& env, const std::string& key) {
  std::istringstream in(env);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

}  // namespace

// Within single quotes the shell treats nothing but the quote itself as special, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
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
  // A shell ended by a signal has no exit code and is reported as -1, like a failed popen.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

ScriptPeer::ScriptPeer(const std::string& script, const std::string& temp_prefix,
                       const std::vector<std::string>& options)
    : script_(std::string(VELNORIX_SOURCE_DIR) + "/tests/peers/" + script), dir_(temp_prefix) {
  std::string command = script_command("start");
  for (const auto& o : options) command += " " + shell_quoted(o);
  int status = 0;
  const std::string env = run_shell(command, &status);
  // port_ stays 0 here, which is what makes started() false.
  if (status != 0) return;
  port_ = static_cast<std::uint16_t>(std::stoi(value_of(env, "PORT")));
  user_ = value_of(env, "USER");
  password_ = value_of(env, "PASSWORD");
  authorized_keys_ = value_of(env, "AUTHORIZED_KEYS");
  log_ = value_of(env, "LOG");
}

ScriptPeer::~ScriptPeer() { run_shell(script_command("stop")); }

// The command word goes in unquoted, so it must be a plain word such as start; the two paths are
// quoted.
std::string ScriptPeer::script_command(const std::string& command) const {
  return shell_quoted(script_) + " " + command + " " + shell_quoted((dir_.path() / "peer").string());
}

std::string ScriptPeer::log() const {
  std::ifstream in(log_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<int> ScriptPeer::connection_pids() const {
  std::vector<int> pids;
  std::istringstream in(run_shell(script_command("children")));
  for (int pid; in >> pid;) pids.push_back(pid);
  return pids;
}

std::string ScriptPeer::keyscan_line(const std::string& algorithm) const {
  std::istringstream in(run_shell("ssh-keyscan -t " + shell_quoted(algorithm) + " -p " + std::to_string(port_) +
                                  " 127.0.0.1 2>/dev/null"));
  // Lines beginning with "#" are comments, not keys. The newline getline removed is put back, so
  // the result is a complete line.
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') return line + "\n";
  return {};
}

}  // namespace velnorix::testing
