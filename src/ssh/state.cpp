/*
 * Holds one SSH session's changing state behind a mutex: its record, its connection's input queue,
 * resize sender and handle, and the senders that answer questions put to the user. An attempt
 * registers its connection, input and resizes then go through the registered queue and sender, and
 * drop_connection() or remove_channels() takes them out again. Values taken out are moved into
 * locals that outlive the lock, so their destructors run without it. Closing sets a flag, fires
 * the stop signal and only then tears down, which keeps late registrations out.
 */
#include "ssh/state.h"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/input_limit.h"
#include "ssh/session_events.h"

namespace velnorix::ssh {

std::string_view reconnect_type_text(ReconnectType type) {
  // Indexes by enumerator value, so the name table and the enum must keep the same order: Tmux is
  // 3 and gives "tmux".
  return kReconnectTypeNames[static_cast<std::size_t>(type)];
}

std::optional<ReconnectType> reconnect_type_from_text(std::string_view text) {
  // The match is exact and case-sensitive; the index found is the enumerator's value, so "screen"
  // at 2 becomes Screen.
  for (std::size_t i = 0; i < std::size(kReconnectTypeNames); ++i)
    if (kReconnectTypeNames[i] == text) return static_cast<ReconnectType>(i);
  return std::nullopt;
}

std::optional<std::string_view> multiplexer_tool(ReconnectType type) {
  // For these two types the reconnect name doubles as the tool name that the remote scripts
  // compare against.
  if (type == ReconnectType::Screen || type == ReconnectType::Tmux) return reconnect_type_text(type);
  return std::nullopt;
}

SshSessionRecord new_session_record(std::string_view id, std::string host, std::string user, Secret password,
                                    Secret private_key,
                                    std::uint32_t cols, std::uint32_t rows, std::uint16_t port, ReconnectType type) {
  SshSessionRecord record;
  record.host = std::move(host);
  record.user = std::move(user);
  // The prefix must equal kRemoteSessionPrefix, or the listing parsers would skip the session: id
  // "tab-1" gives "vn-tab-1".
  record.multiplexer_session_name = "vn-" + std::string(id);
  record.credentials = std::make_shared<const SshCredentials>(SshCredentials{std::move(password), std::move(private_key)});
  record.cols = cols;
  record.rows = rows;
  record.port = port;
  record.reconnect_type = type;
  return record;
}

bool SshSession::supervise(SshSessionRecord record) {
  // Holds the new record before the swap and the old one after it; declared outside the locked
  // block, it is destroyed once the mutex is free.
  std::optional<SshSessionRecord> replaced = std::move(record);
  {
    std::lock_guard lock(mutex_);
    // close() sets the flag under this mutex before it tears down, so a record is either refused
    // here or stored early enough for that teardown to remove it.
    if (closed_) return false;
    std::swap(fields_.record, replaced);
    // Supervisor and connection attempts share one signal, so a single fire() stops both.
    fields_.shutdown_signal = stop_;
  }
  return true;
}

void SshSession::remove_reconnect_choice_sender() {
  // Declared before the lock guard and so destroyed after it: dropping the sender can close the
  // queue and wake ask_for_session(), which must not happen under the mutex.
  std::optional<ReconnectChoiceSender> taken;
  std::lock_guard lock(mutex_);
  std::swap(taken, fields_.reconnect_choice_sender);
}

bool SshSession::register_connection(std::shared_ptr<SessionInput> input, ResizeSender resize,
                                     SshClientHandle handle) {
  // Carries the new values in and, after the swaps, the displaced ones out. On refusal the new
  // resize sender and handle are dropped with it.
  Fields replaced;
  replaced.input = std::move(input);
  replaced.resize_sender = std::move(resize);
  replaced.client_handle = std::move(handle);
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      replaced.input->close(kInputLostText);
      return false;
    }
    std::swap(fields_.input, replaced.input);
    std::swap(fields_.resize_sender, replaced.resize_sender);
    std::swap(fields_.client_handle, replaced.client_handle);
  }
  // An earlier attempt's queue, should one be left: its writer sees the end.
  if (replaced.input) replaced.input->close(kInputLostText);
  return true;
}

void SshSession::drop_connection(const SshClientHandle& mine) {
  Fields taken;
  {
    std::lock_guard lock(mutex_);
    // Another attempt may have registered its own handle since; its queue, sender and handle must
    // then stay. With no handle registered there is nothing to drop either.
    if (fields_.client_handle != mine) return;
    taken.input = std::exchange(fields_.input, nullptr);
    taken.resize_sender = std::exchange(fields_.resize_sender, std::nullopt);
    taken.client_handle = std::exchange(fields_.client_handle, std::nullopt);
  }
  if (taken.input) taken.input->close(kInputLostText);
}

// Leaves the record and the shutdown signal in place, unlike teardown(), which goes on to take the
// record.
void SshSession::remove_channels() {
  Fields taken;
  {
    std::lock_guard lock(mutex_);
    std::swap(taken.input, fields_.input);
    std::swap(taken.resize_sender, fields_.resize_sender);
    std::swap(taken.mfa_sender, fields_.mfa_sender);
    std::swap(taken.client_handle, fields_.client_handle);
    std::swap(taken.reconnect_choice_sender, fields_.reconnect_choice_sender);
  }
  // Out of the lock: the closed queue wakes its writer and whatever waits
  // to push, and the other values go with `taken`.
  if (taken.input) taken.input->close(kInputLostText);
}

