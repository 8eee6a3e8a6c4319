// velnorix-headless: the back end without a window, driven by JSON lines.
//
// In:  {"id": N, "cmd": "name", "args": {...}}            one object per line
// Out: {"reply": N, "ok": value} | {"reply": N, "err": "text"}
//      {"event": "name", "payload": value}
// Every line is written and flushed as it happens. At end of input the host
// waits for the pending replies, closes every session it saw started (by
// the close command its start command's row names), and exits 0. Tests and
// benchmarks drive the back end through it.
//
// `velnorix-headless --commands` prints the command table instead (one JSON
// line: each command's name and keys) and exits. `--early-shell` starts the
// first tab's shell at once, as the program does while its page boots
// (local/early_shell.h); a start-up directory may follow it.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "app/managed_states.h"
#include "app/startup.h"
#include "json/reader.h"
#include "json/writer.h"
#include "core/app_handle.h"
#include "core/command_runner.h"
#include "core/runtime.h"
#include "core/wire_format.h"
#include "local/early_shell.h"
#include "platform/allocator.h"
#include "ssh/authenticate.h"

namespace velnorix {
namespace {

class LineOut {
 public:
  void write(std::string line) {
    line.push_back('\n');
    write_lines(line);
  }
  // Whole lines, each ending in a line feed, in one go.
  void write_lines(const std::string& lines) {
    std::lock_guard lock(mutex_);
    const char* p = lines.data();
    std::size_t left = lines.size();
    while (left > 0) {
      ssize_t n = ::write(STDOUT_FILENO, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // the reader went away; nothing left to tell
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

 private:
  std::mutex mutex_;
};

// The event lines a thread holds back during a burst (see
// AppHandle::EventBurst), written together when it ends.
struct Burst {
  int depth = 0;
  std::string lines;
};
thread_local Burst t_burst;

// Standard input, read by the main loop itself: a command line is handled
// on the thread that read it, with no hand-off in between. A log append is
// a line of a quarter of a mebibyte, so the pipe is widened and read in
// pieces of that order, and every line is handed on where it lies in the
// buffer instead of as a copy.
class LineInput {
 public:
  LineInput(int fd, std::function<void(std::string_view)> on_line, std::function<void()> on_end)
      : fd_(fd), on_line_(std::move(on_line)), on_end_(std::move(on_end)) {
    // Fails harmlessly on anything but a pipe, or above the system's limit.
    (void)::fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(kReadSize));
  }
  // The descriptor to wait on, or -1 once the input has ended.
  int fd() const { return open_ ? fd_ : -1; }
  // Reads what is there and handles every whole line in it.
  void read_some() {
    // The buffer only grows, so no read pays for clearing memory it then fills.
    if (buffer_.size() - end_ < kReadSize) buffer_.resize(end_ + kReadSize);
    const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      open_ = false;
      // A last line without its line feed still counts.
      if (end_ > 0) on_line_(std::string_view(buffer_.data(), end_));
      end_ = scanned_ = 0;
      on_end_();
      return;
    }
    end_ += static_cast<std::size_t>(n);
    std::size_t start = 0;
    while (const void* nl = std::memchr(buffer_.data() + scanned_, '\n', end_ - scanned_)) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data());
      on_line_(std::string_view(buffer_.data() + start, at - start));
      start = scanned_ = at + 1;
    }
    if (start > 0) std::memmove(buffer_.data(), buffer_.data() + start, end_ - start);
    end_ -= start;
    // Only the bytes after the last look can hold the next line feed.
    scanned_ = end_;
  }

