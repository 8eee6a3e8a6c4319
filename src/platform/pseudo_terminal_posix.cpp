#include "platform/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "base/os_error.h"

extern char** environ;

namespace velnorix::platform {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The environment the program gets: ours, with the command's variables laid over it.
std::vector<std::string> build_environment(const PtyCommand& command) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = entry.substr(0, eq);
    if (vars.emplace(name, entry.substr(eq + 1)).second) order.push_back(name);
  }
  for (const auto& [name, value] : command.env) {
    if (vars.insert_or_assign(name, value).second) order.push_back(name);
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& name : order) out.push_back(name + "=" + vars[name]);
  return out;
}

const std::string* find_variable(const std::vector<std::string>& env, std::string_view name, std::string& value) {
  for (const auto& entry : env) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      value = entry.substr(name.size() + 1);
      return &entry;
    }
  }
  return nullptr;
}

// The file to execute. A bare name is looked up here, before the fork, because
// the child of a threaded process may only make async-signal-safe calls. The
// errors follow execvp: ENOENT when nothing was found, EACCES when only files
// we may not execute were.
Result<std::string> resolve_program(const std::string& program, const std::vector<std::string>& env) {
  if (program.empty()) return error(os_error_text(ENOENT));
  if (program.find('/') != std::string::npos) return program;
  std::string path;
  if (!find_variable(env, "PATH", path)) path = "/bin:/usr/bin";
  int err = ENOENT;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      err = EACCES;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return error(os_error_text(err));
}

[[noreturn]] void child_fail(int report_fd) {
  const int err = errno;
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

struct PseudoTerminal::State {
  std::mutex mutex;  // users and the master's lifetime
  int users = 0;
  std::atomic<bool> closed{false};
  std::mutex child_mutex;  // held while signalling, so the pid cannot be reaped and reused meanwhile
  std::atomic<bool> reaped{false};
};

Result<std::shared_ptr<PseudoTerminal>> PseudoTerminal::spawn(const PtyCommand& command, PtySize size) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return error(os_error_text(errno));
  char slave_name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, slave_name, sizeof slave_name) != 0) {
    const int err = errno;
    ::close(master);
    return error(os_error_text(err));
  }
  int slave = ::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    const int err = errno;
    ::close(master);
    return error(os_error_text(err));
  }
  auto fail = [&](int err) {
    close_fd(slave);
    close_fd(master);
    return error(os_error_text(err));
  };

  // The page is a UTF-8 terminal; the line discipline should erase whole
  // characters, not bytes, in canonical mode.
  termios modes{};
  if (::tcgetattr(slave, &modes) == 0) {
    modes.c_iflag |= IUTF8;
    ::tcsetattr(slave, TCSANOW, &modes);
  }
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return fail(errno);

  // Everything the child needs is prepared here: after fork() it may only
  // make async-signal-safe calls.
  std::vector<std::string> env = build_environment(command);
  auto program = resolve_program(command.program, env);
  if (!program) {
    close_fd(slave);
    close_fd(master);
    return error("Failed to spawn " + command.program + ": " + program.err().text);
  }
  std::optional<std::string> cwd = command.cwd;
  if (!cwd) {
    std::string home;
    if (find_variable(env, "HOME", home) && is_directory(home)) cwd = home;
  }
  std::vector<std::string> argv_strings;
  argv_strings.push_back(command.program);
  for (const auto& a : command.args) argv_strings.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* exec_path = program->c_str();
  const char* chdir_path = cwd ? cwd->c_str() : nullptr;
  rlimit files{};
  const int max_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                         ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 65536))
                         : 65536;

  // The child reports a failed exec through this pipe; a successful exec
  // closes it, which the parent reads as end of file.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno);

  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(err);
  }
  if (pid == 0) {
    // Undo what the host process set up for itself: blocked signals and
    // ignored ones (SIGPIPE) would otherwise reach the shell and its jobs.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(sig, &dfl, nullptr);
    }
    if (::setsid() < 0) child_fail(report[1]);
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) child_fail(report[1]);
    for (int fd = 0; fd < 3; ++fd)
      if (::dup2(slave, fd) < 0) child_fail(report[1]);
    if (slave > 2) ::close(slave);
    if (chdir_path && ::chdir(chdir_path) != 0) child_fail(report[1]);
    // Whatever the host left open without close-on-exec stays out of the shell.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < max_fd; ++fd)
        if (fd != report[1]) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execve(exec_path, argv.data(), envp.data());
    child_fail(report[1]);
  }

  ::close(report[1]);
  close_fd(slave);
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close_fd(master);
    return error("Failed to spawn " + command.program + ": " + os_error_text(child_errno));
  }

  const int pidfd = open_pidfd(pid);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int err = errno;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0) ::close(pidfd);
    close_fd(master);
    return error(os_error_text(err));
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  // What the reader waits for, registered once: output, close() and the
  // program's exit.
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  bool registered = epoll >= 0;
  for (int fd : {master, wake, pidfd}) {
    if (fd < 0 || !registered) continue;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    registered = ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e) == 0;
  }
  if (!registered) {
    const int err = errno;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (epoll >= 0) ::close(epoll);
    if (pidfd >= 0) ::close(pidfd);
    ::close(wake);
    close_fd(master);
    return error(os_error_text(err));
  }
  return std::shared_ptr<PseudoTerminal>(new PseudoTerminal(master, wake, pidfd, epoll, pid));
}

