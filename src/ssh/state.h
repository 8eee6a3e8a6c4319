#pragma once
// The SSH side's managed state: seven tables keyed by session id, each behind
// its own asynchronous mutex. The SSH session code defines what the tables
// hold; until it is built they stay empty and the SSH commands are not routed.
#include <map>
#include <memory>
#include <string>

#include "base/async_mutex.h"

namespace velnorix::ssh {

struct InputSender;
struct MfaSender;
struct ResizeSender;
struct ClientHandle;
struct ReconnectChoiceSender;
struct ShutdownSignal;
struct SshSession;

template <class V>
struct LockedTable {
  AsyncMutex mutex;
  std::map<std::string, std::shared_ptr<V>> entries;
};

struct SshState {
  std::shared_ptr<LockedTable<InputSender>> input_senders = std::make_shared<LockedTable<InputSender>>();
  std::shared_ptr<LockedTable<MfaSender>> mfa_senders = std::make_shared<LockedTable<MfaSender>>();
  std::shared_ptr<LockedTable<ResizeSender>> resize_senders = std::make_shared<LockedTable<ResizeSender>>();
  std::shared_ptr<LockedTable<ClientHandle>> client_handles = std::make_shared<LockedTable<ClientHandle>>();
  std::shared_ptr<LockedTable<ReconnectChoiceSender>> reconnect_choice_senders =
      std::make_shared<LockedTable<ReconnectChoiceSender>>();
  std::shared_ptr<LockedTable<ShutdownSignal>> shutdown_signals = std::make_shared<LockedTable<ShutdownSignal>>();
  std::shared_ptr<LockedTable<SshSession>> sessions = std::make_shared<LockedTable<SshSession>>();

  static std::shared_ptr<SshState> create() { return std::make_shared<SshState>(); }
};

}  // namespace velnorix::ssh
