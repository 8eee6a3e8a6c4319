#include "local/session.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "base/input_limit.h"
#include "core/session_output.h"

namespace velnorix::local {
namespace {

constexpr std::size_t kReadChunk = 4096;

// What a write into a terminal whose every slave holder has gone gives.
std::string terminal_gone_text() { return std::string(std::strerror(EIO)) + " (os error " + std::to_string(EIO) + ")"; }

}  // namespace

struct PtySession::Core {
  Core(AppHandle& app, std::string id, std::shared_ptr<SessionInput> input)
      : app(&app), output(app, std::move(id)), input(std::move(input)) {}

  AppHandle* app;
  std::shared_ptr<platform::PseudoTerminal> terminal;
  // The gate, the decoder and the one end of the session's events.
  SessionOutput output;

  // Input not yet in the terminal. A write with nothing waiting before it
  // goes straight in, as far as the terminal takes it without waiting; the
  // writer thread feeds it the rest, in order.
  std::shared_ptr<SessionInput> input;

  void stop_input(std::string reason) { input->close(std::move(reason)); }

  // What a failed write into the terminal means for the session, and the
  // text its caller gets.
  std::string input_failed(const platform::PtyWrite& w) {
    switch (w.kind) {
      case platform::PtyWrite::Kind::Error:
        stop_input(w.error);
        output.end("PTY write error: " + w.error);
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
    auto write_now = [&](std::string_view bytes) -> std::optional<std::size_t> {
      const platform::PtyWrite w = terminal->try_write(bytes);
      if (w.kind == platform::PtyWrite::Kind::Done) return w.size;
      failed = w;
      return std::nullopt;
    };
    switch (input->push(std::move(data), write_now)) {
      case SessionInput::Push::Queued: return ok_status();
      case SessionInput::Push::Full: return error(input_full_text());
      case SessionInput::Push::Closed: return error(input->reason());
      case SessionInput::Push::Failed: break;
    }
    return error(input_failed(*failed));
  }
};

namespace {

void read_output(std::shared_ptr<PtySession::Core> core) {
  char buffer[kReadChunk];
  for (;;) {
    // Output the page cannot take yet stays in the terminal, which then
    // holds the shell back; the wait ends when the window takes output.
    core->output.wait_for_room();
    const platform::PtyRead r = core->terminal->read(buffer, sizeof buffer);
    if (r.kind == platform::PtyRead::Kind::Closed) break;
    if (r.kind == platform::PtyRead::Kind::Data) {
      // False once the session is closed: nothing of it may get out.
      if (!core->output.bytes(std::string_view(buffer, r.size))) break;
      continue;
    }
    const std::string end = r.kind == platform::PtyRead::Kind::End ? "PTY closed" : "PTY read error";
    core->output.flush();
    // Input is refused before the end is told, so a write that follows the
    // "pty-exit" always gets the error.
    core->stop_input(terminal_gone_text());
    core->output.end(end);
    if (end != "PTY closed") core->terminal->close();
    break;
  }
  core->terminal->reap();
}

void write_input(std::shared_ptr<PtySession::Core> core) {
  // Everything typed meanwhile comes in one piece, in order. It counts as
  // pending until written, so no later input overtakes it.
  while (std::optional<std::string> chunk = core->input->take()) {
    const platform::PtyWrite w = core->terminal->write_all(*chunk);
    if (w.kind != platform::PtyWrite::Kind::Done) {
      if (w.kind != platform::PtyWrite::Kind::Closed) core->input_failed(w);
      return;
    }
    core->input->written(chunk->size());
  }
}

}  // namespace

Result<std::shared_ptr<PtySession>> PtySession::start(AppHandle& app, std::string id,
                                                      const platform::PtyCommand& command, platform::PtySize size,
                                                      std::shared_ptr<SessionInput> input) {
  auto terminal = platform::PseudoTerminal::spawn(command, size);
  if (!terminal) return terminal.err();
  auto core = std::make_shared<Core>(app, std::move(id), std::move(input));
  core->terminal = std::move(terminal).value();
  using Worker = void (*)(std::shared_ptr<Core>);
  const std::pair<Worker, const char*> workers[] = {{read_output, "reader"}, {write_input, "writer"}};
  for (const auto& [worker, name] : workers) {
    try {
      std::thread(worker, core).detach();
    } catch (const std::system_error& e) {
      // The threads already running leave once the session is silenced.
      core->output.retire();
      core->terminal->close();
      return error(std::string("Failed to start the PTY ") + name + " thread: " + e.what());
    }
  }
  return std::shared_ptr<PtySession>(new PtySession(std::move(core)));
}

PtySession::~PtySession() { close(); }

Status PtySession::write(std::string data) { return core_->accept_input(std::move(data)); }

asio::awaitable<Status> PtySession::resize(std::uint32_t cols, std::uint32_t rows) {
  co_return core_->terminal->resize(
      platform::PtySize{static_cast<std::uint16_t>(rows), static_cast<std::uint16_t>(cols)});
}

void PtySession::close() {
  core_->output.retire();
  core_->stop_input(terminal_gone_text());
  core_->terminal->close();
}

}  // namespace velnorix::local
