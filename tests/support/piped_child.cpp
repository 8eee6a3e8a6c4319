/*
 * Starts a program with its output, and on request its input, on pipes, and cuts what it prints
 * into lines. A caller takes the descriptors from spawn_piped and hands stdout_fd to read_lines,
 * which blocks until end of file or an error and so suits a thread of its own.
 */
#include "piped_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velnorix::testing {

PipedChild spawn_piped(std::vector<std::string> argv, char* const* envp, bool with_stdin) {
  PipedChild child;
  int in_pipe[2] = {-1, -1}, out_pipe[2];
  if ((with_stdin && pipe2(in_pipe, O_CLOEXEC) != 0) || pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return child;
  }
  child.pipes_made = true;
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 makes copies without the close-on-exec flag, so the program keeps these ends while the
  // pipe2 originals close at exec.
  if (with_stdin) posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), envp) != 0) {
    std::string command;
    for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
    ADD_FAILURE() << "cannot start " << command;
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends: a write end of the output left open here would keep read()
  // from reporting end of file.
  if (with_stdin) {
    ::close(in_pipe[0]);
    child.stdin_fd = in_pipe[1];
  }
  ::close(out_pipe[1]);
  child.stdout_fd = out_pipe[0];
  return child;
}

void read_lines(int fd, std::size_t chunk_size, const std::function<void(std::string)>& on_line,
                const std::function<void()>& before_read) {
  std::string buffer;
  std::vector<char> chunk(chunk_size);
  for (;;) {
    if (before_read) before_read();
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    // A read may stop mid-line: "PORT=1" followed by "2", a newline and "ab" gives the line
    // "PORT=12" and leaves "ab" for the next read.
    for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1)
      on_line(buffer.substr(start, nl - start));
    buffer.erase(0, start);
  }
}

}  // namespace velnorix::testing
