#pragma once
// A pseudo-terminal with one program running on it: the master side that a
// session reads and writes, the size, and the spawned process (its own
// session and process group, the terminal as its controlling terminal).
//
// Every call is safe from any thread. read() and write_all() block until
// there is something to do, but close() wakes both for good, so a reader or
// writer thread never outlives the session because of a stuck program.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/fd_guard.h"

namespace velnorix::platform {

struct PtySize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

struct PtyCommand {
  // A path, or a bare name looked up along PATH of the program's environment.
  std::string program;
  // Arguments after the program itself (argv[0] is `program`).
  std::vector<std::string> args;
  // Laid over this process's environment (less what it set for its own
  // libraries, platform/own_environment.h), replacing variables of the same name.
  std::vector<std::pair<std::string, std::string>> env;
  // Where the program starts; when unset, HOME of its environment if that is a
  // directory, else this process's working directory.
  std::optional<std::string> cwd;
};

struct PtyRead {
  enum class Kind {
    Data,    // `size` bytes were read
    End,     // every holder of the terminal closed it: the program's output is over
    Error,   // `error` tells why
    Closed,  // close() was called
  };
  Kind kind = Kind::Data;
  std::size_t size = 0;
  std::string error;
};

struct PtyWrite {
  enum class Kind { Done, End, Error, Closed };
  Kind kind = Kind::Done;
  std::string error;
  std::size_t size = 0;  // bytes written, for try_write()
};

class PseudoTerminal {
 public:
  // How long a closed terminal's program may take to leave after its hang-up
  // before reap() kills its process group.
  static constexpr std::chrono::milliseconds kCloseGrace{2000};

  // Opens a terminal of `size` and starts `command` on it. A program that
  // cannot be executed (missing, not executable, a bad working directory) is
  // this call's error, with the system's text; nothing is left running.
  static Result<std::shared_ptr<PseudoTerminal>> spawn(const PtyCommand& command, PtySize size);

  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Reads up to `capacity` bytes of the program's output, waiting for some.
  // Reaps the program on the side when it exits while others keep the
  // terminal open, so no zombie waits for the output to end.
  PtyRead read(char* buffer, std::size_t capacity);
  // Writes every byte, waiting while the program does not take its input.
  PtyWrite write_all(std::string_view bytes);
  // Writes what the terminal takes now, without waiting: Done with the count
  // written (0 when its input buffer is full).
  PtyWrite try_write(std::string_view bytes);
  Status resize(PtySize size);

  // Ends the session: hangs up the program's process group and the
  // terminal's foreground group, wakes blocked reads and writes (they answer
  // Closed from now on) and closes the master side as soon as no call is
  // inside it. Idempotent.
  void close();
  bool closed() const;

  // Waits until the program has exited and reaps it. After close(), a program
  // still there after kCloseGrace is killed with its process group.
  void reap(std::chrono::milliseconds grace = kCloseGrace);
  bool reaped() const;
  int pid() const { return pid_; }

 private:
  struct State;
  class Use;
  PseudoTerminal(FdGuard master, FdGuard wake, FdGuard pidfd, FdGuard epoll, int pid);
  // Writes what fits now; the caller holds a Use. Done carries the count.
  PtyWrite write_some(std::string_view bytes);
  bool enter();
  void leave();
  bool try_reap();
  void signal_group(int signal);

  FdGuard master_;  // closed by the last call inside it once close() ran
  FdGuard wake_;    // readable for good once close() ran
  FdGuard pidfd_;   // none where the kernel has no process descriptors
  FdGuard epoll_;   // the reader's wait: master, wake_ and pidfd_
  int pid_;
  bool watching_child_;  // pidfd_ is still in epoll_; only read() uses both
  std::unique_ptr<State> state_;
};

// The user's login shell from the password database, when it names one.
std::optional<std::string> login_shell();

}  // namespace velnorix::platform
