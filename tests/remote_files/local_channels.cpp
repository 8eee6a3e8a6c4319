/*
 * Answers session lookups with connections whose channels are child processes.
 * LocalConnections::find gives a LocalConnection for the one live id, and that opens
 * ProcessChannels, which start nothing until a subsystem or exec request arrives. From then on,
 * writes feed the child's standard input and reads drain its standard output, slowed or cut up as
 * LocalPeerOptions says. Options, exec log and log mutex are shared by pointer between the owner
 * and its channels. Destroying a channel closes the pipes and leaves the child to a background
 * thread that collects it.
 */
#include "local_channels.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstdlib>
#include <thread>

#include "base/os_error.h"

extern char** environ;

namespace velnorix::testing {
namespace {

using remote_files::SessionChannel;
// Makes awaited operations return their error code beside the result instead of throwing, so it
// can be turned into a Status.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

struct Child {
  pid_t pid = -1;
  int to_child = -1;    // its standard input
  int from_child = -1;  // its standard output
};

// Starts argv[0], which must be a full path because posix_spawn does not search PATH. On success
// the caller owns the process and both descriptors; on failure all pipe ends are closed again.
Result<Child> spawn(const std::vector<std::string>& argv, const std::filesystem::path& folder) {
  int in[2], out[2];
  // Close-on-exec keeps these ends out of other children. One that inherited the write end of this
  // input would keep this child from seeing its end.
  if (::pipe2(in, O_CLOEXEC) != 0) return error(os_error_text(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return error(os_error_text(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry close-on-exec, so 0 and 1 stay open in the child.
  // Standard error is not redirected.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The folder changes in the child only; the test process keeps its own.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number, so `rc` and not errno is reported below.
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The child has its own copies by now, so the parent drops them. An out[1] kept open here would
  // stop reads from ever reaching the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return error(os_error_text(rc));
  }
  return Child{pid, in[1], out[0]};
}

class ProcessChannel : public SessionChannel {
 public:
  ProcessChannel(asio::io_context& io, std::shared_ptr<LocalPeerOptions> options,
                 std::shared_ptr<std::mutex> log_mutex, std::shared_ptr<std::vector<std::string>> exec_lines)
      : strand_(asio::make_strand(io)),
        to_child_(strand_),
        from_child_(strand_),
        options_(std::move(options)),
        log_mutex_(std::move(log_mutex)),
        exec_lines_(std::move(exec_lines)) {}

  // Closing comes first, since the end of its input is what lets the child finish. Waiting happens
  // on a detached thread so that the destructor does not block; `reap` is static and gets only the
  // pid, as the channel is gone by then.
  ~ProcessChannel() override {
    close();
    if (pid_ > 0) {
      // A stopped server would never see its input end.
      ::kill(pid_, SIGCONT);
      std::thread(reap, pid_).detach();
    }
  }

  // A child normally ends once its input ends; one stuck for good (a
  // server blocked opening a FIFO) is killed after a grace period.
  static void reap(pid_t pid) {
    // 100 rounds of 50 ms give the child about 5 seconds.
    for (int i = 0; i < 100; ++i) {
      // Zero means still running. The pid (collected) and -1 (nothing to wait for) both end the
      // wait.
      if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  asio::any_io_executor get_executor() override { return strand_; }

  asio::awaitable<Status> request_subsystem(std::string name) override {
    if (name != "sftp") co_return error("no such subsystem: " + name);
    co_return start({kSftpServer});
  }

  asio::awaitable<Status> request_exec(std::string command_line) override {
    {
      // Logged before the start, so a command that cannot be started is listed too.
      std::lock_guard lock(*log_mutex_);
      exec_lines_->push_back(command_line);
    }
    std::vector<std::string> argv = {"/bin/sh", "-c", command_line};
    if (!options_->extra_path.empty()) {
      const char* path = std::getenv("PATH");
      // env sets PATH for this child alone. With extra_path "/x" and PATH "/usr/bin" the shell
      // gets "/x:/usr/bin". The command line must stay last, because start() reports argv.back().
      argv = {"/usr/bin/env", "PATH=" + options_->extra_path.string() + ":" + (path ? path : "/usr/bin:/bin"),
              "/bin/sh", "-c", command_line};
    }
    co_return start(std::move(argv));
  }

  // Returns 0 at the end of the child's output, which is not an error. A channel that has not
  // started or is already closed gives "channel closed".
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::byte> into) override {
    if (!from_child_.is_open()) co_return error("channel closed");
    if (options_->read_delay.count() > 0) {
      asio::steady_timer timer(strand_, options_->read_delay);
      co_await timer.async_wait(kAsTuple);
    }
    // With a cap of 4096, a buffer of 32768 bytes is filled with at most 4096 per call.
    if (options_->read_cap && into.size() > options_->read_cap) into = into.first(options_->read_cap);
    auto [ec, n] = co_await from_child_.async_read_some(asio::buffer(into.data(), into.size()), kAsTuple);
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return error(ec.message());
    received_ += n;
    if (options_->on_received) options_->on_received(pid_, received_);
    co_return n;
  }

  // Sends everything or fails. With a cap of 1000, 2500 bytes go out as 1000, 1000 and 500, each
  // after its own delay; the open check is repeated because a close may come between pieces.
  asio::awaitable<Status> write_all(std::span<const std::byte> bytes) override {
    while (!bytes.empty()) {
      if (!to_child_.is_open()) co_return error("channel closed");
      if (options_->write_delay.count() > 0) {
        asio::steady_timer timer(strand_, options_->write_delay);
        co_await timer.async_wait(kAsTuple);
      }
      const auto piece = options_->write_cap ? std::min(bytes.size(), options_->write_cap) : bytes.size();
      auto [ec, n] = co_await asio::async_write(to_child_, asio::buffer(bytes.data(), piece), kAsTuple);
      if (ec) co_return error(ec.message());
      // Counts what went into the pipe, which the child may not have read yet.
      written_ += n;
      bytes = bytes.subspan(n);
    }
    co_return ok_status();
  }
  std::uint64_t bytes_written() const override { return written_.load(); }

  // Closing the pipe is the child's end of input. Its output can still be read, but later writes
  // fail.
  asio::awaitable<Status> send_eof() override {
    std::error_code ec;
    to_child_.close(ec);
    co_return ok_status();
  }

  // May run more than once, as the destructor calls it again; the error_code forms keep that from
  // throwing.
  void close() override {
    std::error_code ec;
    to_child_.close(ec);
    from_child_.close(ec);
  }

 private:
  // Meant to run once per channel, since assign() does not accept a descriptor that is already
  // open.
  Status start(std::vector<std::string> argv) {
    auto child = spawn(argv, options_->folder);
    if (!child) return std::move(child).err();
    pid_ = child->pid;
    if (options_->pipe_size) {
      ::fcntl(child->to_child, F_SETPIPE_SZ, static_cast<int>(options_->pipe_size));
      ::fcntl(child->from_child, F_SETPIPE_SZ, static_cast<int>(options_->pipe_size));
    }
    // From here the stream descriptors own the pipe ends and close them.
    to_child_.assign(child->to_child);
    from_child_.assign(child->from_child);
    if (options_->on_spawn) options_->on_spawn(pid_, argv.back());
    return ok_status();
  }

  asio::strand<asio::io_context::executor_type> strand_;
  asio::posix::stream_descriptor to_child_;
  asio::posix::stream_descriptor from_child_;
  std::shared_ptr<LocalPeerOptions> options_;
  std::shared_ptr<std::mutex> log_mutex_;
  std::shared_ptr<std::vector<std::string>> exec_lines_;
  pid_t pid_ = -1;
  std::size_t received_ = 0;
  std::atomic<std::uint64_t> written_{0};
};

}  // namespace

class LocalConnection : public remote_files::SshConnection {
 public:
  // Holds a plain reference, so the LocalConnections must outlive it.
  explicit LocalConnection(LocalConnections& owner) : owner_(owner) {}
  asio::awaitable<Result<std::unique_ptr<SessionChannel>>> open_session_channel() override {
    // Checked at each opening and before the count, so refused channels are not counted.
    if (!owner_.options_->refuse_channels.empty()) co_return error(owner_.options_->refuse_channels);
    ++*owner_.opened_;
    co_return std::unique_ptr<SessionChannel>(
        std::make_unique<ProcessChannel>(owner_.io_, owner_.options_, owner_.log_mutex_, owner_.exec_lines_));
  }

 private:
  LocalConnections& owner_;
};

// The options are taken by value into a shared object; changing the caller's own struct afterwards
// has no effect here.
LocalConnections::LocalConnections(asio::io_context& io, LocalPeerOptions options)
    : io_(io), options_(std::make_shared<LocalPeerOptions>(std::move(options))) {
  // Writes to a child that has gone must fail, not end the test.
  ::signal(SIGPIPE, SIG_IGN);
}

asio::awaitable<std::shared_ptr<remote_files::SshConnection>> LocalConnections::find(std::string session_id) {
  if (session_id != kLiveId) co_return nullptr;
  co_return std::make_shared<LocalConnection>(*this);
}

// Returns a copy made under the lock, as channels may still be adding lines.
std::vector<std::string> LocalConnections::exec_lines() const {
  std::lock_guard lock(*log_mutex_);
  return *exec_lines_;
}

}  // namespace velnorix::testing
