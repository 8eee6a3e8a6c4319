// The rules every session kind keeps, one table over the four kinds, each
// against a real peer through velnorix-headless: a local shell, a loopback
// TCP peer for Telnet, a socat pair for serial, the private sshd for SSH.
//
// - a close at each moment of a start (before the peer answers, right after
//   the start, while output flows, while input waits for a peer that takes
//   none) leaves no process, socket, port or remote login behind, the session takes no more input, and its end is told only
//   where the kind's close tells it (SSH's "SSH session ended");
// - a close handed in right behind its start wins even when its task gets to
//   the session first, under fresh ids and under one id used again and again;
// - a start under a used id never shows the old session's output;
// - input past a session's bound is refused whole by the kinds that refuse
//   (what was taken keeps its order), and waits for room without a write
//   lost or out of order where the kind waits (SSH);
// - output the page does not take pauses the session's reader, so its peer's
//   writes wait.
//
// What is left behind is read from /proc: the host's children, its sockets
// and the files it holds open, and sshd's per-connection processes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "headless_client.h"
#include "input_flood.h"
#include "loopback_peer.h"
#include "socat_pair.h"
#include "sshd_peer.h"
#include "temp_dir.h"

namespace velnorix::testing {
namespace {

namespace fs = std::filesystem;

// Waits until `done` holds; false when it never did within `timeout`.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Processes whose parent is `pid`.
std::vector<int> children_of(int pid) {
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold spaces, so read after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid) out.push_back(std::stoi(name));
  }
  return out;
}

// Where the open descriptors of `pid` point ("socket:[…]", "/dev/pts/3", …).
std::vector<std::string> open_files_of(int pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    const auto target = fs::read_symlink(entry.path(), link_ec);
    if (!link_ec) out.push_back(target.string());
  }
  return out;
}

// The inodes of the TCP sockets on this machine (any state but LISTEN).
std::set<std::string> tcp_socket_inodes() {
  std::set<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state != "0A") out.insert(inode);
    }
  }
  return out;
}

// The TCP sockets `pid` holds: its connections, made or under way. (The
// host may keep other sockets of its own, such as the resolver's.)
std::size_t sockets_of(int pid) {
  const auto tcp = tcp_socket_inodes();
  std::size_t n = 0;
  for (const auto& f : open_files_of(pid))
    if (f.rfind("socket:[", 0) == 0) n += tcp.count(f.substr(8, f.size() - 9));
  return n;
}

// What a host holds at one moment, to compare with a later moment.
struct Holdings {
  std::size_t children = 0;
  std::size_t sockets = 0;
};

Holdings holdings_of(int pid) { return {children_of(pid).size(), sockets_of(pid)}; }

// Writes from `fd` (non-blocking) numbered chunks until the writes have waited
// for room for a while or `cap` bytes went out; returns what was written.
std::string write_until_stuck(int fd, std::size_t cap, bool socket) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string written;
  int n = 0;
  std::string chunk = numbered_chunk(n, 4096);
  std::size_t offset = 0;
  while (written.size() < cap) {
    const ssize_t w = socket ? ::send(fd, chunk.data() + offset, chunk.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT)
                             : ::write(fd, chunk.data() + offset, chunk.size() - offset);
    if (w > 0) {
      written.append(chunk, offset, static_cast<std::size_t>(w));
      offset += static_cast<std::size_t>(w);
      if (offset == chunk.size()) {
        chunk = numbered_chunk(++n, 4096);
        offset = 0;
      }
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) break;
    // No room: a reader that keeps reading makes room again soon; one that
    // paused does not.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 3000) == 0) break;
  }
  return written;
}

// What a kind does with input past its bound while the peer takes none.
enum class PastTheBound { Refused, Waits };

