#include "ssh/establish.h"

#include "ssh/authenticate.h"
#include "ssh/io_loop.h"
#include "ssh/remote_session.h"

namespace velnorix::ssh {
namespace {

constexpr const char* kReplacedText = "SSH session was replaced by a newer start";

}  // namespace

asio::awaitable<Result<MfaReceiver>> establish_ssh_session(SessionEvents events, SshState state,
                                                           AttemptRequest request, MfaReceiver mfa_answers) {
  diagnostic("Connecting to " + request.address + "...\n");
  // The attempt's own events (keyboard-interactive questions, host-key
  // notices) pass only while this session has not been replaced.
  GenerationApp attempt_app(events.app(), events.generation_ptr());
  auto connected = co_await connect_and_authenticate(attempt_app, events.id(), request.address, request.user,
                                                     request.password, request.private_key, mfa_answers);
  if (!connected) co_return std::move(connected).err();
  SshClientHandle handle = std::move(connected).value();
  diagnostic("Requesting PTY and shell...\n");

  std::string name = request.stored_name.value_or("vn-" + events.id());
  if (request.tool && request.ask) {
    auto selected = co_await select_remote_session(events, state, handle, *request.tool, name);
    if (!selected) co_return std::move(selected).err();
    name = std::move(selected).value();
  }

  auto opened = co_await handle->open_channel();
  if (!opened) co_return error("Channel error: " + opened.err().text);
  std::shared_ptr<SshChannel> channel = std::move(opened).value();
  if (auto pty = co_await channel->request_pty(kTerminalType, request.cols, request.rows); !pty)
    co_return error("PTY request failed: " + pty.err().text);

  RemoteProgram program;
  if (request.tool) program = co_await remote_program(handle, *request.tool, name);
  if (program.exec_command) {
    if (auto started = co_await channel->request_exec(*program.exec_command); !started)
      co_return error("Failed to start " + *request.tool + ": " + started.err().text);
  } else if (auto shell = co_await channel->request_shell(); !shell) {
    co_return error("Shell request failed: " + shell.err().text);
  }
  if (request.tool) {
    auto keep_name = [name](SshSessionRecord& record) { record.multiplexer_session_name = name; };
    co_await update_record_if_live(state.sessions, events.id(), events.generation(), std::move(keep_name));
  }

  auto input = make_bounded_channel<std::string>(kInputQueueCapacity);
  auto resizes = make_bounded_channel<TerminalSize>(kResizeQueueCapacity);
  // Each insertion replaces an entry an earlier attempt left under the id. A
  // start that replaced this session meanwhile tears down what got in before
  // it, and nothing gets in after it.
  const std::string& id = events.id();
  bool registered = co_await put_entry_if_live(state.input_senders, id, std::move(input.sender), events.generation());
  if (registered)
    registered = co_await put_entry_if_live(state.resize_senders, id, std::move(resizes.sender), events.generation());
  if (registered) registered = co_await put_entry_if_live(state.client_handles, id, handle, events.generation());
  if (!registered) co_return error(kReplacedText);

  events.connected();
  if (request.tool && program.multiplexer_missing)
    events.notice(NoticeColour::Yellow,
                  "Reconnect mode: " + *request.tool + " not found on remote host, using plain shell");
  start_ssh_io_loop(events, state, std::move(handle), std::move(channel), std::move(input.receiver),
                    std::move(resizes.receiver));
  co_return std::move(mfa_answers);
}

}  // namespace velnorix::ssh
