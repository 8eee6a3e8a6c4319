#pragma once
// The SSH side's managed state: `SshState`, the SSH terminal sessions by
// session id, held in the core's session table (core/session_table.h) like
// every other kind's. The table keeps the rules all kinds share: the order
// of starts and closes as they were handed in, a start's replacing the id's
// earlier session, a close reaching a start still under way, a state that
// only moves forward.
//
// What the table holds per id is one `SshSession`: the record of one start.
// Its `Fields` are the live connection's input queue (`input`, the core's
// SessionInput, which holds a write back past 512 queued ones), the senders
// of the session's other queues (`mfa_sender`, `resize_sender`,
// `reconnect_choice_sender`), the live
// connection's `client_handle`, the `shutdown_signal` and the supervised
// session's SshSessionRecord; beside them sit its output gate
// (core/session_output.h) and the stop signal that ends a connection attempt
// under way. A replaced or closed session's late tasks therefore act only on
// their own record: they can neither take a newer session's pieces away nor
// show anything in its terminal.
//
// The fields are guarded by the record's own mutex, held only to read or
// swap a field, never across a wait; a dropped value goes after the lock is
// released (a dropped sender may wake another task).
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/async_mutex.h"
#include "base/bounded_channel.h"
#include "base/result.h"
#include "base/secret.h"
#include "core/app_handle.h"
#include "core/session_input.h"
#include "core/session_output.h"
#include "core/session_table.h"
#include "ssh/client_handle.h"
#include "ssh/reconnect_type.h"
#include "ssh/shutdown_signal.h"

namespace velnorix::ssh {

// The resize message.
struct TerminalSize {
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

std::string_view reconnect_type_text(ReconnectType type);
// Exact, case-sensitive match of one of the four names.
std::optional<ReconnectType> reconnect_type_from_text(std::string_view text);
inline bool is_supervised(ReconnectType type) { return type != ReconnectType::Manual; }
// "screen" or "tmux" for the multiplexer modes, none otherwise.
std::optional<std::string_view> multiplexer_tool(ReconnectType type);

// The password (also the key's passphrase) and the key text of a session.
struct SshCredentials {
  Secret password;
  Secret private_key;
};

// Everything a new connection attempt of a supervised session needs. The
// password and key text are kept only in its one SshCredentials, which the
// record's copies share; an attempt takes a copy of its own for as long as
// it authenticates, and every copy is wiped when it goes.
struct SshSessionRecord {
  std::string host;
  std::string user;
  std::string multiplexer_session_name;
  std::shared_ptr<const SshCredentials> credentials;  // never null
  std::optional<std::string> last_disconnect_reason;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  std::uint16_t port = 0;
  bool session_selected = false;
  ReconnectType reconnect_type = ReconnectType::Simple;
};

// A record as a supervised start creates it: the multiplexer session is
// named "vn-" and the id, nothing selected yet.
SshSessionRecord new_session_record(std::string_view id, std::string host, std::string user, Secret password,
                                    Secret private_key,
                                    std::uint32_t cols, std::uint32_t rows, std::uint16_t port, ReconnectType type);

// The lane of the session order that a terminal's input is queued in; a
// connected terminal makes its connection's executor that lane's home.
inline constexpr std::string_view kInputOrderLane = "ssh-input";

// Queue capacities.
inline constexpr std::size_t kInputQueueCapacity = 512;
// The input of one connection: a write waits while kInputQueueCapacity
// writes are queued, so a stalled connection slows the sender down.
inline std::shared_ptr<SessionInput> new_connection_input() {
  return std::make_shared<SessionInput>(InputBound::wait_past_writes(kInputQueueCapacity));
}
inline constexpr std::size_t kMfaQueueCapacity = 4;
inline constexpr std::size_t kResizeQueueCapacity = 32;
inline constexpr std::size_t kReconnectChoiceCapacity = 1;

using MfaSender = Sender<std::string>;
using MfaReceiver = Receiver<std::string>;
using ResizeSender = Sender<TerminalSize>;
using ReconnectChoiceSender = Sender<std::optional<std::string>>;

inline constexpr const char* kNotReadyText = "SSH session is not ready yet";
inline constexpr const char* kConnectionNotFoundText = "Connection not found";
inline constexpr const char* kInputLostText = "SSH connection lost; input was not sent";
// What an attempt of a closed session ends with.
inline constexpr const char* kSessionClosedText = "SSH session was closed";
// What an attempt of a replaced session ends with.
inline constexpr const char* kReplacedText = "SSH session was replaced by a newer start";

// One start of an SSH terminal under its id, as the session table holds it.
class SshSession final : public SessionLink {
 public:
  SshSession(AppHandle& app, std::string id) : app_(app), id_(std::move(id)), output_(app, id_) {}
  SshSession(const SshSession&) = delete;
  SshSession& operator=(const SshSession&) = delete;

