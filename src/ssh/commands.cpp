#include "ssh/commands.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/utf8_decoder.h"
#include "core/session_commands.h"
#include "ssh/authenticate.h"
#include "ssh/establish.h"
#include "ssh/remote_command.h"
#include "ssh/remote_session.h"
#include "ssh/session_events.h"
#include "ssh/supervisor.h"

namespace velnorix::ssh {
namespace {

// The remote tmux or screen kill of a supervised session, taken while the
// session is still in the table: its connection and the command line.
struct MultiplexerKill {
  SshClientHandle handle;
  std::string command;
};

std::optional<MultiplexerKill> multiplexer_kill_of(const SshSession& session) {
  std::optional<SshSessionRecord> record = session.record();
  if (!record) return std::nullopt;
  auto tool = multiplexer_tool(record->reconnect_type);
  if (!tool) return std::nullopt;
  std::optional<SshClientHandle> handle = session.client_handle();
  if (!handle) return std::nullopt;
  return MultiplexerKill{std::move(*handle),
                         posix_shell_command(multiplexer_kill_command(*tool, record->multiplexer_session_name))};
}

// Runs once the session is out of the table: no command finds the session
// any more, so the kill holds nothing another command waits for, and the
// handle keeps the connection alive until the kill has ended. Every failure
// passes silently; the time limit ends a hung remote tmux.
asio::awaitable<void> run_multiplexer_kill(MultiplexerKill kill) {
  auto outcome = co_await run_remote_command(kill.handle, std::move(kill.command));
  (void)outcome;
}

}  // namespace

ReconnectType effective_reconnect_type(std::optional<bool> auto_reconnect, std::optional<ReconnectType> given) {
  if (given) return *given;
  return auto_reconnect.value_or(false) ? ReconnectType::Simple : ReconnectType::Manual;
}

AsyncAnswer start_ssh_pty(AppHandle& app, SshState& state, InvocationStamp stamp, std::string id, std::string host,
                          std::uint16_t port, std::string user, std::optional<std::string> password,
                          std::optional<std::string> private_key, std::uint32_t cols, std::uint32_t rows,
                          std::optional<bool> auto_reconnect, std::optional<ReconnectType> reconnect_type) {
  diagnostic("Starting SSH connection to " + user + "@" + host + ":" + std::to_string(port) + "\n");
  const ReconnectType type = effective_reconnect_type(auto_reconnect, reconnect_type);
  auto session = std::make_shared<SshSession>(app, id);
  // Whatever ran under this id stops, and all of it goes, before anything
  // new is registered: its output is shut, its supervisor's shutdown signal
  // fires, and its pieces are dropped. A close of the id reaches this start
  // while it connects: the session closes, which ends the attempt whatever
  // it waits on (its stop signal ends the connection, the questions' queues
  // go). A newer start supersedes it the same way.
  SessionTable<SshSession>::StartOptions options;
  options.replace_at_begin = true;
  options.session = session;
  auto start = state.sessions->begin(id, [session] { session->close(); }, stamp, std::move(options));
  // Nothing of a failed start stays behind: one step for all of it.
  auto fail = [table = state.sessions, start, session] {
    table->abandon(start);
    session->close();
  };
  if (!state.sessions->wanted(start)) {
    // Overtaken by a close or a start handed in after it: the id is theirs,
    // so this start answers as one stopped during its attempt does.
    fail();
    if (is_supervised(type)) co_return json::json_null();
    co_return error(state.sessions->phase(id) == SessionPhase::Closed ? kSessionClosedText : kReplacedText);
  }

  SessionEvents events(session);
  if (!is_supervised(type)) {
    auto answers = make_bounded_channel<std::string>(kMfaQueueCapacity);
    // Closed already: the attempt below ends at once.
    (void)session->put_mfa_sender(std::move(answers.sender));
    AttemptRequest request;
    request.address = host + ":" + std::to_string(port);
    request.user = std::move(user);
    request.credentials =
        std::make_shared<const SshCredentials>(SshCredentials{std::move(password), std::move(private_key)});
    request.cols = cols;
    request.rows = rows;
    // The session opens in the table once its connection is registered,
    // before the page hears that it is connected; a close or a newer start
    // that got there first makes the attempt fail instead.
    request.stand = [table = state.sessions, start, session] { return table->open(start, session); };
    auto attempt = co_await establish_ssh_session(events, std::move(request), std::move(answers.receiver));
    if (attempt) co_return json::json_null();
    fail();
    co_return std::move(attempt).err();
  }

  // A supervised session stands at once; its supervisor makes the first
  // connection too.
  if (!session->supervise(new_session_record(id, std::move(host), std::move(user), std::move(password),
                                             std::move(private_key), cols, rows, port, type)) ||
      !state.sessions->open(start, session)) {
    fail();
    co_return json::json_null();
  }
  start_ssh_reconnect_supervisor(std::move(events));
  co_return json::json_null();
}

AsyncAnswer close_ssh_pty(SshState& state, InvocationStamp stamp, std::string id) {
  // Only the session this close ends (one started before it) has its remote
  // multiplexer ended; a start handed in after the close is left alone.
  std::optional<MultiplexerKill> kill;
  if (auto session = state.sessions->find(id, stamp)) kill = multiplexer_kill_of(*session);
  // A start still under way ends here, manual or supervised; an open
  // session's shutdown signal fires and its pieces go. With its senders gone
  // the I/O loop stops, its channel closes, and the connection ends with its
  // last holder, the kill's handle.
  state.sessions->close(id, stamp);
  // The close does not wait for the kill.
  if (kill) asio::co_spawn(co_await asio::this_coro::executor, run_multiplexer_kill(std::move(*kill)), asio::detached);
  co_return json::json_null();
}

AsyncAnswer write_ssh_pty_input(SshState& state, std::string id, std::string data) {
  co_return co_await write_session_input(*state.sessions, id, std::move(data), kConnectionNotFoundText);
}

AsyncAnswer resize_ssh_pty(SshState& state, std::string id, std::uint32_t cols, std::uint32_t rows) {
  co_return co_await resize_session(*state.sessions, id, cols, rows, kConnectionNotFoundText);
}

AsyncAnswer answer_ssh_mfa(SshState& state, std::string id, std::vector<std::string> responses) {
  // A manual start asks while it connects, a supervised session at each
  // attempt.
  SshSessionPtr session = state.find_asking(id);
  std::optional<MfaSender> sender;
  if (session) sender = session->mfa_sender();
  if (!sender) co_return error("Auth response channel not found");
  auto lock = co_await session->mfa_answers_mutex().lock();
  for (auto& response : responses)
    if (!co_await sender->send(std::move(response))) co_return error("Failed to send MFA response");
  co_return json::json_null();
}

AsyncAnswer answer_ssh_reconnect_choice(SshState& state, std::string id, std::optional<std::string> session_name) {
  std::optional<ReconnectChoiceSender> sender;
  if (auto session = state.find(id)) sender = session->reconnect_choice_sender();
  if (!sender) co_return error("Reconnect prompt channel not found");
  std::optional<std::string> choice;
  if (session_name && !is_unicode_blank(*session_name)) choice = std::move(session_name);
  if (!co_await sender->send(std::move(choice))) co_return error("Failed to send reconnect choice");
  co_return json::json_null();
}

AsyncAnswer rename_ssh_session(SshState& state, std::string id, std::string new_name) {
  const std::string name(trim_unicode_white_space(new_name));
  if (name.empty()) co_return error("New session name cannot be empty");
  SshSessionPtr session = state.find(id);
  std::optional<SshSessionRecord> record;
  if (session) record = session->record();
  if (!record) co_return error("SSH session not found or not in reconnect mode");
  const std::string current = std::move(record->multiplexer_session_name);
  const ReconnectType type = record->reconnect_type;
  record.reset();
  if (current == name) co_return json::json_null();
  auto tool = multiplexer_tool(type);
  if (!tool) co_return error("Session is not in screen/tmux mode");
  if (auto invalid = invalid_session_name(*tool, name)) co_return error(std::move(*invalid));
  auto handle = co_await get_session_handle(state, id);
  if (!handle) co_return std::move(handle).err();
  auto renamed =
      co_await run_remote_command(handle.value(), posix_shell_command(multiplexer_rename_script(*tool, current, name)));
  if (!renamed) co_return std::move(renamed).err();
  co_await update_session_record(state, id, name, std::nullopt);
  co_return json::json_null();
}

std::vector<CommandRow> command_rows() {
  return {
      async_command<&start_ssh_pty>("start_ssh_pty", {"id", "host", "port", "user", "password", "privateKey", "cols",
                                                      "rows", "autoReconnect", "reconnectType"})
          .closed_by("close_ssh_pty"),
      async_command<&close_ssh_pty>("close_ssh_pty", {"id"}),
      async_command<&write_ssh_pty_input>("write_ssh_pty_input", {"id", "data"}).in_session_order(kInputOrderLane),
      // Sizes keep their order among themselves but never wait behind input
      // that waits for room.
      async_command<&resize_ssh_pty>("resize_ssh_pty", {"id", "cols", "rows"}).in_session_order("resize"),
      async_command<&answer_ssh_mfa>("answer_ssh_mfa", {"id", "responses"}),
      async_command<&answer_ssh_reconnect_choice>("answer_ssh_reconnect_choice", {"id", "sessionName"}),
      async_command<&rename_ssh_session>("rename_ssh_session", {"id", "newName"}),
  };
}

}  // namespace velnorix::ssh