PseudoTerminal::PseudoTerminal(int master, int wake, int pidfd, int epoll, int pid)
    : master_(master),
      wake_(wake),
      pidfd_(pidfd),
      epoll_(epoll),
      pid_(pid),
      watching_child_(pidfd >= 0),
      state_(std::make_unique<State>()) {}

PseudoTerminal::~PseudoTerminal() {
  close();
  if (!try_reap()) {
    // Nobody waited for the program (the session never got going): do not
    // leave it running or as a zombie.
    signal_group(SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(master_);
  close_fd(wake_);
  close_fd(pidfd_);
  close_fd(epoll_);
}

// Keeps the master open while one call works on it (close() leaves closing
// it to the last such call).
class PseudoTerminal::Use {
 public:
  explicit Use(PseudoTerminal& terminal) : terminal_(terminal), entered_(terminal.enter()) {}
  ~Use() {
    if (entered_) terminal_.leave();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  PseudoTerminal& terminal_;
  bool entered_;
};

bool PseudoTerminal::enter() {
  std::lock_guard lock(state_->mutex);
  if (state_->closed.load()) return false;
  ++state_->users;
  return true;
}

void PseudoTerminal::leave() {
  std::lock_guard lock(state_->mutex);
  if (--state_->users == 0 && state_->closed.load()) close_fd(master_);
}

bool PseudoTerminal::closed() const { return state_->closed.load(); }
bool PseudoTerminal::reaped() const { return state_->reaped.load(); }

PtyRead PseudoTerminal::read(char* buffer, std::size_t capacity) {
  Use use(*this);
  if (!use) return {PtyRead::Kind::Closed};
  for (;;) {
    // Checked before every read so that a flood of output cannot keep a
    // closed session's reader going.
    if (state_->closed.load(std::memory_order_relaxed)) return {PtyRead::Kind::Closed};
    // Reading first and waiting only when nothing is there keeps a busy
    // terminal at one call per chunk, as close to a plain blocking read as
    // a reader that can be woken gets.
    const ssize_t n = ::read(master_, buffer, capacity);
    if (n > 0) return {PtyRead::Kind::Data, static_cast<std::size_t>(n)};
    if (n == 0) return {PtyRead::Kind::End};
    const int err = errno;
    if (err == EINTR) continue;
    // Linux reports the last close of the slave side as EIO, not as end of file.
    if (err == EIO) return {PtyRead::Kind::End};
    if (err != EAGAIN) return {PtyRead::Kind::Error, 0, os_error_text(err)};

    if (watching_child_ && state_->reaped.load()) {
      // A reaped process's descriptor stays readable for good.
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, pidfd_, nullptr);
      watching_child_ = false;
    }
    const int timeout = pidfd_ < 0 && !state_->reaped.load() ? 200 : -1;
    epoll_event events[3];
    const int r = ::epoll_wait(epoll_, events, 3, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return {PtyRead::Kind::Error, 0, os_error_text(errno)};
    }
    bool child_changed = r == 0;
    for (int i = 0; i < r; ++i) {
      if (events[i].data.fd == wake_) return {PtyRead::Kind::Closed};
      if (events[i].data.fd == pidfd_) child_changed = true;
    }
    if (child_changed) try_reap();
  }
}

PtyWrite PseudoTerminal::write_all(std::string_view bytes) {
  Use use(*this);
  if (!use) return {PtyWrite::Kind::Closed};
  for (;;) {
    const PtyWrite w = write_some(bytes);
    if (w.kind != PtyWrite::Kind::Done) return w;
    bytes.remove_prefix(w.size);
    if (bytes.empty()) return {PtyWrite::Kind::Done};
    pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return {PtyWrite::Kind::Error, os_error_text(errno)};
    if (fds[1].revents) return {PtyWrite::Kind::Closed};
  }
}

PtyWrite PseudoTerminal::try_write(std::string_view bytes) {
  Use use(*this);
  if (!use) return {PtyWrite::Kind::Closed};
  return write_some(bytes);
}

PtyWrite PseudoTerminal::write_some(std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    if (state_->closed.load(std::memory_order_relaxed)) return {PtyWrite::Kind::Closed};
    const ssize_t n = ::write(master_, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    const int err = n < 0 ? errno : EAGAIN;
    if (err == EINTR) continue;
    if (err == EAGAIN) break;
    if (err == EIO) return {PtyWrite::Kind::End};
    return {PtyWrite::Kind::Error, os_error_text(err)};
  }
  return {PtyWrite::Kind::Done, {}, written};
}

Status PseudoTerminal::resize(PtySize size) {
  if (!enter()) return ok_status();
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  const int r = ::ioctl(master_, TIOCSWINSZ, &ws);
  const int err = errno;
  leave();
  if (r != 0) return error(os_error_text(err));
  return ok_status();
}

void PseudoTerminal::close() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed.load()) return;
    // What closing a terminal window does: the shell's group and whatever job
    // holds the foreground get SIGHUP (and SIGCONT, so stopped jobs see it).
    // The master is still open here, so the foreground group can be asked for.
    pid_t foreground = -1;
    if (master_ >= 0) ::ioctl(master_, TIOCGPGRP, &foreground);
    {
      std::lock_guard child(state_->child_mutex);
      if (!state_->reaped.load()) {
        if (foreground > 0 && foreground != pid_) {
          ::kill(-foreground, SIGHUP);
          ::kill(-foreground, SIGCONT);
        }
        ::kill(-pid_, SIGHUP);
        ::kill(pid_, SIGHUP);
        ::kill(-pid_, SIGCONT);
      }
    }
    state_->closed.store(true);
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(wake_, &one, sizeof one);
    (void)ignored;
    if (state_->users == 0) close_fd(master_);
  }
}

