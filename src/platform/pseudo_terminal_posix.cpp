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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "platform/own_environment.h"

extern char** environ;

namespace velnorix::platform {
namespace {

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

// The environment the program gets: ours, without what this process set for
// its own libraries, with the command's variables laid over it.
std::vector<std::string> build_environment(const PtyCommand& command) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = entry.substr(0, eq);
    if (is_own_library_variable(name)) continue;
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

void reap_now(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// A started program, killed with its process group and reaped when the
// guard goes unless it was released.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap_now(pid_);
  }
  ChildGuard(ChildGuard&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildGuard& operator=(ChildGuard&&) = delete;
  pid_t get() const { return pid_; }
  pid_t release() { return std::exchange(pid_, -1); }

 private:
  pid_t pid_ = -1;
};

// The two sides of a new terminal of `size`, set up for a UTF-8 page.
struct TerminalEnds {
  FdGuard master;
  FdGuard slave;
};

Result<TerminalEnds> open_terminal(PtySize size) {
  TerminalEnds ends;
  ends.master = FdGuard(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (ends.master.get() < 0) return error(os_error_text(errno));
  char slave_name[128];
  if (::grantpt(ends.master.get()) != 0 || ::unlockpt(ends.master.get()) != 0 ||
      ::ptsname_r(ends.master.get(), slave_name, sizeof slave_name) != 0)
    return error(os_error_text(errno));
  ends.slave = FdGuard(::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (ends.slave.get() < 0) return error(os_error_text(errno));
  // The page is a UTF-8 terminal; the line discipline should erase whole
  // characters, not bytes, in canonical mode.
  termios modes{};
  if (::tcgetattr(ends.slave.get(), &modes) == 0) {
    modes.c_iflag |= IUTF8;
    ::tcsetattr(ends.slave.get(), TCSANOW, &modes);
  }
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(ends.master.get(), TIOCSWINSZ, &ws) != 0) return error(os_error_text(errno));
  return ends;
}

// Everything the child needs, prepared before the fork: after fork() it may
// only make async-signal-safe calls.
struct ExecPlan {
  std::string path;
  std::optional<std::string> cwd;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  int max_fd = 65536;
};

Result<ExecPlan> prepare_exec(const PtyCommand& command) {
  ExecPlan plan;
  plan.env = build_environment(command);
  auto program = resolve_program(command.program, plan.env);
  if (!program) return error("Failed to spawn " + command.program + ": " + program.err().text);
  plan.path = std::move(program).value();
  plan.cwd = command.cwd;
  if (!plan.cwd) {
    std::string home;
    if (find_variable(plan.env, "HOME", home) && is_directory(home)) plan.cwd = home;
  }
  plan.argv.push_back(command.program);
  for (const auto& a : command.args) plan.argv.push_back(a);
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    plan.max_fd = static_cast<int>(std::min<rlim_t>(files.rlim_cur, 65536));
  return plan;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// In the child: makes `slave` the controlling terminal and standard streams
// and executes the plan; reports errno on `report` if anything fails.
[[noreturn]] void become_program(int slave, int report, const char* exec_path, char* const* argv, char* const* envp,
                                 const char* chdir_path, int max_fd) {
  // Undo what the host process set up for itself: blocked signals and
  // ignored ones (SIGPIPE) would otherwise reach the shell and its jobs.
  // The dispositions go first, while every signal is still blocked: this
  // child shares the host's memory until it executes, so none of the host's
  // handlers may run in it.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::setsid() < 0) child_fail(report);
  if (::ioctl(slave, TIOCSCTTY, 0) != 0) child_fail(report);
  for (int fd = 0; fd < 3; ++fd)
    if (::dup2(slave, fd) < 0) child_fail(report);
  if (slave > 2) ::close(slave);
  if (chdir_path && ::chdir(chdir_path) != 0) child_fail(report);
  // Whatever the host left open without close-on-exec stays out of the shell.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < max_fd; ++fd)
      if (fd != report) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execve(exec_path, argv, envp);
  child_fail(report);
}

// Starts the plan on `slave`. A program that cannot be executed is the
// error, with the system's text; nothing is left running then.
Result<ChildGuard> start_program(const PtyCommand& command, ExecPlan& plan, FdGuard slave) {
  std::vector<char*> argv = pointers(plan.argv);
  std::vector<char*> envp = pointers(plan.env);
  // The child reports a failed exec through this pipe; a successful exec
  // closes it, which the parent reads as end of file.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return error(os_error_text(errno));
  FdGuard report_read(report[0]);
  FdGuard report_write(report[1]);

  // vfork, not fork: a fork copies the host's page tables while holding its
  // memory map, and every other thread of the host that touches new memory
  // meanwhile (a session's reader, the keystroke of another tab) waits for
  // it; with many starts in a row that adds up to tenths of a second. The
  // child only makes system calls on what was prepared above until it
  // executes or exits, and runs with every signal blocked until it has reset
  // their dispositions (become_program); this thread waits for it meanwhile.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::vfork();
  if (pid == 0)
    become_program(slave.get(), report_write.get(), plan.path.c_str(), argv.data(), envp.data(),
                   plan.cwd ? plan.cwd->c_str() : nullptr, plan.max_fd);
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return error(os_error_text(fork_errno));
  ChildGuard child(pid);
  report_write.reset();
  slave.reset();
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_errno))
    return error("Failed to spawn " + command.program + ": " + os_error_text(child_errno));
  return child;
}

// What the reader waits for, registered once: output, close() and the
// program's exit (where the kernel has process descriptors).
struct Watch {
  FdGuard pidfd;
  FdGuard wake;
  FdGuard epoll;
};

Result<Watch> watch(int master, pid_t pid) {
  Watch w;
  w.pidfd = FdGuard(open_pidfd(pid));
  w.wake = FdGuard(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (w.wake.get() < 0) return error(os_error_text(errno));
  w.epoll = FdGuard(::epoll_create1(EPOLL_CLOEXEC));
  if (w.epoll.get() < 0) return error(os_error_text(errno));
  for (int fd : {master, w.wake.get(), w.pidfd.get()}) {
    if (fd < 0) continue;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    if (::epoll_ctl(w.epoll.get(), EPOLL_CTL_ADD, fd, &e) != 0) return error(os_error_text(errno));
  }
  return w;
}

}  // namespace

struct PseudoTerminal::State {
  std::mutex mutex;  // users and the master's lifetime
  int users = 0;
  std::atomic<bool> closed{false};
  std::mutex child_mutex;  // held while signalling, so the pid cannot be reaped and reused meanwhile
  std::atomic<bool> reaped{false};
};

// In steps, each resource in a guard of its own from the moment it exists:
// whichever step fails, the guards undo exactly what the steps before it
// made, and only a whole terminal releases them.
Result<std::shared_ptr<PseudoTerminal>> PseudoTerminal::spawn(const PtyCommand& command, PtySize size) {
  auto ends = open_terminal(size);
  if (!ends) return ends.err();
  auto plan = prepare_exec(command);
  if (!plan) return plan.err();
  auto child = start_program(command, *plan, std::move(ends->slave));
  if (!child) return child.err();
  auto watched = watch(ends->master.get(), child->get());
  if (!watched) return watched.err();
  ::fcntl(ends->master.get(), F_SETFL, ::fcntl(ends->master.get(), F_GETFL) | O_NONBLOCK);
  const int pid = child->release();
  return std::shared_ptr<PseudoTerminal>(new PseudoTerminal(std::move(ends->master), std::move(watched->wake),
                                                            std::move(watched->pidfd), std::move(watched->epoll), pid));
}

PseudoTerminal::PseudoTerminal(FdGuard master, FdGuard wake, FdGuard pidfd, FdGuard epoll, int pid)
    : master_(std::move(master)),
      wake_(std::move(wake)),
      pidfd_(std::move(pidfd)),
      epoll_(std::move(epoll)),
      pid_(pid),
      watching_child_(pidfd_.get() >= 0),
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
  // The descriptors' guards close them.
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
  if (--state_->users == 0 && state_->closed.load()) master_.reset();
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
    const ssize_t n = ::read(master_.get(), buffer, capacity);
    if (n > 0) return {PtyRead::Kind::Data, static_cast<std::size_t>(n)};
    if (n == 0) return {PtyRead::Kind::End};
    const int err = errno;
    if (err == EINTR) continue;
    // Linux reports the last close of the slave side as EIO, not as end of file.
    if (err == EIO) return {PtyRead::Kind::End};
    if (err != EAGAIN) return {PtyRead::Kind::Error, 0, os_error_text(err)};

