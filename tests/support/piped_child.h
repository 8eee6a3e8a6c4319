#pragma once
// Starting a helper process with its standard output (and optionally its
// standard input) on pipes, and reading that output line by line: shared by
// the host driver and the scripted SSH server.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace velnorix::testing {

struct PipedChild {
  pid_t pid = -1;     // -1 when it could not be started
  int stdin_fd = -1;  // the write end of its standard input, when asked for
  int stdout_fd = -1;
  bool pipes_made = false;
};

// Runs argv[0] with `argv` and `envp` (null-terminated; the caller keeps it
// alive); the pipes are close-on-exec on this side. Reports a failure to the
// running test when pipes or process cannot be made.
PipedChild spawn_piped(std::vector<std::string> argv, char* const* envp, bool with_stdin);

// Reads `fd` until end of file or error, calling `on_line` with every whole
// line, without its '\n'. `before_read`, when given, runs before each read
// (a reader that may be paused waits there).
void read_lines(int fd, std::size_t chunk_size, const std::function<void(std::string)>& on_line,
                const std::function<void()>& before_read = {});

}  // namespace velnorix::testing