// One kind of session, as the table drives it.
class Kind {
 public:
  virtual ~Kind() = default;
  virtual std::string start_command() const = 0;
  virtual std::string write_command() const = 0;
  virtual std::string close_command() const = 0;
  // What input to an id without a session answers.
  virtual std::string not_found_text() const = 0;
  virtual std::vector<std::string> env() const { return {}; }
  // The start's arguments; each call brings up a fresh peer for it.
  virtual std::string start_args(const std::string& id) = 0;
  // Peer side of a start that was answered: accepts, opens.
  virtual void started() {}
  // Lets output flow without end: `word` on every line.
  virtual void flow(HeadlessClient& host, const std::string& id, const std::string& word) = 0;
  // Stops the peer from taking input until `release()`.
  virtual void hold_input(HeadlessClient& host, const std::string& id) = 0;
  // Lets input in again.
  virtual void release(HeadlessClient& host, const std::string& id) = 0;
  // What the peer got since the hold, once it has `size` bytes (or the time is up).
  virtual std::string received(HeadlessClient& host, const std::string& id, std::size_t size) = 0;
  // Makes the peer write to the session from a descriptor the test writes
  // to; returns it, and whether it is a socket.
  virtual std::pair<int, bool> producer(HeadlessClient& host, const std::string& id) = 0;
  // Whatever the kind leaves outside the host (a port, a remote login) is gone.
  virtual bool peer_side_clear(int host_pid) { (void)host_pid; return true; }
  // Whether a close tells the session's end ("pty-exit") as its last event.
  virtual bool close_tells_end() const { return false; }
  // Whether what was on its way when the close came may still be shown
  // before that end (SSH's loop drains to its end; the closed view ignores
  // it); the other kinds show nothing more once the close is answered.
  virtual bool output_may_follow_close() const { return false; }
  // Holds a start before its peer answers; false where a kind has no such moment.
  virtual bool hold_answer() { return false; }
  // How many start+close pairs the back-to-back row sends: each start brings
  // up a peer of its own, which costs more for some kinds than for others.
  virtual int back_to_back_pairs() const { return 40; }
  virtual PastTheBound input_past_the_bound() const { return PastTheBound::Refused; }
  // A reason to skip a row: a fault of the current code that is being mended.
  virtual std::string known_fault(const std::string& row) const { (void)row; return {}; }
};

HostReply call(HeadlessClient& host, const std::string& cmd, const std::string& args) {
  return host.call(cmd, args, 60s);
}
std::string input_args(const std::string& id, const std::string& data) {
  return "{\"id\":" + quote(id) + ",\"data\":" + quote(data) + "}";
}
std::string id_args(const std::string& id) { return "{\"id\":" + quote(id) + "}"; }