  AppHandle& app() const { return app_; }
  const std::string& id() const { return id_; }
  // Everything the session shows its terminal passes here; a replaced
  // session's gate is shut, a closed one's still tells its end.
  SessionOutput& output() { return output_; }

  // Fired by a close or a replacement: the attempt under way ends whatever
  // it waits on (establish.cpp). A supervised session's shutdown signal.
  const std::shared_ptr<ShutdownSignal>& stop_signal() const { return stop_; }
  bool stopped() const { return stop_->fired(); }
  bool was_replaced() const {
    std::lock_guard lock(mutex_);
    return replaced_;
  }
  // Why an attempt of this session that was stopped ends.
  const char* stopped_text() const { return was_replaced() ? kReplacedText : kSessionClosedText; }

  // The fields, each read under the record's lock; a reader gets a copy.
  // The connection's input queue, while it is connected.
  std::shared_ptr<SessionInput> input() const {
    std::lock_guard lock(mutex_);
    return fields_.input;
  }
  std::optional<MfaSender> mfa_sender() const { return get(&Fields::mfa_sender); }
  std::optional<ResizeSender> resize_sender() const { return get(&Fields::resize_sender); }
  // Present while the session is connected and its shell runs.
  std::optional<SshClientHandle> client_handle() const { return get(&Fields::client_handle); }
  std::optional<ReconnectChoiceSender> reconnect_choice_sender() const {
    return get(&Fields::reconnect_choice_sender);
  }
  // Present while a supervised session has not been closed.
  std::shared_ptr<ShutdownSignal> shutdown_signal() const {
    std::lock_guard lock(mutex_);
    return fields_.shutdown_signal;
  }
  // The supervised session's record (the `sessions` entry), a copy.
  std::optional<SshSessionRecord> record() const { return get(&Fields::record); }
  // Changes the record with `change`; false when there is none.
  template <class Change>
  bool update_record(Change&& change) {
    std::lock_guard lock(mutex_);
    if (!fields_.record) return false;
    change(*fields_.record);
    return true;
  }

  // Registration. Each is refused (false, the value dropped) once the
  // session is closed; a value already there is replaced and dropped.
  // A supervised session: its record, and its stop signal as its shutdown
  // signal.
  bool supervise(SshSessionRecord record);
  bool put_mfa_sender(MfaSender sender) { return put(&Fields::mfa_sender, std::move(sender)); }
  bool put_reconnect_choice_sender(ReconnectChoiceSender sender) {
    return put(&Fields::reconnect_choice_sender, std::move(sender));
  }
  // The question is over: its choice sender goes (one attempt at a time
  // asks, so the one there is its own).
  void remove_reconnect_choice_sender();
  // A connection attempt's shell runs: its input queue, resize sender and
  // connection, in one step.
  bool register_connection(std::shared_ptr<SessionInput> input, ResizeSender resize, SshClientHandle handle);
  // The I/O loop of `mine` ended: its input, resize and connection entries
  // go, unless a later attempt's are there by now.
  void drop_connection(const SshClientHandle& mine);
  // Removes the input queue (closed: its writer sees the end), the resize,
  // answer and choice senders and the connection.
  void remove_channels();
  // remove_channels, and the record; the shutdown signal stays.
  void teardown();
  // Takes the shutdown signal out (close and replacement fire it).
  std::shared_ptr<ShutdownSignal> take_shutdown_signal();

