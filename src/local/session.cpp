#include "local/session.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/input_limit.h"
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

  // Raw output between the reader and the emitter. A chunk with nothing
  // waiting before it is decoded and emitted by the reader itself, at once;
  // only while the emitter is still busy with earlier output (or the page is
  // behind) does a chunk queue here for it, so the terminal's small buffer
  // is drained again at once instead of waiting for each event to go out.
  std::mutex output_mutex;
  std::condition_variable output_ready;
  std::condition_variable output_room;
  std::deque<std::string> output;
  std::size_t output_bytes = 0;
  std::optional<std::string> output_end;  // why reading stopped, once it has
  bool output_stopped = false;            // close(): both sides leave
  // Set while the reader or the emitter decodes and emits a chunk; whoever
  // set it owns `decoder` until it clears it.
  bool emitting = false;
  Utf8StreamDecoder decoder;

  // Input not yet in the terminal. A write with nothing waiting before it
  // goes straight in, as far as the terminal takes it without waiting; the
  // writer thread feeds it the rest, in order.
  std::mutex input_mutex;
  std::condition_variable input_ready;
  std::deque<std::string> input;
  std::size_t input_pending = 0;  // queued plus what the writer is writing
  bool input_stopped = false;
  std::string input_error;

  bool emit_output(const std::string& text) {
    std::lock_guard lock(events_mutex);
    if (silenced || ended) return false;
    (void)app->emit_output(id, text);
    return true;
  }

  // The one "pty-exit" of the session.
  void end(std::string_view message) {
    std::lock_guard lock(events_mutex);
    if (silenced || ended) return;
    ended = true;
    (void)app->emit("pty-exit", pty_exit_event(id, message).text);
  }

  // Decodes and emits one chunk; false once the session may emit no more.
  bool emit_chunk(std::string_view chunk) {
    std::string text = decoder.decode(chunk);
    if (text.empty()) return true;  // only the start of a split character so far
    return emit_output(text);
  }

  void stop_input(std::string reason) {
    std::lock_guard lock(input_mutex);
    if (!input_stopped) {
      input_stopped = true;
      input_error = std::move(reason);
      input.clear();
      input_pending = 0;
    }
    input_ready.notify_all();
  }

  // What a failed write into the terminal means for the session, and the
  // text its caller gets.
  std::string input_failed(const platform::PtyWrite& w) {
    switch (w.kind) {
      case platform::PtyWrite::Kind::Error:
        stop_input(w.error);
        end("PTY write error: " + w.error);
        terminal->close();
        return w.error;
      case platform::PtyWrite::Kind::End:
        // The reader sees the same end and reports it as the normal one.
      case platform::PtyWrite::Kind::Closed:
      case platform::PtyWrite::Kind::Done:
        break;
    }
    stop_input(terminal_gone_text());
    return terminal_gone_text();
  }

  Status accept_input(std::string data) {
    std::optional<platform::PtyWrite> failed;
    {
      std::lock_guard lock(input_mutex);
      if (input_stopped) return error(input_error);
      if (data.empty()) return ok_status();
      if (!input_fits(input_pending, data.size())) return error(input_full_text());
      std::size_t written = 0;
      if (input_pending == 0) {
        const platform::PtyWrite w = terminal->try_write(data);
        if (w.kind == platform::PtyWrite::Kind::Done) written = w.size;
        else failed = w;
      }
      if (!failed && written < data.size()) {
        data.erase(0, written);
        input_pending += data.size();
        input.push_back(std::move(data));
        input_ready.notify_one();
      }
    }
    if (failed) return error(input_failed(*failed));
    return ok_status();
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
    std::unique_lock lock(core->output_mutex);
    if (r.kind == platform::PtyRead::Kind::Data) {
      if (core->output.empty() && !core->emitting && !core->app->output_backlogged()) {
        // Nothing waits before this chunk: out at once, from here.
        core->emitting = true;
        lock.unlock();
        core->emit_chunk(std::string_view(buffer, r.size));
        lock.lock();
        core->emitting = false;
        continue;
      }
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
        core->emitting = true;
      } else {
        end = core->output_end;
      }
    }
    if (end) {
      if (std::string tail = core->decoder.finish(); !tail.empty()) core->emit_output(tail);
      // Input is refused before the end is told, so a write that follows the
      // "pty-exit" always gets the error.
      core->stop_input(terminal_gone_text());
      core->end(*end);
      if (*end != "PTY closed") core->terminal->close();
      return;
    }
    core->app->wait_for_output_room();
    const bool open = core->emit_chunk(chunk);
    {
      std::lock_guard lock(core->output_mutex);
      core->emitting = false;
    }
    if (!open) return;
  }
}

void write_input(std::shared_ptr<PtySession::Core> core) {
  for (;;) {
    std::string chunk;
    {
      std::unique_lock lock(core->input_mutex);
      core->input_ready.wait(lock, [&] { return core->input_stopped || !core->input.empty(); });
      if (core->input_stopped) return;
      // Everything typed meanwhile goes in one write, in order. It counts as
      // pending until written, so no later input overtakes it.
      chunk = std::move(core->input.front());
      core->input.pop_front();
      while (!core->input.empty()) {
        chunk += core->input.front();
        core->input.pop_front();
      }
    }
    const platform::PtyWrite w = core->terminal->write_all(chunk);
    if (w.kind != platform::PtyWrite::Kind::Done) {
      if (w.kind != platform::PtyWrite::Kind::Closed) core->input_failed(w);
      return;
    }
    std::lock_guard lock(core->input_mutex);
    if (!core->input_stopped) core->input_pending -= chunk.size();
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

Status PtySession::write(std::string data) { return core_->accept_input(std::move(data)); }

Status PtySession::resize(platform::PtySize size) { return core_->terminal->resize(size); }

void PtySession::close() {
  core_->silence();
  core_->stop_input(terminal_gone_text());
  core_->terminal->close();
}

}  // namespace velnorix::local