 private:
  static constexpr std::size_t kReadSize = 1 << 20;
  int fd_;
  std::function<void(std::string_view)> on_line_;
  std::function<void()> on_end_;
  std::vector<char> buffer_;
  std::size_t end_ = 0;      // bytes held
  std::size_t scanned_ = 0;  // no line feed before this
  bool open_ = true;
};

// {"event":"pty-output","payload":{"id":…,"data":…}} and its line feed.
void append_output_line(std::string& out, std::string_view id, std::string_view text) {
  out += "{\"event\":\"pty-output\",\"payload\":{\"id\":";
  json::append_quoted(out, id);
  out += ",\"data\":";
  json::append_quoted(out, text);
  out += "}}\n";
}

class HeadlessApp final : public AppHandle {
 public:
  explicit HeadlessApp(LineOut& out) : out_(out), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void run_on_main(std::function<void()> fn) override { post(std::chrono::steady_clock::now(), std::move(fn)); }
  void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    post(std::chrono::steady_clock::now() + delay, std::move(fn));
  }
  void exit(int code) override {
    std::fflush(stdout);
    ::_exit(code);
  }
  Runtime& runtime() override { return runtime_; }

  // Main loop: runs posted work in deadline order (FIFO among equals) and
  // the lines of `input` as they arrive, until `done` says so.
  void run_until(const std::function<bool()>& done, LineInput* input = nullptr) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (done()) return;
      const auto now = std::chrono::steady_clock::now();
      if (!queue_.empty() && queue_.top().due <= now) {
        auto fn = queue_.top().fn;
        queue_.pop();
        lock.unlock();
        fn();
        lock.lock();
        continue;
      }
      int timeout = -1;
      if (!queue_.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(queue_.top().due - now);
        timeout = static_cast<int>(left.count());
      }
      lock.unlock();
      pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {input ? input->fd() : -1, POLLIN, 0}};
      ::poll(fds, 2, timeout);
      if (fds[0].revents) {
        std::uint64_t count;
        ssize_t ignored = ::read(wake_fd_, &count, sizeof count);
        (void)ignored;
      }
      if (fds[1].revents) input->read_some();
      lock.lock();
    }
  }
  // Wakes the main loop. The loop looks again after every piece of work it
  // runs itself, so a call from its own thread needs no wake-up.
  void notify() {
    if (std::this_thread::get_id() == main_thread_) return;
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
    (void)ignored;
  }

 protected:
  Status deliver(std::string_view event, std::string payload_json) override {
    if (t_burst.depth > 0) {
      t_burst.lines += event_entry(event, payload_json);
      t_burst.lines += '\n';
    } else {
      out_.write(event_entry(event, payload_json));
    }
    return ok_status();
  }
  // Output is the bulk of what a host writes: its line is built in place,
  // the text escaped once straight into it (the same bytes as the event's
  // general form).
  Status deliver_output(std::string_view id, std::string_view text) override {
    if (t_burst.depth > 0) {
      append_output_line(t_burst.lines, id, text);
    } else {
      std::string line;
      append_output_line(line, id, text);
      out_.write_lines(line);
    }
    return ok_status();
  }
  void begin_burst() override { ++t_burst.depth; }
  void end_burst() override {
    if (--t_burst.depth > 0 || t_burst.lines.empty()) return;
    out_.write_lines(t_burst.lines);
    t_burst.lines.clear();
  }

 private:
  struct Work {
    std::chrono::steady_clock::time_point due;
    std::uint64_t seq;
    std::function<void()> fn;
    bool operator<(const Work& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };
  void post(std::chrono::steady_clock::time_point due, std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      queue_.push(Work{due, seq_++, std::move(fn)});
    }
    notify();
  }

  LineOut& out_;
  Runtime runtime_;
  const int wake_fd_;  // readable while posted work may be waiting
  const std::thread::id main_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::priority_queue<Work> queue_;
  std::uint64_t seq_ = 0;
};

