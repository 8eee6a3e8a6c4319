/*
 * Drives the host process over pipes. Each request goes out as one JSON line, and a reader thread
 * sorts the lines coming back into replies by id, events in order of arrival and terminal output
 * by session. What the reader stores is guarded by mutex_, and changed_ wakes the waiting calls
 * after each stored line and at the end of output. finish() closes the host's input, waits for it
 * to exit, and kills it if that takes too long.
 */
#include "headless_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "json/json_text.h"
#include "json/reader.h"
#include "piped_child.h"
#include "process_watch.h"

extern char** environ;

namespace velnorix::testing {

// VELNORIX_TEST_HEADLESS runs the tests against another build of the host,
// for instance to see a test fail on the code from before its fix.
std::string headless_path() {
  // A variable that is set but empty counts as unset.
  const char* other = std::getenv("VELNORIX_TEST_HEADLESS");
  return other && *other ? other : VELNORIX_HEADLESS_PATH;
}

std::string quote(const std::string& text) { return json::json_string(text).text; }

std::vector<std::string> unprivileged_runner() {
  const std::string id = std::to_string(kUnprivilegedUid);
  // The closing "--" ends setpriv's own options, so the host path and arguments appended later are
  // taken as the command to run.
  return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
}

HeadlessClient::HeadlessClient(std::vector<std::string> env, std::vector<std::string> args,
                               std::vector<std::string> runner) {
  // Keyed by variable name, so an entry in env replaces the inherited one: MODE=a inherited and
  // MODE=b given leaves only MODE=b.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    merged[entry.substr(0, entry.find('='))] = entry;
  }
  for (auto& entry : env) merged[entry.substr(0, entry.find('='))] = entry;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : merged) env_strings.push_back(v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv = std::move(runner);
  argv.push_back(headless_path());
  for (auto& a : args) argv.push_back(a);
  const PipedChild child = spawn_piped(std::move(argv), envp.data(), /*with_stdin=*/true);
  if (!child.pipes_made) return;
  pid_ = child.pid;
  in_fd_ = child.stdin_fd;
  out_fd_ = child.stdout_fd;
  // Started last, because the thread reads from out_fd_.
  reader_ = std::thread([this] { read_loop(); });
}

HeadlessClient::~HeadlessClient() {
  // The order matters: the host's exit lets the reader run out of input, the join waits for that,
  // and only then is the descriptor it reads from closed.
  if (pid_ > 0) finish(5s);
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
}

void HeadlessClient::pause_reading() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void HeadlessClient::resume_reading() {
  std::lock_guard lock(mutex_);
  paused_ = false;
  changed_.notify_all();
}

