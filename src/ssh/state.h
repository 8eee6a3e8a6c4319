#pragma once
// The SSH side's managed state: seven tables keyed by session id, each behind
// its own asynchronous mutex, so a command locks only the table it needs.
// Copies share the tables. No operation here holds two table locks at once.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/async_mutex.h"
#include "base/bounded_channel.h"
#include "base/result.h"
#include "ssh/client_handle.h"
#include "ssh/reconnect_type.h"
#include "ssh/session_generation.h"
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

// Everything a new connection attempt of a supervised session needs. The
// password and key text live only here in memory.
struct SshSessionRecord {
  std::string host;
  std::string user;
  std::string multiplexer_session_name;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> last_disconnect_reason;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  std::uint16_t port = 0;
  bool session_selected = false;
  ReconnectType reconnect_type = ReconnectType::Simple;
};

// A record as a supervised start creates it: the multiplexer session is
// named "vn-" and the id, nothing selected yet.
SshSessionRecord new_session_record(std::string_view id, std::string host, std::string user,
                                    std::optional<std::string> password, std::optional<std::string> private_key,
                                    std::uint32_t cols, std::uint32_t rows, std::uint16_t port, ReconnectType type);

// The lane of the session order that a terminal's input is queued in; a
// connected terminal makes its connection's executor that lane's home.
inline constexpr std::string_view kInputOrderLane = "ssh-input";
// Where an id stands in the order its starts and closes were handed in.
struct StartOrder {
  std::weak_ptr<SessionGeneration> generation;
  std::uint64_t started = 0;  // the stamp of the latest start that arrived
  std::uint64_t closed = 0;   // the stamp of the latest close that arrived
};

// Queue capacities.
inline constexpr std::size_t kInputQueueCapacity = 512;
inline constexpr std::size_t kMfaQueueCapacity = 4;
inline constexpr std::size_t kResizeQueueCapacity = 32;
inline constexpr std::size_t kReconnectChoiceCapacity = 1;

using InputSender = Sender<std::string>;
using MfaSender = Sender<std::string>;
using MfaReceiver = Receiver<std::string>;
using ResizeSender = Sender<TerminalSize>;
using ReconnectChoiceSender = Sender<std::optional<std::string>>;

template <class V>
struct LockedMap {
  AsyncMutex mutex;
  std::unordered_map<std::string, V> entries;
};

template <class V>
using SharedMap = std::shared_ptr<LockedMap<V>>;

struct SshState {
  SharedMap<InputSender> input_senders = std::make_shared<LockedMap<InputSender>>();
  SharedMap<MfaSender> mfa_senders = std::make_shared<LockedMap<MfaSender>>();
  SharedMap<ResizeSender> resize_senders = std::make_shared<LockedMap<ResizeSender>>();
  SharedMap<SshClientHandle> client_handles = std::make_shared<LockedMap<SshClientHandle>>();
  SharedMap<ReconnectChoiceSender> reconnect_choice_senders = std::make_shared<LockedMap<ReconnectChoiceSender>>();
  SharedMap<std::shared_ptr<ShutdownSignal>> shutdown_signals =
      std::make_shared<LockedMap<std::shared_ptr<ShutdownSignal>>>();
  SharedMap<SshSessionRecord> sessions = std::make_shared<LockedMap<SshSessionRecord>>();
  // Bookkeeping beside the seven tables: the latest start of each id, which
  // a new start retires (see session_generation.h), with the stamps of the
  // latest start and close of the id (main/invocation_order.h). Weak, so an
  // id whose tasks have all ended holds only its stamps, and those only
  // while a start handed in before them may still arrive.
  SharedMap<StartOrder> generations = std::make_shared<LockedMap<StartOrder>>();

  // Seven empty tables.
  static std::shared_ptr<SshState> create() { return std::make_shared<SshState>(); }
};

inline constexpr const char* kNotReadyText = "SSH session is not ready yet";

// A new reference to the session's connection; the entry stays.
asio::awaitable<Result<SshClientHandle>> get_session_handle(const SshState& state, std::string id);
// Removes the id from input_senders, resize_senders, mfa_senders,
// client_handles and reconnect_choice_senders, one lock at a time.
asio::awaitable<void> remove_session_channels(const SshState& state, std::string id);
// remove_session_channels, then the record; the shutdown signal stays.
asio::awaitable<void> teardown_ssh_session(const SshState& state, std::string id);
// Replaces the multiplexer name and/or the selected flag when given; no
// record, no change.
asio::awaitable<void> update_session_record(const SshState& state, std::string id,
                                            std::optional<std::string> new_name, std::optional<bool> selected);

// Takes one entry out of a table under its lock and drops it after the lock
// is released (a dropped sender may wake another task).
template <class V>
asio::awaitable<void> remove_entry(const SharedMap<V>& map, const std::string& id) {
  std::optional<V> taken;
  {
    auto lock = co_await map->mutex.lock();
    if (auto it = map->entries.find(id); it != map->entries.end()) {
      taken = std::move(it->second);
      map->entries.erase(it);
    }
  }
}

// Puts a value under the id, replacing (and dropping, after the lock) an
// earlier one.
template <class V>
asio::awaitable<void> put_entry(const SharedMap<V>& map, const std::string& id, V value) {
  std::optional<V> replaced;
  {
    auto lock = co_await map->mutex.lock();
    auto [it, inserted] = map->entries.try_emplace(id, std::move(value));
    if (!inserted) {
      replaced = std::move(it->second);
      it->second = std::move(value);
    }
  }
}

// A copy of the id's entry, if there is one.
template <class V>
asio::awaitable<std::optional<V>> find_entry(const SharedMap<V>& map, const std::string& id) {
  auto lock = co_await map->mutex.lock();
  if (auto it = map->entries.find(id); it != map->entries.end()) co_return it->second;
  co_return std::nullopt;
}

}  // namespace velnorix::ssh
