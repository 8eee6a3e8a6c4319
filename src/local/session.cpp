#include "local/session.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/utf8_decoder.h"
#include "main/events.h"

namespace velnorix::local {
namespace {

constexpr std::size_t kReadChunk = 4096;
// Read but not yet emitted output of one session, at most.
constexpr std::size_t kOutputQueueLimit = 64 * 1024;

// What a write into a terminal whose every slave holder has gone gives.
std::string terminal_gone_text() { return std::string(std::strerror(EIO)) + " (os error " + std::to_string(EIO) + ")"; }

}  // namespace

struct PtySession::Core {
  AppHandle* app;
  std::string id;
  std::shared_ptr<platform::PseudoTerminal> terminal;

  // Held while an event is emitted: close() takes it too, so after close()
  // no event can slip out.
  std::mutex events_mutex;
  bool silenced = false;
  bool ended = false;

  // Raw output between the reader, which only reads, and the emitter, which
  // decodes and emits: the terminal's small buffer is drained again at once
  // instead of waiting for each event to go out.
  std::mutex output_mutex;
  std::condition_variable output_ready;
  std::condition_variable output_room;
  std::deque<std::string> output;
  std::size_t output_bytes = 0;
  std::optional<std::string> output_end;  // why reading stopped, once it has
  bool output_stopped = false;            // close(): both sides leave

  std::mutex input_mutex;
  std::condition_variable input_ready;
  std::deque<std::string> input;
  bool input_stopped = false;
  std::string input_error;

  bool emit_output(const std::string& text) {
    std::lock_guard lock(events_mutex);
    if (silenced || ended) return false;
    (void)app->emit("pty-output", pty_output_event(id, text).text);
    return true;
  }

  // The one "pty-exit" of the session.
  void end(std::string_view message) {
    std::lock_guard lock(events_mutex);
    if (silenced || ended) return;
    ended = true;
    (void)app->emit("pty-exit", pty_exit_event(id, message).text);
  }

  void stop_input(std::string reason) {
    std::lock_guard lock(input_mutex);
    if (!input_stopped) {
      input_stopped = true;
      input_error = std::move(reason);
      input.clear();
    }
    input_ready.notify_all();
  }

  void silence() {
    {
      std::lock_guard lock(events_mutex);
      silenced = true;
    }
    std::lock_guard lock(output_mutex);
    output_stopped = true;
    output.clear();
    output_ready.notify_all();
    output_room.notify_all();
  }
};

namespace {

void read_output(std::shared_ptr<PtySession::Core> core) {
  char buffer[kReadChunk];
  for (;;) {
    {
      // Output the page cannot take yet stays in the terminal, which then
      // holds the shell back.
      std::unique_lock lock(core->output_mutex);
      core->output_room.wait(lock, [&] { return core->output_stopped || core->output_bytes < kOutputQueueLimit; });
      if (core->output_stopped) break;
    }
    const platform::PtyRead r = core->terminal->read(buffer, sizeof buffer);
    if (r.kind == platform::PtyRead::Kind::Closed) break;
    std::lock_guard lock(core->output_mutex);
    if (r.kind == platform::PtyRead::Kind::Data) {
      core->output.emplace_back(buffer, r.size);
      core->output_bytes += r.size;
      core->output_ready.notify_one();
      continue;
    }
    core->output_end = r.kind == platform::PtyRead::Kind::End ? "PTY closed" : "PTY read error";
    core->output_ready.notify_one();
    break;
  }
  core->terminal->reap();
}

void emit_events(std::shared_ptr<PtySession::Core> core) {
  Utf8StreamDecoder decoder;
  for (;;) {
    std::string chunk;
    std::optional<std::string> end;
    {
      std::unique_lock lock(core->output_mutex);
      core->output_ready.wait(
          lock, [&] { return core->output_stopped || !core->output.empty() || core->output_end.has_value(); });
      if (core->output_stopped) return;
      if (!core->output.empty()) {
        chunk = std::move(core->output.front());
        core->output.pop_front();
        core->output_bytes -= chunk.size();
        core->output_room.notify_one();
      } else {
        end = core->output_end;
      }
    }
    if (end) {
      if (std::string tail = decoder.finish(); !tail.empty()) core->emit_output(tail);
      // Input is refused before the end is told, so a write that follows the
      // "pty-exit" always gets the error.
      core->stop_input(terminal_gone_text());
      core->end(*end);
      if (*end != "PTY closed") core->terminal->close();
      return;
    }
    std::string text = decoder.decode(chunk);
    if (text.empty()) continue;  // only the start of a split character so far
    core->app->wait_for_output_room();
    if (!core->emit_output(text)) return;
  }
}

void write_input(std::shared_ptr<PtySession::Core> core) {
  for (;;) {
    std::string chunk;
    {
      std::unique_lock lock(core->input_mutex);
      core->input_ready.wait(lock, [&] { return core->input_stopped || !core->input.empty(); });
      if (core->input_stopped) return;
      // Everything typed meanwhile goes in one write, in order.
      chunk = std::move(core->input.front());
      core->input.pop_front();
      while (!core->input.empty()) {
        chunk += core->input.front();
        core->input.pop_front();
      }
    }
    const platform::PtyWrite w = core->terminal->write_all(chunk);
    switch (w.kind) {
      case platform::PtyWrite::Kind::Done:
        continue;
      case platform::PtyWrite::Kind::Closed:
        return;
      case platform::PtyWrite::Kind::End:
        // The reader sees the same end and reports it as the normal one.
        core->stop_input(terminal_gone_text());
        return;
      case platform::PtyWrite::Kind::Error:
        core->stop_input(w.error);
        core->end("PTY write error: " + w.error);
        core->terminal->close();
        return;
    }
  }
}

}  // namespace

Result<std::shared_ptr<PtySession>> PtySession::start(AppHandle& app, std::string id,
                                                      const platform::PtyCommand& command, platform::PtySize size) {
  auto terminal = platform::PseudoTerminal::spawn(command, size);
  if (!terminal) return terminal.err();
  auto core = std::make_shared<Core>();
  core->app = &app;
  core->id = std::move(id);
  core->terminal = std::move(terminal).value();
  using Worker = void (*)(std::shared_ptr<Core>);
  const std::pair<Worker, const char*> workers[] = {
      {read_output, "reader"}, {emit_events, "output"}, {write_input, "writer"}};
  for (const auto& [worker, name] : workers) {
    try {
      std::thread(worker, core).detach();
    } catch (const std::system_error& e) {
      // The threads already running leave once the session is silenced.
      core->silence();
      core->terminal->close();
      return error(std::string("Failed to start the PTY ") + name + " thread: " + e.what());
    }
  }
  return std::shared_ptr<PtySession>(new PtySession(std::move(core)));
}

PtySession::~PtySession() { close(); }

Status PtySession::write(std::string data) {
  std::lock_guard lock(core_->input_mutex);
  if (core_->input_stopped) return error(core_->input_error);
  if (data.empty()) return ok_status();
  core_->input.push_back(std::move(data));
  core_->input_ready.notify_one();
  return ok_status();
}

Status PtySession::resize(platform::PtySize size) { return core_->terminal->resize(size); }

void PtySession::close() {
  core_->silence();
  core_->stop_input(terminal_gone_text());
  core_->terminal->close();
}

}  // namespace velnorix::local