// A FIFO in /tmp anyone may open (the SSH test user too).
class Fifo {
 public:
  Fifo() {
    char tmpl[] = "/tmp/velnorix-contract-fifo.XXXXXX";
    const int fd = ::mkstemp(tmpl);
    ::close(fd);
    ::unlink(tmpl);
    path_ = tmpl;
    if (::mkfifo(path_.c_str(), 0666) != 0) throw std::runtime_error("mkfifo");
    ::chmod(path_.c_str(), 0666);
  }
  ~Fifo() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // The writing end, once the shell has opened the reading one.
  int writer() {
    if (fd_ < 0)
      eventually([&] { return (fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, 30s);
    return fd_;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Kinds whose peer is a shell: the test types into it.
class ShellKind : public Kind {
 public:
  void flow(HeadlessClient& host, const std::string& id, const std::string& word) override {
    const std::string quoted = word.substr(0, 1) + "''" + word.substr(1);
    ASSERT_TRUE(call(host, write_command(), input_args(id, "while :; do echo " + quoted + "; done\r")).ok);
  }
  void hold_input(HeadlessClient& host, const std::string& id) override {
    // Past the marker the shell reads nothing until the gate opens.
    gate_ = std::make_unique<Fifo>();
    ASSERT_TRUE(call(host, write_command(),
                     input_args(id, "stty raw -echo; echo ST''OPPED; read _ < " + gate_->path() + "; exec cat\r"))
                    .ok);
    ASSERT_TRUE(host.wait_output(id, "STOPPED", 30s));
    after_marker_ = host.output_of(id).size();
  }
  void release(HeadlessClient&, const std::string&) override {
    const std::string line = "\n";
    EXPECT_EQ(::write(gate_->writer(), line.data(), 1), 1);
  }
  std::string received(HeadlessClient& host, const std::string& id, std::size_t size) override {
    eventually([&] { return host.output_of(id).size() >= after_marker_ + size; }, 60s);
    std::string out = host.output_of(id).substr(after_marker_);
    // The marker's own line end may come first.
    while (!out.empty() && (out[0] == '\r' || out[0] == '\n')) out.erase(0, 1);
    return out;
  }
  std::pair<int, bool> producer(HeadlessClient& host, const std::string& id) override {
    source_ = std::make_unique<Fifo>();
    EXPECT_TRUE(call(host, write_command(),
                     input_args(id, "stty raw -echo; echo RE''ADY; exec cat " + source_->path() + "\r"))
                    .ok);
    EXPECT_TRUE(host.wait_output(id, "READY", 30s));
    return {source_->writer(), false};
  }

 private:
  std::unique_ptr<Fifo> gate_, source_;
  std::size_t after_marker_ = 0;
};

class LocalKind : public ShellKind {
 public:
  std::string start_command() const override { return "start_pty"; }
  std::string write_command() const override { return "write_pty_input"; }
  std::string close_command() const override { return "close_pty"; }
  std::string not_found_text() const override { return "PTY session not found"; }
  std::vector<std::string> env() const override {
    return {"HOME=" + home_.path().string(), "XDG_CONFIG_HOME=" + (home_.path() / "config").string(),
            "SHELL=/bin/sh", "ENV="};
  }
  std::string start_args(const std::string& id) override {
    return "{\"cols\":80,\"rows\":24,\"id\":" + quote(id) + "}";
  }

 private:
  TempDir home_{"velnorix-contract-local"};
};

class TelnetKind : public Kind {
 public:
  std::string start_command() const override { return "start_telnet_session"; }
  std::string write_command() const override { return "write_telnet_input"; }
  std::string close_command() const override { return "close_telnet_session"; }
  std::string not_found_text() const override { return "Telnet session not found"; }
  std::string start_args(const std::string& id) override {
    peers_.push_back(std::make_unique<LoopbackPeer>());
    return args(id, peers_.back()->port());
  }
  void started() override {
    conn_ = peers_.back()->accept();
    if (conn_ >= 0) accepted_.push_back(conn_);
  }
  void flow(HeadlessClient&, const std::string&, const std::string& word) override {
    const int fd = conn_;
    senders_.emplace_back([fd, word, stop = stop_] {
      const std::string line = word + "\r\n";
      while (!stop->load())
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) <= 0) return;
    });
  }
  void hold_input(HeadlessClient&, const std::string&) override {}  // the peer just does not read
  void release(HeadlessClient&, const std::string&) override {
    // The peer reads from now on, while the test still collects the
    // answers: a write that waits on it must not run into the session's
    // own write time-out meanwhile.
    drain_ = std::thread([this, fd = conn_] {
      char buf[64 * 1024];
      while (!stop_->load()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        std::lock_guard lock(drained_mutex_);
        drained_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  std::string received(HeadlessClient&, const std::string&, std::size_t size) override {
    eventually([&] {
      std::lock_guard lock(drained_mutex_);
      return drained_.size() >= size;
    }, 60s);
    std::lock_guard lock(drained_mutex_);
    return drained_;
  }
  std::pair<int, bool> producer(HeadlessClient&, const std::string&) override { return {conn_, true}; }
  bool peer_side_clear(int) override {
    // Every connection a peer accepted sees its end.
    for (int fd : accepted_)
      if (!sees_end(fd, 10s)) return false;
    return true;
  }
  bool hold_answer() override {
    // A listener whose accept queue is full drops new handshakes, so the
    // client keeps retrying its SYN.
    full_ = std::make_unique<LoopbackPeer>(0);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(full_->port());
    return ::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  std::string held_args(const std::string& id) const { return args(id, full_->port()); }
  int back_to_back_pairs() const override { return 200; }
  // After a close during the held start, no connection comes once room is made.
  bool held_start_left_nothing() {
    if (full_->accept() < 0) return false;  // the filler
    return full_->accept(1500ms) < 0;
  }
  ~TelnetKind() override {
    stop_->store(true);
    for (int fd : accepted_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : senders_) t.join();
    if (drain_.joinable()) drain_.join();
    if (filler_ >= 0) ::close(filler_);
  }

 private:
  static std::string args(const std::string& id, std::uint16_t port) {
    return "{\"id\":" + quote(id) + ",\"host\":\"127.0.0.1\",\"port\":" + std::to_string(port) + "}";
  }
  std::vector<std::unique_ptr<LoopbackPeer>> peers_;
  std::unique_ptr<LoopbackPeer> full_;
  int filler_ = -1;
  int conn_ = -1;
  std::vector<int> accepted_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::thread> senders_;
  std::thread drain_;
  std::mutex drained_mutex_;
  std::string drained_;
};

class SerialKind : public Kind {
 public:
  std::string start_command() const override { return "start_serial_session"; }
  std::string write_command() const override { return "write_serial_input"; }
  std::string close_command() const override { return "close_serial_session"; }
  std::string not_found_text() const override { return "Serial session not found"; }
  std::string start_args(const std::string& id) override {
    pairs_.push_back(std::make_unique<SocatPair>());
    devices_.push_back(std::make_unique<PtyEnd>(pairs_.back()->b()));
    return "{\"id\":" + quote(id) + ",\"portName\":" + quote(pairs_.back()->a()) +
           ",\"baudRate\":115200,\"dataBits\":8,\"stopBits\":1,\"parity\":\"none\",\"flowControl\":\"none\"}";
  }
  void flow(HeadlessClient&, const std::string&, const std::string& word) override {
    const int fd = devices_.back()->fd();
    senders_.emplace_back([fd, word, stop = stop_] {
      const std::string line = word + "\r\n";
      while (!stop->load()) {
        if (::write(fd, line.data(), line.size()) > 0) continue;
        if (errno != EAGAIN && errno != EINTR) return;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    });
  }
  void hold_input(HeadlessClient&, const std::string&) override { pairs_.back()->pause(); }
  void release(HeadlessClient&, const std::string&) override {
    pairs_.back()->resume();
    // The device takes everything from now on, so writes waiting for the
    // line can finish and be answered.
    drain_ = std::thread([this, device = devices_.back().get()] {
      while (!stop_->load()) {
        std::string got = device->read_bytes(64 * 1024, 200ms);
        std::lock_guard lock(drained_mutex_);
        drained_ += got;
      }
    });
  }
  std::string received(HeadlessClient&, const std::string&, std::size_t size) override {
    eventually([&] {
      std::lock_guard lock(drained_mutex_);
      return drained_.size() >= size;
    }, 60s);
    std::lock_guard lock(drained_mutex_);
    return drained_;
  }
  std::pair<int, bool> producer(HeadlessClient&, const std::string&) override { return {devices_.back()->fd(), false}; }
  bool peer_side_clear(int host_pid) override {
    // The host holds none of the pairs' ends open.
    std::vector<std::string> ends;
    for (const auto& pair : pairs_) {
      std::error_code ec;
      ends.push_back(fs::canonical(pair->a(), ec).string());
    }
    return eventually([&] {
      for (const auto& f : open_files_of(host_pid))
        for (const auto& end : ends)
          if (f == end) return false;
      return true;
    });
  }
  ~SerialKind() override {
    stop_->store(true);
    for (auto& pair : pairs_) pair->resume();
    for (auto& t : senders_) t.join();
    if (drain_.joinable()) drain_.join();
  }

 private:
  std::thread drain_;
  std::mutex drained_mutex_;
  std::string drained_;
  std::vector<std::unique_ptr<SocatPair>> pairs_;
  std::vector<std::unique_ptr<PtyEnd>> devices_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::thread> senders_;
};

class SshKind : public ShellKind {
 public:
  std::string start_command() const override { return "start_ssh_pty"; }
  std::string write_command() const override { return "write_ssh_pty_input"; }
  std::string close_command() const override { return "close_ssh_pty"; }
  std::string not_found_text() const override { return "Connection not found"; }
  std::vector<std::string> env() const override {
    return {"HOME=" + (home_.path() / "home").string(), "XDG_CONFIG_HOME=" + (home_.path() / "config").string()};
  }
  std::string start_args(const std::string& id) override { return args(id, peer_.port()); }
  bool peer_side_clear(int) override {
    return eventually([&] { return peer_.connection_pids().empty(); }, 30s);
  }
  bool hold_answer() override {
    // A TCP peer that takes the connection and never says a word: the start
    // waits for the server's greeting.
    silent_ = std::make_unique<LoopbackPeer>();
    return true;
  }
  std::string held_args(const std::string& id) const { return args(id, silent_->port()); }
  bool held_start_left_nothing() {
    const int conn = silent_->accept(30s);
    return conn >= 0 && sees_end(conn, 10s);
  }
  bool peer_started() const { return peer_.started(); }
  int back_to_back_pairs() const override { return 30; }
  bool close_tells_end() const override { return true; }
  bool output_may_follow_close() const override { return true; }
  // Its input queue holds 512 chunks and a write past them waits for room.
  PastTheBound input_past_the_bound() const override { return PastTheBound::Waits; }

 private:
  std::string args(const std::string& id, std::uint16_t port) const {
    return "{\"id\":" + quote(id) + ",\"host\":\"127.0.0.1\",\"port\":" + std::to_string(port) +
           ",\"user\":" + quote(peer_.user()) + ",\"password\":" + quote(peer_.password()) +
           ",\"privateKey\":null,\"cols\":80,\"rows\":24}";
  }
  SshdPeer peer_;
  TempDir home_{"velnorix-contract-ssh"};
  std::unique_ptr<LoopbackPeer> silent_;
};

enum class KindName { Local, Telnet, Serial, Ssh };

std::string kind_name(KindName kind) {
  switch (kind) {
    case KindName::Local: return "Local";
    case KindName::Telnet: return "Telnet";
    case KindName::Serial: return "Serial";
    case KindName::Ssh: return "Ssh";
  }
  return "Unknown";
}
std::string kind_label(const ::testing::TestParamInfo<KindName>& info) { return kind_name(info.param); }
void PrintTo(KindName kind, std::ostream* out) { *out << kind_name(kind); }

// Skips the row where the kind has a known fault in it (a macro: a skip
// must return from the test itself).
#define SKIP_KNOWN_FAULT(row)                                                   \
  do {                                                                          \
    if (auto why = kind_->known_fault(row); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

class SessionContract : public ::testing::TestWithParam<KindName> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case KindName::Local: kind_ = std::make_unique<LocalKind>(); break;
      case KindName::Telnet: kind_ = std::make_unique<TelnetKind>(); break;
      case KindName::Serial: kind_ = std::make_unique<SerialKind>(); break;
      case KindName::Ssh: {
        auto ssh = std::make_unique<SshKind>();
        ASSERT_TRUE(ssh->peer_started()) << "sshd peer did not start";
        kind_ = std::move(ssh);
        break;
      }
    }
    host_ = std::make_unique<HeadlessClient>(kind_->env());
    // What the host holds before any session: the yardstick for "nothing left".
    baseline_ = holdings_of(host_->pid());
  }
  void TearDown() override {
    if (host_) host_->resume_reading();
    host_.reset();
    kind_.reset();
  }


  HostReply start(const std::string& id) {
    HostReply r = call(*host_, kind_->start_command(), kind_->start_args(id));
    if (r.ok) kind_->started();
    return r;
  }
  HostReply close(const std::string& id) { return call(*host_, kind_->close_command(), id_args(id)); }
  HostReply write(const std::string& id, const std::string& data) {
    return call(*host_, kind_->write_command(), input_args(id, data));
  }
  // Nothing of a closed session is left, and it takes no more input.
  void expect_nothing_left(const std::string& id) {
    const int pid = host_->pid();
    EXPECT_TRUE(eventually([&] { return children_of(pid).size() <= baseline_.children; }))
        << "a child of the host is left";
    EXPECT_TRUE(eventually([&] { return sockets_of(pid) <= baseline_.sockets; }))
        << "a socket of the host is left: " << sockets_of(pid) << " against " << baseline_.sockets;
    EXPECT_TRUE(kind_->peer_side_clear(pid)) << "the peer still has the session";
    EXPECT_EQ(write(id, "x").error(), kind_->not_found_text());
  }

  // A closed session's end is told at most once, and only by kinds whose
  // close tells it.
  void expect_end_told_as_the_kind_does(const std::string& id) {
    std::size_t ends = 0;
    for (const auto& e : host_->events_of(id)) ends += e.name == "pty-exit";
    EXPECT_EQ(ends, kind_->close_tells_end() ? 1u : 0u);
  }

  std::unique_ptr<Kind> kind_;
  std::unique_ptr<HeadlessClient> host_;
  Holdings baseline_;
};

TEST_P(SessionContract, CloseBeforeThePeerAnswersLeavesNothing) {
  SKIP_KNOWN_FAULT("close-before-answer");
  if (!kind_->hold_answer())
    GTEST_SKIP() << "this kind's start has no step that waits for its peer to answer";
  std::string args;
  if (auto* telnet = dynamic_cast<TelnetKind*>(kind_.get())) args = telnet->held_args("tab");
  if (auto* ssh = dynamic_cast<SshKind*>(kind_.get())) args = ssh->held_args("tab");
  const int start_id = host_->send(kind_->start_command(), args);
  // The start is under way once a connection attempt to the held peer
  // exists: a socket beyond the host's own.
  ASSERT_TRUE(eventually([&] { return sockets_of(host_->pid()) > baseline_.sockets; }));
  ASSERT_TRUE(close("tab").ok);
  EXPECT_FALSE(host_->reply(start_id, 60s).ok);
  bool left_nothing = false;
  if (auto* telnet = dynamic_cast<TelnetKind*>(kind_.get())) left_nothing = telnet->held_start_left_nothing();
  if (auto* ssh = dynamic_cast<SshKind*>(kind_.get())) left_nothing = ssh->held_start_left_nothing();
  EXPECT_TRUE(left_nothing) << "the held start went on after the close";
  expect_nothing_left("tab");
}

TEST_P(SessionContract, CloseRightAfterTheStartLeavesNothing) {
  SKIP_KNOWN_FAULT("close-after-start");
  // Start and close go out back to back: the close lands during the start
  // or right after its answer.
  const int start_id = host_->send(kind_->start_command(), kind_->start_args("tab"));
  HostReply started = host_->reply(start_id, 60s);
  ASSERT_TRUE(started.ok) << started.raw;
  kind_->started();
  ASSERT_TRUE(close("tab").ok);
  expect_nothing_left("tab");
  EXPECT_EQ(host_->finish(), 0);
  expect_end_told_as_the_kind_does("tab");
}

TEST_P(SessionContract, ClosesHandedInRightBehindTheirStartsLeaveNothing) {
  SKIP_KNOWN_FAULT("back-to-back");
  // Every pair goes out before any answer is read, so the two tasks of a
  // pair run side by side and the close often gets to the session first.
  const int pairs = kind_->back_to_back_pairs();
  std::vector<std::string> ids;
  std::vector<std::string> args;
  for (int i = 0; i < pairs; ++i) {
    ids.push_back(i % 2 ? "again" : "tab-" + std::to_string(i));
    args.push_back(kind_->start_args(ids.back()));
  }
  std::vector<int> requests;
  for (int i = 0; i < pairs; ++i) {
    requests.push_back(host_->send(kind_->start_command(), args[i]));
    requests.push_back(host_->send(kind_->close_command(), id_args(ids[i])));
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    HostReply reply = host_->reply(requests[i], 60s);
    if (i % 2) EXPECT_TRUE(reply.ok) << reply.raw;  // a close never fails
    else EXPECT_EQ(reply.error().rfind("internal error", 0), std::string::npos) << reply.raw;
  }
  // What is held is the host's as a whole; the input is each id's own.
  expect_nothing_left(ids.front());
  for (const std::string& id : std::set<std::string>(ids.begin(), ids.end()))
    EXPECT_EQ(write(id, "x").error(), kind_->not_found_text()) << id;
  EXPECT_EQ(host_->finish(), 0);
}

TEST_P(SessionContract, CloseWhileOutputFlowsLeavesNothingAndSaysNothingMore) {
  SKIP_KNOWN_FAULT("close-while-flowing");
  ASSERT_TRUE(start("tab").ok);
  kind_->flow(*host_, "tab", "FLOWING");
  ASSERT_TRUE(host_->wait_output("tab", "FLOWING\r\nFLOWING\r\nFLOWING", 30s));
  ASSERT_TRUE(close("tab").ok);
  // Everything the host wrote before the close's answer has been read.
  const std::size_t at_close = host_->events_of("tab").size();
  expect_nothing_left("tab");
  EXPECT_EQ(host_->finish(), 0);
  const auto all = host_->events_of("tab");
  if (!kind_->output_may_follow_close())
    for (std::size_t i = at_close; i < all.size(); ++i) EXPECT_NE(all[i].name, "pty-output") << all[i].raw;
  expect_end_told_as_the_kind_does("tab");
}

TEST_P(SessionContract, CloseWhileInputWaitsForThePeerLeavesNothing) {
  SKIP_KNOWN_FAULT("close-while-input-waits");
  ASSERT_TRUE(start("tab").ok);
  kind_->hold_input(*host_, "tab");
  // More than every buffer on the way and the session's own input limit
  // together, to a peer that takes none: the session's writer waits on the
  // peer with input still queued behind it when the close comes.
  constexpr std::size_t kChunk = 64 * 1024;
  constexpr int kWrites = 100;
  std::vector<int> requests;
  for (int i = 0; i < kWrites; ++i)
    requests.push_back(host_->send(kind_->write_command(), input_args("tab", numbered_chunk(i, kChunk))));
  // The last one is answered at once: taken, or refused as past the limit.
  HostReply last = host_->reply(requests.back(), 60s);
  if (!last.ok) {
    EXPECT_EQ(last.error(), kInputFullText);
  }
  ASSERT_TRUE(close("tab").ok);
  // Every write is answered, whatever the close made of it.
  for (int id : requests) {
    HostReply reply = host_->reply(id, 60s);
    EXPECT_EQ(reply.error().rfind("internal error", 0), std::string::npos) << reply.raw;
  }
  expect_nothing_left("tab");
  EXPECT_EQ(host_->finish(), 0);
  expect_end_told_as_the_kind_does("tab");
}

TEST_P(SessionContract, AStartUnderAUsedIdNeverShowsTheOldSessionsOutput) {
  SKIP_KNOWN_FAULT("replace");
  ASSERT_TRUE(start("tab").ok);
  kind_->flow(*host_, "tab", "OLD");
  ASSERT_TRUE(host_->wait_output("tab", "OLD\r\nOLD\r\n", 30s));
  ASSERT_TRUE(start("tab").ok);
  const std::size_t at_restart = host_->output_of("tab").size();
  kind_->flow(*host_, "tab", "NEW");
  ASSERT_TRUE(host_->wait_output("tab", "NEW\r\nNEW\r\n", 30s));
  // While the new session runs, nothing has ended it or told of an end. The
  // host's own close at its end of input may report the end of an SSH
  // session, as any close of a connected one may, so that is left out.
  for (const auto& e : host_->events_of("tab")) EXPECT_NE(e.name, "pty-exit") << e.raw;
  EXPECT_EQ(host_->finish(), 0);
  const std::string after = host_->output_of("tab").substr(at_restart);
  EXPECT_EQ(after.find("OLD"), std::string::npos) << after.substr(0, 300);
}

TEST_P(SessionContract, InputBehindAFullQueueIsRefusedWholeAndTakenInputKeepsItsOrder) {
  SKIP_KNOWN_FAULT("input-order");
  if (kind_->input_past_the_bound() != PastTheBound::Refused)
    GTEST_SKIP() << "this kind waits for room instead of refusing";
  ASSERT_TRUE(start("tab").ok);
  kind_->hold_input(*host_, "tab");
  // Far more than the limit and every buffer on the way together. Some kinds
  // answer a write once it is out, so the writes go out without waiting, from
  // a thread of their own: the host's input pipe makes the sends wait while
  // it is busy, and the peer must be let in before they are all through.
  constexpr std::size_t kChunk = 64 * 1024;
  constexpr int kWrites = 400;
  std::vector<int> requests(kWrites, 0);
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int i = 0; i < kWrites; ++i) {
      requests[i] = host_->send(kind_->write_command(), input_args("tab", numbered_chunk(i, kChunk)));
      sent.store(i + 1, std::memory_order_release);
    }
  });
  // The queue is full while the peer still takes nothing: a write is
  // refused at once. From that moment the peer reads again, so a writer
  // waiting on it (Telnet's ends its session after 10 s without progress)
  // never waits for the rest of the writes to be handed in.
  // (A kind that answers a write once it is out leaves earlier ones waiting
  // while it refuses later ones, so every write handed in is looked at.)
  std::vector<bool> looked_at(kWrites, false);
  const bool refused_while_held = eventually([&] {
    const int n = sent.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
      if (looked_at[i] || !host_->answered(requests[i])) continue;
      if (host_->reply(requests[i]).error() == kInputFullText) return true;
      looked_at[i] = true;
    }
    return false;
  }, 60s);
  kind_->release(*host_, "tab");
  sender.join();
  ASSERT_TRUE(refused_while_held) << "no write was refused while the peer took nothing";
  std::string accepted;
  int refused = 0;
  for (int i = 0; i < kWrites; ++i) {
    HostReply reply = host_->reply(requests[i], 60s);
    if (reply.ok) {
      accepted += numbered_chunk(i, kChunk);
      continue;
    }
    EXPECT_EQ(reply.error(), kInputFullText) << i;
    ++refused;
  }
  EXPECT_GT(refused, 0);
  const std::string got = kind_->received(*host_, "tab", accepted.size());
  EXPECT_EQ(got.size(), accepted.size());
  EXPECT_TRUE(got == accepted) << "the peer got other input than was accepted";
}

TEST_P(SessionContract, InputPastTheBoundWaitsForRoomAndAllOfItArrivesInOrder) {
  SKIP_KNOWN_FAULT("input-waits");
  if (kind_->input_past_the_bound() != PastTheBound::Waits)
    GTEST_SKIP() << "this kind refuses input past its bound";
  ASSERT_TRUE(start("tab").ok);
  kind_->hold_input(*host_, "tab");
  // More chunks than the queue's 512 and a channel window of 2 MiB hold
  // together, so the last writes wait for room; yet all of them, even were
  // every one past the queue waiting, stay under the input limit of the
  // writes handed in (4 MiB), so none is refused for that.
  constexpr std::size_t kChunk = 4096;
  constexpr int kWrites = 1500;
  std::vector<int> requests(kWrites, 0);
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int i = 0; i < kWrites; ++i) {
      requests[i] = host_->send(kind_->write_command(), input_args("tab", numbered_chunk(i, kChunk)));
      sent.store(i + 1, std::memory_order_release);
    }
  });
  // The host reads on while writes wait in its queue, so all of them are
  // handed in with the peer still held: the last ones wait for room then,
  // and a write is answered only once it is queued, so the last one is not.
  const bool all_handed_in = eventually([&] { return sent.load(std::memory_order_acquire) == kWrites; }, 120s);
  const bool last_answered_while_held = host_->answered(requests.back());
  kind_->release(*host_, "tab");
  sender.join();
  ASSERT_TRUE(all_handed_in) << "the host stopped reading while input waited";
  EXPECT_FALSE(last_answered_while_held) << "the last write was taken while the peer took nothing";
  std::string expected;
  for (int i = 0; i < kWrites; ++i) {
    HostReply reply = host_->reply(requests[i], 120s);
    EXPECT_TRUE(reply.ok) << i << ": " << reply.raw;
    expected += numbered_chunk(i, kChunk);
  }
  const std::string got = kind_->received(*host_, "tab", expected.size());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the peer got other input than was handed in";
}