    if (watching_child_ && state_->reaped.load()) {
      // A reaped process's descriptor stays readable for good.
      ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, pidfd_.get(), nullptr);
      watching_child_ = false;
    }
    const int timeout = pidfd_.get() < 0 && !state_->reaped.load() ? 200 : -1;
    epoll_event events[3];
    const int r = ::epoll_wait(epoll_.get(), events, 3, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return {PtyRead::Kind::Error, 0, os_error_text(errno)};
    }
    bool child_changed = r == 0;
    for (int i = 0; i < r; ++i) {
      if (events[i].data.fd == wake_.get()) return {PtyRead::Kind::Closed};
      if (events[i].data.fd == pidfd_.get()) child_changed = true;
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
    pollfd fds[2] = {{master_.get(), POLLOUT, 0}, {wake_.get(), POLLIN, 0}};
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
    const ssize_t n = ::write(master_.get(), bytes.data() + written, bytes.size() - written);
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
  Use use(*this);
  if (!use) return ok_status();
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(master_.get(), TIOCSWINSZ, &ws) != 0) return error(os_error_text(errno));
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
    if (master_.get() >= 0) ::ioctl(master_.get(), TIOCGPGRP, &foreground);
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
    ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
    (void)ignored;
    if (state_->users == 0) master_.reset();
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
    if (pidfd_.get() < 0) timeout = timeout < 0 ? 100 : std::min(timeout, 100);
    pollfd fds[2] = {{pidfd_.get(), POLLIN, 0}, {is_closed ? -1 : wake_.get(), POLLIN, 0}};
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
