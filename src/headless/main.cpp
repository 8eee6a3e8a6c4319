// velnorix-headless: the back end without a window, driven by JSON lines.
//
// In:  {"id": N, "cmd": "name", "args": {...}}            one object per line
// Out: {"reply": N, "ok": value} | {"reply": N, "err": "text"}
//      {"event": "name", "payload": value}
// Every line is written and flushed as it happens. At end of input the host
// waits for the pending replies, closes every session it saw started (by
// the close command its start command's row names), and exits 0. Tests and
// benchmarks drive the back end through it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "main/app_handle.h"
#include "main/command_runner.h"
#include "main/dispatcher.h"
#include "main/managed_states.h"
#include "main/runtime.h"
#include "main/startup.h"
#include "main/wire_format.h"
#include "ssh/authenticate.h"

namespace velnorix {
namespace {

class LineOut {
 public:
  void write(std::string line) {
    line.push_back('\n');
    std::lock_guard lock(mutex_);
    const char* p = line.data();
    std::size_t left = line.size();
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

class HeadlessApp final : public AppHandle {
 public:
  explicit HeadlessApp(LineOut& out) : out_(out) {}

  void run_on_main(std::function<void()> fn) override { post(std::chrono::steady_clock::now(), std::move(fn)); }
  void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    post(std::chrono::steady_clock::now() + delay, std::move(fn));
  }
  void exit(int code) override {
    std::fflush(stdout);
    ::_exit(code);
  }
  Runtime& runtime() override { return runtime_; }

  // Main loop: runs posted work in deadline order (FIFO among equals) until
  // `done` says so.
  void run_until(const std::function<bool()>& done) {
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
      if (queue_.empty()) wake_.wait(lock);
      else wake_.wait_until(lock, queue_.top().due);
    }
  }
  void notify() {
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }

 protected:
  Status deliver(std::string_view event, std::string payload_json) override {
    out_.write(event_entry(event, payload_json));
    return ok_status();
  }

 private:
  struct Work {
    std::chrono::steady_clock::time_point due;
    std::uint64_t seq;
    std::function<void()> fn;
    bool operator<(const Work& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };
  void post(std::chrono::steady_clock::time_point due, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    queue_.push(Work{due, seq_++, std::move(fn)});
    wake_.notify_all();
  }

  LineOut& out_;
  Runtime runtime_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::priority_queue<Work> queue_;
  std::uint64_t seq_ = 0;
};

int run(const std::vector<std::string>& arguments) {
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
  register_managed_states(app->states(), read_startup_dir_argument(arguments));

  std::atomic<int> pending{0};
  std::atomic<bool> input_done{false};
  std::set<std::pair<std::string, std::string>> started;  // (close command, id); main thread only

  auto handle_line = [&](const std::string& line) {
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
    Reply reply = answer_once(name, [&out, &pending, app, id_json](bool ok, std::string json) {
      out.write(reply_entry(id_json, ok, json));
      --pending;
      app->notify();
    });
    run_command(*app, *row, Invocation{name, args ? *args : json::Value(json::Object{}), std::move(reply)});
  };

  // Standard input is read on its own thread so the main thread stays free
  // for sync commands, run_on_main work and timers, in one order.
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      app->run_on_main([&handle_line, line] { handle_line(line); });
    }
    app->run_on_main([&] { input_done = true; });
  });
  reader.detach();

  app->run_until([&] { return input_done.load() && pending.load() == 0; });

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
