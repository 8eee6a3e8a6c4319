#include "ssh/establish.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "ssh/authenticate.h"
#include "ssh/io_loop.h"
#include "ssh/remote_session.h"

namespace velnorix::ssh {
namespace {

using namespace asio::experimental::awaitable_operators;


// Ends `connection` when `stop` fires before `over` does.
asio::awaitable<void> end_on_stop(std::shared_ptr<SshConnection> connection, std::shared_ptr<ShutdownSignal> stop,
                                  std::shared_ptr<ShutdownSignal> over) {
  co_await (stop->wait() || over->wait());
  if (stop->fired() && !over->fired()) connection->abandon(kSessionClosedText);
}

// A close (or a newer start) of the session ends a running attempt, manual
// or supervised, whatever it waits on. Every wait on the server (the TCP
// connect, the handshake, authentication, remote commands, the channel and
// its requests) is a wait on the attempt's connection, which is ended; the
// waits on the user (keyboard-interactive answers, the session choice) end
// as the close removes their queues. Once the attempt is over, its
// connection belongs to the session and a close ends it the session's way.
class StopDuringAttempt {
 public:
  explicit StopDuringAttempt(std::shared_ptr<ShutdownSignal> stop) : stop_(std::move(stop)) {}
  ~StopDuringAttempt() { over_->fire(); }
  StopDuringAttempt(const StopDuringAttempt&) = delete;
  StopDuringAttempt& operator=(const StopDuringAttempt&) = delete;

  void watch(const std::shared_ptr<SshConnection>& connection) {
    asio::co_spawn(connection->strand(), end_on_stop(connection, stop_, over_), asio::detached);
  }

 private:
  std::shared_ptr<ShutdownSignal> stop_;
  std::shared_ptr<ShutdownSignal> over_ = std::make_shared<ShutdownSignal>();
};

// Asks for the PTY: true with one, false when the server refused it (an
// account without a terminal: sshd's PermitTTY no, a key's no-pty), which
// the session goes on without, as OpenSSH's client does.
asio::awaitable<Result<bool>> request_terminal(SshChannel& channel, std::uint32_t cols, std::uint32_t rows) {
  auto pty = co_await channel.request_pty(kTerminalType, cols, rows);
  if (pty) co_return true;
  if (channel.last_request_refused()) co_return false;
  co_return error("PTY request failed: " + pty.err().text);
}

}  // namespace

asio::awaitable<Result<MfaReceiver>> establish_ssh_session(SessionEvents events, AttemptRequest request,
                                                           MfaReceiver mfa_answers) {
  diagnostic("Connecting to " + request.address + "...\n");
  // Held by value, not by reference: GCC 12 loses a reference local
  // across a suspension.
  const SshSessionPtr session = events.session_ptr();
  if (session->stopped()) co_return error(session->stopped_text());
  StopDuringAttempt stop(session->stop_signal());
  ConnectOptions options;
  options.on_connection = [&stop](const std::shared_ptr<SshConnection>& connection) { stop.watch(connection); };
  // The attempt's own events (keyboard-interactive questions, host-key
  // notices) pass only while this session has not been replaced.
  options.output = std::shared_ptr<SessionOutput>(session, &session->output());
  auto connected = co_await connect_and_authenticate(
      events.app(), events.id(), request.address, request.user, request.credentials->password.copy(),
      request.credentials->private_key.copy(), mfa_answers, std::move(options));
  if (!connected) co_return std::move(connected).err();
  SshClientHandle handle = std::move(connected).value();
  diagnostic("Requesting PTY and shell...\n");

  std::string name = request.stored_name.value_or("vn-" + events.id());
  if (request.tool && request.ask) {
    auto selected = co_await select_remote_session(events, handle, *request.tool, name);
    if (!selected) co_return std::move(selected).err();
    name = std::move(selected).value();
  }

  // The multiplexer check is a command of its own channel, run and closed
  // before the interactive channel opens: a server that allows one session
  // channel at a time (sshd's MaxSessions 1) would refuse it beside the
  // shell's.
  RemoteProgram program;
  if (request.tool) program = co_await remote_program(handle, *request.tool, name);

  auto opened = co_await handle->open_channel();
  if (!opened) co_return error(kChannelErrorPrefix + opened.err().text);
  std::shared_ptr<SshChannel> channel = std::move(opened).value();
  auto terminal = co_await request_terminal(*channel, request.cols, request.rows);
  if (!terminal) co_return std::move(terminal).err();
  const bool without_terminal = !terminal.value();
  // A multiplexer cannot run without a terminal: it would end at once, on
  // every attempt.
  const bool multiplexer_skipped = without_terminal && program.exec_command.has_value();
  if (multiplexer_skipped) program.exec_command.reset();
  if (program.exec_command) {
    if (auto started = co_await channel->request_exec(*program.exec_command); !started)
      co_return error("Failed to start " + *request.tool + ": " + started.err().text);
  } else if (auto shell = co_await channel->request_shell(); !shell) {
    co_return error("Shell request failed: " + shell.err().text);
  }
  if (request.tool)
    session->update_record([&name](SshSessionRecord& record) { record.multiplexer_session_name = name; });

  auto input = new_connection_input();
  auto resizes = make_bounded_channel<TerminalSize>(kResizeQueueCapacity);
  // Replaces what an earlier attempt left. A close or a replacement
  // meanwhile tears down what got in before it, and nothing gets in after.
  if (!session->register_connection(input, std::move(resizes.sender), handle))
    co_return error(session->stopped_text());
  if (request.stand && !request.stand()) co_return error(session->stopped_text());

  events.connected();
  if (without_terminal) events.notice(NoticeColour::Yellow, kNoTerminalNotice);
  if (multiplexer_skipped)
    events.notice(NoticeColour::Yellow, "Reconnect mode: " + *request.tool + " needs a terminal, using plain shell");
  if (request.tool && program.multiplexer_missing)
    events.notice(NoticeColour::Yellow,
                  "Reconnect mode: " + *request.tool + " not found on remote host, using plain shell");
  start_ssh_io_loop(events, std::move(handle), std::move(channel), std::move(input),
                    std::move(resizes.receiver));
  co_return std::move(mfa_answers);
}

}  // namespace velnorix::ssh