// `--commands`: the command table as one JSON line, each command's name and
// its JSON keys in reading order, so the page's own table can be checked
// against it.
int print_command_table() {
  std::string text;
  json::Writer out(text);
  out.begin_array();
  for (const auto& row : command_table()) {
    out.begin_object();
    out.key("name");
    out.string(row.name);
    out.key("keys");
    out.begin_array();
    for (auto key : row.keys) out.string(key);
    out.end_array();
    out.end_object();
  }
  out.end_array();
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int run(const std::vector<std::string>& arguments) {
  if (arguments.size() == 2 && arguments[1] == "--commands") return print_command_table();
  platform::keep_freed_memory_for_reuse();
  // Never destroyed: session threads may still use them while the process ends.
  LineOut& out = *new LineOut;
  auto* app = new HeadlessApp(out);
  // Standard output carries this host's own lines; the SSH side's
  // diagnostic lines go to standard error instead.
  ssh::set_diagnostic_sink([](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  });
  // The same command line as the program: an optional start-up directory.
  std::vector<std::string> program_arguments = arguments;
  const bool early_shell = program_arguments.size() >= 2 && program_arguments[1] == "--early-shell";
  if (early_shell) program_arguments.erase(program_arguments.begin() + 1);
  register_managed_states(app->states(), read_startup_dir_argument(program_arguments));
  if (early_shell) local::start_early_shell(*app);

  std::atomic<int> pending{0};
  std::atomic<bool> input_done{false};
  std::set<std::pair<std::string, std::string>> started;  // (close command, id); main thread only

  auto handle_line = [&](std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    auto parsed = json::parse(line);
    json::Value request = parsed ? std::move(parsed).value() : json::Value();
    const json::Value* cmd = request.find("cmd");
    const json::Value* id = request.find("id");
    std::string id_json = id ? json::to_compact(*id) : "null";
    if (!parsed || !cmd || !cmd->is_string()) {
      const std::string text = parsed ? "request needs a string \"cmd\"" : parsed.err().text();
      out.write(reply_entry(id_json, false, json::json_string(text).text));
      return;
    }
    const json::Value* args = request.find("args");
    std::string name = cmd->as_string();
    const CommandRow* row = find_command(name);
    if (!row) {
      out.write(reply_entry(id_json, false, json::json_string(not_found_text(name)).text));
      return;
    }
    if (!row->close_command.empty()) {
      if (const json::Value* sid = args ? args->find("id") : nullptr; sid && sid->is_string())
        started.emplace(std::string(row->close_command), sid->as_string());
    }
    ++pending;
    Reply reply = answer_once(name, [&out, &pending, &input_done, app, id_json](bool ok, std::string json) {
      out.write(reply_entry(id_json, ok, json));
      // The main loop waits for the last answer only after the end of
      // input; a wake-up for every answer before that would take a
      // processor from the session that is answering a keystroke.
      if (--pending == 0 && input_done.load()) app->notify();
    });
    // The arguments are moved, not copied: a log append carries a whole
    // chunk of output in them. The request is this call's own.
    json::Value call_args = json::Value(json::Object{});
    if (args) call_args = std::move(request.as_object().find("args")->second);
    run_command(*app, *row, Invocation{name, std::move(call_args), std::move(reply)});
  };

  LineInput input(STDIN_FILENO, handle_line, [&] { input_done = true; });
  app->run_until([&] { return input_done.load() && pending.load() == 0; }, &input);

  // End every session that was started, through the same commands the page uses.
  for (const auto& [close, id] : started) {
    ++pending;
    json::Object args;
    args.emplace("id", json::Value(id));
    Invocation invocation{close, json::Value(std::move(args)), [&pending, app](bool, std::string) {
                            --pending;
                            app->notify();
                          }};
    if (!dispatch_command(*app, std::move(invocation))) --pending;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  app->run_on_main_after(std::chrono::seconds(5), [] {});
  app->run_until([&] { return pending.load() == 0 || std::chrono::steady_clock::now() >= deadline; });
  std::fflush(stdout);
  ::_exit(0);
}

}  // namespace
}  // namespace velnorix

int main(int argc, char** argv) { return velnorix::run(std::vector<std::string>(argv, argv + argc)); }