TEST_P(SessionContract, OutputThePageDoesNotTakePausesTheReader) {
  SKIP_KNOWN_FAULT("back-pressure");
  ASSERT_TRUE(start("tab").ok);
  auto [fd, socket] = kind_->producer(*host_, "tab");
  ASSERT_GE(fd, 0);
  const std::size_t before = host_->output_of("tab").size();
  host_->pause_reading();
  // A reader that went on while the page is behind would take everything.
  constexpr std::size_t kCap = 64u * 1024 * 1024;
  const std::string written = write_until_stuck(fd, kCap, socket);
  host_->resume_reading();
  EXPECT_LT(written.size(), kCap) << "the peer's writes never waited";
  // Nothing was lost on the way: it all comes out, in order.
  ASSERT_TRUE(eventually([&] { return host_->output_of("tab").size() >= before + written.size(); }, 60s));
  const std::string out = host_->output_of("tab").substr(before);
  EXPECT_NE(out.find(written), std::string::npos) << "output differs from what the peer wrote";
}

INSTANTIATE_TEST_SUITE_P(AllKinds, SessionContract,
                         ::testing::Values(KindName::Local, KindName::Telnet, KindName::Serial, KindName::Ssh),
                         kind_label);

}  // namespace
}  // namespace velnorix::testing
