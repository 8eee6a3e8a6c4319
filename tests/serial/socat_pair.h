#pragma once
// A pair of linked pseudo-terminals made by socat: bytes written to one end
// come out of the other. The test owns the socat process and stops it by PID.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velnorix::testing {

class SocatPair {
 public:
  // With a uid, socat runs as that user, so the pseudo-terminals are that
  // user's to open (and root's, as always).
  explicit SocatPair(std::optional<uid_t> as_user = std::nullopt) {
    char tmpl[] = "/tmp/velnorix-socat.XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    a_ = dir_ + "/a";
    b_ = dir_ + "/b";
    const std::string left = "pty,raw,echo=0,link=" + a_;
    const std::string right = "pty,raw,echo=0,link=" + b_;
    std::vector<std::string> args;
    if (as_user) {
      if (::chown(dir_.c_str(), *as_user, static_cast<gid_t>(-1)) != 0) throw std::runtime_error("chown failed");
      const std::string id = std::to_string(*as_user);
      args = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    }
    for (const auto& a : {std::string("socat"), left, right}) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start socat");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(std::filesystem::exists(a_) && std::filesystem::exists(b_))) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("socat made no pseudo-terminals");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~SocatPair() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;

  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }
  pid_t pid() const { return pid_; }

  // Ends socat: both pseudo-terminals lose their other side. By SIGKILL: a
  // SIGTERM that reaches socat early in its start-up is taken by its handler
  // and socat carries on in its transfer loop, so a wait for it never ends.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // socat stops relaying: the side written to fills up.
  void pause() { ::kill(pid_, SIGSTOP); }
  void resume() { ::kill(pid_, SIGCONT); }

 private:
  std::string dir_, a_, b_;
  pid_t pid_ = -1;
};

// One end of a pair, opened raw by the test itself.
class PtyEnd {
 public:
  explicit PtyEnd(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    termios tio{};
    ::tcgetattr(fd_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd_, TCSANOW, &tio);
  }
  ~PtyEnd() {
    if (fd_ >= 0) ::close(fd_);
  }
  PtyEnd(const PtyEnd&) = delete;
  PtyEnd& operator=(const PtyEnd&) = delete;
  int fd() const { return fd_; }

  void write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
  // Reads until `count` bytes came or the time is up; returns what came.
  std::string read_bytes(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - out.size()));
      if (n > 0) out.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
    return out;
  }

 private:
  int fd_ = -1;
};

}  // namespace velnorix::testing
