/*
 * Starts a Python SSH server as a child process and learns its port from the first line the child
 * prints. The port stays 0 unless that line arrives and starts with "PORT=", so a successful spawn
 * alone does not count as started. The destructor kills the child and reaps it.
 */
#include "asyncssh_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace velnorix::testing {

AsyncsshPeer::AsyncsshPeer(const std::string& mode, const std::filesystem::path& root,
                           std::vector<std::string> extra) {
  int out[2];
  if (::pipe(out) != 0) return;
  std::vector<std::string> args = {"/usr/bin/python3",
                                   std::string(VELNORIX_SOURCE_DIR) + "/tests/peers/asyncssh_sftp_peer.py",
                                   "--mode", mode, "--root", root.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // posix_spawn needs a null-terminated array; the pointers reach into args, which must stay
  // unchanged until the spawn.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(out[0]);
    return;
  }
  // Its first line says where it listens; nothing at all means it failed.
  FILE* from = ::fdopen(out[0], "r");
  char line[128];
  if (from && std::fgets(line, sizeof line, from)) {
    const std::string text(line);
    // "PORT=2222\n" leaves "2222\n" after the five-character prefix, and stoi stops at the
    // newline.
    if (text.rfind("PORT=", 0) == 0) port_ = static_cast<std::uint16_t>(std::stoi(text.substr(5)));
  }
  if (from) std::fclose(from);
}

AsyncsshPeer::~AsyncsshPeer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace velnorix::testing
