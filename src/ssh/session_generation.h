#pragma once
// One start of an SSH session under its id. A later start under the same id
// retires the earlier generation before it touches any table, and every task
// of a generation (its connection attempts, its I/O loop, its supervisor)
// checks that its generation is still live, under the table's lock, before it
// puts or removes an entry, and under the generation's own lock before it
// emits an event. So a replaced session's late tasks can neither take the new
// session's entries away nor show anything in the new session's terminal.
//
// Why the check under the table's lock is enough: the replacing start
// retires first and only then takes table locks, so an entry the old task
// removes or puts while it still saw itself live is one the new start has not
// put yet (and tears down itself afterwards).
//
// A generation is also stopped, by a close of its id or by being retired.
// Its stop signal ends a connection attempt whatever the attempt waits on
// (see establish.cpp), a supervised session's stop signal is its shutdown
// signal, and a stopped generation registers nothing more: the close that
// stopped it tears the tables down after stopping it, so whatever got in
// before goes with that teardown and nothing gets in after it. Its events
// still pass (the end of a closed session is still reported).
#include <asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ssh/shutdown_signal.h"

namespace velnorix::ssh {

// What an attempt of a stopped generation ends with.
inline constexpr const char* kSessionClosedText = "SSH session was closed";
// What an attempt of a retired generation ends with.
inline constexpr const char* kReplacedText = "SSH session was replaced by a newer start";

class SessionGeneration {
 public:
  bool live() const {
    std::lock_guard lock(mutex_);
    return live_;
  }
  // From now on nothing of this generation is emitted or registered, and
  // whatever it still runs stops.
  void retire() {
    {
      std::lock_guard lock(mutex_);
      live_ = false;
    }
    stop_->fire();
  }
  // The id was closed: the running attempt ends and nothing more is
  // registered.
  void stop() { stop_->fire(); }
  bool stopped() const { return stop_->fired(); }
  // Whether this generation may still put entries into the tables.
  bool registers() const { return live() && !stopped(); }
  const std::shared_ptr<ShutdownSignal>& stop_signal() const { return stop_; }
  // Runs `emit` while the generation is live, under its lock, so that no
  // event of it can slip out after retire() returned.
  template <class F>
  bool while_live(F&& emit) const {
    std::lock_guard lock(mutex_);
    if (!live_) return false;
    emit();
    return true;
  }

 private:
  mutable std::mutex mutex_;
  bool live_ = true;
  std::shared_ptr<ShutdownSignal> stop_ = std::make_shared<ShutdownSignal>();
};

using GenerationPtr = std::shared_ptr<SessionGeneration>;

// Puts `value` under `id` while `generation` is live and not stopped; false
// (value dropped) once it has been replaced or closed. An entry already
// there is replaced and dropped after the lock is released.
template <class Map, class V>
asio::awaitable<bool> put_entry_if_live(const Map& map, const std::string& id, V value,
                                        const SessionGeneration& generation) {
  std::optional<V> replaced;
  {
    auto lock = co_await map->mutex.lock();
    if (!generation.registers()) co_return false;
    auto [it, inserted] = map->entries.try_emplace(id, std::move(value));
    if (!inserted) {
      replaced = std::move(it->second);
      it->second = std::move(value);
    }
  }
  co_return true;
}

// Removes the id's entry while `generation` is live; a replaced generation
// leaves the table alone (its successor has torn it down already).
template <class Map>
asio::awaitable<void> remove_entry_if_live(const Map& map, const std::string& id,
                                           const SessionGeneration& generation) {
  std::optional<typename decltype(map->entries)::mapped_type> taken;
  {
    auto lock = co_await map->mutex.lock();
    if (!generation.live()) co_return;
    if (auto it = map->entries.find(id); it != map->entries.end()) {
      taken = std::move(it->second);
      map->entries.erase(it);
    }
  }
}

// Changes the id's record with `change` while `generation` is live.
template <class Map, class F>
asio::awaitable<void> update_record_if_live(const Map& map, const std::string& id,
                                            const SessionGeneration& generation, F change) {
  auto lock = co_await map->mutex.lock();
  if (!generation.live()) co_return;
  if (auto it = map->entries.find(id); it != map->entries.end()) change(it->second);
}

}  // namespace velnorix::ssh