  // Held by an answer while it queues its texts, so two answers never
  // interleave theirs.
  AsyncMutex& mfa_answers_mutex() { return mfa_answers_mutex_; }

  // SessionLink. Queues `data` when the input queue has room at once.
  Status write(std::string data) override;
  // The write command's way: waits for room in the input queue (a full
  // queue slows the sender, it never refuses). Input of a session that is
  // not connected answers "Connection not found"; input that waited while
  // the connection went is lost, and says so in the terminal unless the
  // session was replaced meanwhile.
  asio::awaitable<Status> send(std::string data) override;
  // Queued for the I/O loop as a window change; a loop that has ended drops
  // it without error.
  asio::awaitable<Status> resize(std::uint32_t cols, std::uint32_t rows) override;
  // Stops the attempt under way, fires the shutdown signal and tears
  // everything down; nothing is registered afterwards. The output stays
  // open: a closed session's end is still told (by its I/O loop or its
  // supervisor), which the closed view ignores.
  void close() override;
  // As close(), with the output retired first: nothing of a replaced
  // session reaches the new one's terminal.
  void replaced() override;

 private:
  struct Fields {
    std::shared_ptr<SessionInput> input;
    std::optional<MfaSender> mfa_sender;
    std::optional<ResizeSender> resize_sender;
    std::optional<SshClientHandle> client_handle;
    std::optional<ReconnectChoiceSender> reconnect_choice_sender;
    std::shared_ptr<ShutdownSignal> shutdown_signal;
    std::optional<SshSessionRecord> record;
  };

  template <class V>
  std::optional<V> get(std::optional<V> Fields::*field) const {
    std::lock_guard lock(mutex_);
    return fields_.*field;
  }
  template <class V>
  bool put(std::optional<V> Fields::*field, V value) {
    std::optional<V> replaced = std::move(value);
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      std::swap(fields_.*field, replaced);
    }
    return true;
  }

  AppHandle& app_;
  const std::string id_;
  SessionOutput output_;
  const std::shared_ptr<ShutdownSignal> stop_ = std::make_shared<ShutdownSignal>();
  AsyncMutex mfa_answers_mutex_;
  mutable std::mutex mutex_;
  bool closed_ = false;    // guarded by mutex_
  bool replaced_ = false;  // guarded by mutex_
  Fields fields_;          // guarded by mutex_
};

using SshSessionPtr = std::shared_ptr<SshSession>;

struct SshState {
  // Copies share the table.
  std::shared_ptr<SessionTable<SshSession>> sessions = std::make_shared<SessionTable<SshSession>>();

  static std::shared_ptr<SshState> create() { return std::make_shared<SshState>(); }

  // The id's open session, or null.
  SshSessionPtr find(const std::string& id) const { return sessions->find(id); }
  // The id's start under way, else its open session, or null: where the
  // answers to a start's questions go.
  SshSessionPtr find_asking(const std::string& id) const {
    if (auto starting = sessions->find_starting(id)) return starting;
    return sessions->find(id);
  }
};

// Opens a session under `id` that holds only `handle`, for a caller that
// made the connection itself (the remote-file tests and benchmarks); it
// replaces whatever the id had.
SshSessionPtr attach_connection(const SshState& state, AppHandle& app, const std::string& id,
                                SshClientHandle handle);

// A new reference to the session's connection; the entry stays.
asio::awaitable<Result<SshClientHandle>> get_session_handle(const SshState& state, std::string id);
// Removes the id's input, resize and answer senders, its connection and its
// choice sender.
asio::awaitable<void> remove_session_channels(const SshState& state, std::string id);
// remove_session_channels, then the record; the shutdown signal stays.
asio::awaitable<void> teardown_ssh_session(const SshState& state, std::string id);
// Replaces the multiplexer name and/or the selected flag when given; no
// record, no change.
asio::awaitable<void> update_session_record(const SshState& state, std::string id,
                                            std::optional<std::string> new_name, std::optional<bool> selected);

}  // namespace velnorix::ssh
