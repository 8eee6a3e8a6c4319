#pragma once
// Drives velnorix-headless over its pipes for integration tests: start it
// with a chosen environment, send commands, wait for replies and events.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/value.h"

namespace velnorix::testing {

using namespace std::chrono_literals;

// Path of the built host; set by CMake for every test that links this.
std::string headless_path();

// The user the tests run a program as when what it meets must be the
// permissions of an ordinary user: root passes by file modes and by a
// terminal's exclusive mode.
inline constexpr unsigned kUnprivilegedUid = 65534;
// Runs the command after it as that user, with no supplementary groups.
std::vector<std::string> unprivileged_runner();

struct HostReply {
  bool ok = false;
  json::Value value;   // the result, or the error text as a string
  std::string raw;     // the whole line as the host wrote it
  // The error text, or "" for a success.
  std::string error() const { return ok || !value.is_string() ? std::string() : value.as_string(); }
};

struct HostEvent {
  std::string name;
  json::Value payload;
  std::string raw;
};

class HeadlessClient {
 public:
  // Extra environment entries ("NAME=value") are added to (or replace those
  // of) the test's own environment. `runner`, when given, is the command the
  // host is run through (such as unprivileged_runner()).
  explicit HeadlessClient(std::vector<std::string> env = {}, std::vector<std::string> args = {},
                          std::vector<std::string> runner = {});
  ~HeadlessClient();
  HeadlessClient(const HeadlessClient&) = delete;
  HeadlessClient& operator=(const HeadlessClient&) = delete;

  // Sends {"id":N,"cmd":cmd,"args":args_json}; returns N.
  int send(const std::string& cmd, const std::string& args_json = "{}");
  // Sends a raw line as is.
  void send_line(const std::string& line);
  // Waits for the reply to `id`; fails the test (and returns an error reply)
  // when it does not come in time.
  HostReply reply(int id, std::chrono::milliseconds timeout = 10s);
  // Whether the reply to `id` has come, without waiting.
  bool answered(int id);
  // send + reply.
  HostReply call(const std::string& cmd, const std::string& args_json = "{}",
                 std::chrono::milliseconds timeout = 10s);

  // The first event (from the start of the run, including ones already seen
  // by earlier waits) that matches, or nullopt on time-out.
  std::optional<HostEvent> wait_event(const std::function<bool(const HostEvent&)>& match,
                                      std::chrono::milliseconds timeout = 10s);
  // Waits until the concatenated `data` of the "pty-output" events of session
  // `id` contains `needle`; returns all of that session's output so far.
  std::optional<std::string> wait_output(const std::string& id, const std::string& needle,
                                         std::chrono::milliseconds timeout = 10s);
  // All output text of session `id` received so far.
  std::string output_of(const std::string& id);
  // Every event received so far, in order.
  std::vector<HostEvent> events();
  std::vector<HostEvent> events_named(const std::string& name);
  // Every event whose payload's `id` is `session_id`, in order.
  std::vector<HostEvent> events_of(const std::string& session_id);

  // Closes the host's input and waits for it to exit; returns its exit status
  // (or -1 on time-out, after killing it).
  int finish(std::chrono::milliseconds timeout = 15s);
  int pid() const { return pid_; }

  // Stops taking the host's lines (after the read under way, if any) until
  // resume_reading(): the host's output pipe fills and its writes wait, as a
  // page that has fallen behind makes them wait.
  void pause_reading();
  void resume_reading();

 private:
  void read_loop();

  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int next_id_ = 1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, HostReply> replies_;
  std::vector<HostEvent> events_;
  std::map<std::string, std::string> output_;
  bool eof_ = false;
  bool paused_ = false;
};

// A text member of an event's payload, or "" when it is absent or no text.
std::string field(const HostEvent& event, const char* key);

// Quotes `text` as a JSON string.
std::string quote(const std::string& text);

}  // namespace velnorix::testing