void HeadlessClient::read_loop() {
  read_lines(out_fd_, 65536, [this](std::string line) {
    // Parsing happens before the lock is taken. A bad line fails the test, but the reader carries
    // on with the next one.
    auto parsed = json::parse(line);
    if (!parsed) {
      ADD_FAILURE() << "host wrote a line that is no JSON: " << line;
      return;
    }
    json::Value v = std::move(parsed).value();
    std::lock_guard lock(mutex_);
    if (const json::Value* r = v.find("reply")) {
      HostReply reply;
      reply.raw = line;
      if (const json::Value* ok = v.find("ok")) {
        reply.ok = true;
        reply.value = *ok;
      } else if (const json::Value* err = v.find("err")) {
        reply.value = *err;
      }
      int id = r->is_uint() ? static_cast<int>(r->as_uint()) : -1;
      replies_[id] = std::move(reply);
    } else if (const json::Value* e = v.find("event")) {
      HostEvent event;
      event.name = e->is_string() ? e->as_string() : "";
      if (const json::Value* p = v.find("payload")) event.payload = *p;
      event.raw = line;
      // Output is joined per session so that wait_output() finds text split over events: "hel"
      // followed by "lo" matches "hello".
      if (event.name == "pty-output") {
        const json::Value* id = event.payload.find("id");
        const json::Value* data = event.payload.find("data");
        if (id && id->is_string() && data && data->is_string()) output_[id->as_string()] += data->as_string();
      }
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }, [this] {
    // Holds the reader while paused_ is set; the wait releases the mutex, so resume_reading() can
    // clear the flag.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !paused_; });
  });
  std::lock_guard lock(mutex_);
  // Lets waiters give up at once instead of sitting out their timeouts.
  eof_ = true;
  changed_.notify_all();
}

void HeadlessClient::send_line(const std::string& line) {
  std::string text = line + "\n";
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // A pipe may take only part of the line: if 4 of 10 bytes go out, the loop sends the other 6.
    ssize_t n = ::write(in_fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "host input closed";
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

int HeadlessClient::send(const std::string& cmd, const std::string& args_json) {
  int id = next_id_++;
  // Only cmd is escaped; args_json goes in as it stands and must already be valid JSON.
  send_line("{\"id\":" + std::to_string(id) + ",\"cmd\":" + quote(cmd) + ",\"args\":" + args_json + "}");
  return id;
}

HostReply HeadlessClient::reply(int id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The wait also ends at end of output, hence the second lookup; a reply stored before the host
  // went away still counts.
  if (!changed_.wait_for(lock, timeout, [&] { return replies_.count(id) || eof_; }) || !replies_.count(id)) {
    ADD_FAILURE() << "no reply to request " << id;
    return HostReply{false, json::Value("no reply"), ""};
  }
  return replies_[id];
}

bool HeadlessClient::answered(int id) {
  std::lock_guard lock(mutex_);
  return replies_.count(id) != 0;
}

HostReply HeadlessClient::call(const std::string& cmd, const std::string& args_json,
                               std::chrono::milliseconds timeout) {
  return reply(send(cmd, args_json), timeout);
}

std::optional<HostEvent> HeadlessClient::wait_event(const std::function<bool(const HostEvent&)>& match,
                                                    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Starting at 0 means events from before the call match too. An index stays valid when events_
  // grows during a wait, and no event is tested twice. match runs under mutex_, so it must not
  // call back into this client.
  std::size_t seen = 0;
  // One deadline covers the whole call, so unrelated events do not prolong it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (; seen < events_.size(); ++seen)
      if (match(events_[seen])) return events_[seen];
    if (eof_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // An event may have been stored just as the time ran out, so the new ones get a last look.
      for (; seen < events_.size(); ++seen)
        if (match(events_[seen])) return events_[seen];
      return std::nullopt;
    }
  }
}

std::optional<std::string> HeadlessClient::wait_output(const std::string& id, const std::string& needle,
                                                       std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Searches everything the session has written so far, so text from before the call can match.
  bool found = changed_.wait_for(lock, timeout, [&] { return output_[id].find(needle) != std::string::npos || eof_; });
  if (!found || output_[id].find(needle) == std::string::npos) return std::nullopt;
  return output_[id];
}

std::string HeadlessClient::output_of(const std::string& id) {
  std::lock_guard lock(mutex_);
  return output_[id];
}

std::vector<HostEvent> HeadlessClient::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<HostEvent> HeadlessClient::events_named(const std::string& name) {
  std::lock_guard lock(mutex_);
  std::vector<HostEvent> out;
  for (auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

std::vector<HostEvent> HeadlessClient::events_of(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  std::vector<HostEvent> out;
  for (auto& e : events_)
    if (field(e, "id") == session_id) out.push_back(e);
  return out;
}

// A missing key and a value that is not a string both give an empty string.
std::string field(const HostEvent& event, const char* key) {
  const json::Value* v = event.payload.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// Returns the exit code, or -1 if the host was killed, died by a signal or was already finished.
int HeadlessClient::finish(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  int status = 0;
  // Its end is awaited through a pidfd; `timeout` only bounds a host that
  // never ends.
  if (!all_end({pid_}, timeout)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }
  ::waitpid(pid_, &status, 0);
  // Once reaped, the PID may be reused, so clearing it keeps a later finish() or the destructor
  // from signalling another process.
  pid_ = -1;
  // After the join, everything the reader took in is stored and events() no longer changes.
  if (reader_.joinable()) reader_.join();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velnorix::testing