bool PseudoTerminal::try_reap() {
  std::lock_guard lock(state_->child_mutex);
  if (state_->reaped.load()) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // ECHILD: someone else reaped it (or the host ignores SIGCHLD); it is gone.
  if (r == pid_ || (r < 0 && errno == ECHILD)) state_->reaped.store(true);
  return state_->reaped.load();
}

void PseudoTerminal::signal_group(int signal) {
  std::lock_guard lock(state_->child_mutex);
  if (state_->reaped.load()) return;
  ::kill(-pid_, signal);
  ::kill(pid_, signal);
}

void PseudoTerminal::reap(std::chrono::milliseconds grace) {
  using clock = std::chrono::steady_clock;
  std::optional<clock::time_point> deadline;
  for (;;) {
    if (try_reap()) return;
    const bool is_closed = closed();
    if (is_closed && !deadline) deadline = clock::now() + grace;
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock::now()).count();
      if (left <= 0) {
        signal_group(SIGKILL);
        // Wait without reaping (and without the lock), then reap under it.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        try_reap();
        std::lock_guard lock(state_->child_mutex);
        state_->reaped.store(true);
        return;
      }
      timeout = static_cast<int>(left);
    }
    if (pidfd_ < 0) timeout = timeout < 0 ? 100 : std::min(timeout, 100);
    pollfd fds[2] = {{pidfd_, POLLIN, 0}, {is_closed ? -1 : wake_, POLLIN, 0}};
    ::poll(fds, 2, timeout);
  }
}

std::optional<std::string> login_shell() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    if (buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_shell || !*found->pw_shell) return std::nullopt;
  return std::string(found->pw_shell);
}

}  // namespace velnorix::platform