void SshSession::teardown() {
  // The channels go before the record: select_remote_session() sees its question's queue close
  // first and gives up instead of attaching.
  remove_channels();
  std::optional<SshSessionRecord> taken;
  std::lock_guard lock(mutex_);
  std::swap(taken, fields_.record);
}

std::shared_ptr<ShutdownSignal> SshSession::take_shutdown_signal() {
  std::lock_guard lock(mutex_);
  // Hands the signal out once; later calls get null until supervise() sets it again.
  return std::exchange(fields_.shutdown_signal, nullptr);
}

Status SshSession::write(std::string data) {
  // Works on its own reference, so the queue outlives a concurrent drop_connection(); the push
  // then reports it as closed.
  std::shared_ptr<SessionInput> queue = input();
  if (!queue) return error(kConnectionNotFoundText);
  // A full queue is an error here, whereas send() waits for room.
  switch (queue->push(std::move(data))) {
    case SessionInput::Push::Queued: return ok_status();
    case SessionInput::Push::Full: return error(input_full_text());
    case SessionInput::Push::Closed:
    case SessionInput::Push::Failed: break;
  }
  return error(kInputLostText);
}

asio::awaitable<Status> SshSession::send(std::string data) {
  std::shared_ptr<SessionInput> queue = input();
  if (!queue) co_return error(kConnectionNotFoundText);
  if (co_await queue->push_or_wait(std::move(data)) == SessionInput::Push::Queued) {
    // The loop that writes the input was resumed by the send on this very
    // executor (at home, see the input lane): one turn lets the keystroke
    // reach the socket before its answer goes out.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return ok_status();
  }
  // A write that waited for room while its session was replaced tells
  // nothing in the new session's terminal.
  output_.pass_until_retired([&] { (void)app_.emit_output(id_, notice_text(NoticeColour::Red, kInputLostText)); });
  co_return error(kInputLostText);
}

asio::awaitable<Status> SshSession::resize(std::uint32_t cols, std::uint32_t rows) {
  // The sender is copied out first, so no session lock is held while the send is awaited.
  std::optional<ResizeSender> sender = resize_sender();
  if (!sender) co_return error(kConnectionNotFoundText);
  (void)co_await sender->send(TerminalSize{cols, rows});
  // The result of the send is ignored: success means only that a connection was registered, not
  // that the server took the new size.
  co_return ok_status();
}

void SshSession::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Comes after the flag, so whoever wakes up can no longer register a connection or a record.
  stop_->fire();
  // After supervise() this is the same signal as stop_; firing it twice is harmless because it is
  // latched.
  if (auto signal = take_shutdown_signal()) signal->fire();
  // With its senders gone the I/O loop stops, its channel closes, and the
  // connection ends with its last holder.
  teardown();
}

void SshSession::replaced() {
  {
    std::lock_guard lock(mutex_);
    replaced_ = true;
  }
  // Retired before close(), so that nothing the closing sets off shows up in the successor's
  // terminal.
  output_.retire();
  close();
}

SshSessionPtr attach_connection(const SshState& state, AppHandle& app, const std::string& id,
                                SshClientHandle handle) {
  auto session = std::make_shared<SshSession>(app, id);
  typename SessionTable<SshSession>::StartOptions options;
  options.replace_at_begin = true;
  options.session = session;
  auto start = state.sessions->begin(id, {}, {}, std::move(options));
  auto resizes = make_bounded_channel<TerminalSize>(kResizeQueueCapacity);
  // Registered before open(), so the input queue and handle are in place when the session is
  // opened.
  session->register_connection(new_connection_input(), std::move(resizes.sender), std::move(handle));
  state.sessions->open(start, session);
  return session;
}

asio::awaitable<Result<SshClientHandle>> get_session_handle(const SshState& state, std::string id) {
  std::optional<SshClientHandle> handle;
  if (auto session = state.find(id)) handle = session->client_handle();
  // An unknown id and a session without a connection give the same error.
  if (!handle) co_return error(kNotReadyText);
  co_return std::move(*handle);
}

asio::awaitable<void> remove_session_channels(const SshState& state, std::string id) {
  if (auto session = state.find_asking(id)) session->remove_channels();
  co_return;
}

asio::awaitable<void> teardown_ssh_session(const SshState& state, std::string id) {
  if (auto session = state.find_asking(id)) session->teardown();
  co_return;
}

asio::awaitable<void> update_session_record(const SshState& state, std::string id,
                                            std::optional<std::string> new_name, std::optional<bool> selected) {
  auto session = state.find(id);
  if (!session) co_return;
  session->update_record([&](SshSessionRecord& record) {
    // An absent argument leaves its field alone, while an empty name is stored as given.
    if (new_name) record.multiplexer_session_name = std::move(*new_name);
    if (selected) record.session_selected = *selected;
  });
}

}  // namespace velnorix::ssh
