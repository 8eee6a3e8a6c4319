#pragma once
// The session floor every kind stands on: what a kind implements
// (SessionLink) and the one table of a kind's sessions by tab id
// (SessionTable), which keeps the rules all kinds share:
//
// - a start under a used id replaces the old session, but only once the new
//   one stands: a start that fails leaves the old one running. A kind whose
//   new start drops the old session at once (SSH: a reconnect hangs up
//   before it dials again) asks for that at begin();
// - a newer start of an id supersedes one still under way, and a close
//   reaches a start under way too: its cancel hook runs and its open()
//   fails, so whatever it made is closed by the start itself at once;
// - "newer" is by the order the commands were handed in
//   (core/invocation_order.h), not the order their tasks reach the table:
//   a start that arrives after a close or a start handed in after it is
//   cancelled at begin(), and a close leaves a session started after it
//   alone. The id remembers the stamp of its latest close or start for as
//   long as a start handed in before it may still arrive, no longer;
// - each session's state only moves forward: Starting, Open, Closing, Closed
//   (or Starting straight to Closed);
// - each session has one bounded, ordered input queue (SessionInput), which
//   the table closes with the session.
//
// A kind keeps only what is its own (the pseudo-terminal, the socket, the
// port, the SSH connection) and its output goes through a SessionOutput. A
// kind whose start asks the user something (SSH's keyboard-interactive
// questions) hands its session in at begin(), so the answers find it while it
// starts (find_starting()). Sessions are closed
// after the table's lock is released, so no other lock is ever taken under
// it (but the invocation order's own, which takes none); the table never
// waits on anything but these short locks, so it may be used from the
// window's thread, from threads of a kind and from coroutines.
#include <asio/awaitable.hpp>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/invocation_order.h"
#include "core/session_input.h"

namespace velnorix {

// What one running session of any kind does for the commands
// (core/session_commands.h holds their bodies).
class SessionLink {
 public:
  virtual ~SessionLink() = default;
  // Hands input to the peer, in the order of the calls, without waiting:
  // taken, or refused with the reason.
  virtual Status write(std::string data) = 0;
  // What the write command does with its input: write() by default. A kind
  // whose write is answered only once the line took it, or that waits for
  // room rather than refusing, waits here.
  virtual asio::awaitable<Status> send(std::string data) { co_return write(std::move(data)); }
  // A kind without a size ignores it.
  virtual asio::awaitable<Status> resize(std::uint32_t cols, std::uint32_t rows) {
    (void)cols;
    (void)rows;
    co_return ok_status();
  }
  // Retires the session's output and lets go of its peer. Once it returns
  // nothing of the session is emitted any more. Idempotent.
  virtual void close() = 0;
  // A newer start under the id takes the session's place. The same as a
  // close, unless the kind's close still tells the session's end (SSH): a
  // replaced session says nothing more either way.
  virtual void replaced() { close(); }
};

enum class SessionPhase { Starting, Open, Closing, Closed };

template <class Session>
class SessionTable {
  struct Record {
    std::uint64_t stamp = 0;
    SessionPhase phase = SessionPhase::Starting;  // guarded by the table's mutex
    std::function<void()> cancel;                 // while Starting
    std::shared_ptr<Session> session;             // from Open on, or handed in at begin()
    std::shared_ptr<SessionInput> input = std::make_shared<SessionInput>();
  };
  struct Slot {
    std::shared_ptr<Record> open;      // Open; Closing only on its way out
    std::shared_ptr<Record> starting;  // the latest start under way
    // The stamp of the latest start or close of the id that reached the
    // table: a start older than it has been overtaken.
    std::uint64_t latest = 0;
  };

 public:
  struct StartOptions {
    // The id's open session is closed (as replaced) here, when the start is
    // the id's latest, instead of once the new one opens.
    bool replace_at_begin = false;
    // The session the start makes, reachable through find_starting() while
    // it starts and told replaced() when a newer start supersedes it.
    std::shared_ptr<Session> session;
  };

  // One start in progress, from begin() to open() or abandon().
  class Start {
   public:
    const std::string& id() const { return id_; }
    // The input queue the session will have; its writer may take from it
    // once the session is open.
    const std::shared_ptr<SessionInput>& input() const { return record_->input; }

   private:
    friend class SessionTable;
    Start(std::string id, std::shared_ptr<Record> record) : id_(std::move(id)), record_(std::move(record)) {}
    std::string id_;
    std::shared_ptr<Record> record_;
  };

  // Registers a start of `id`. `cancel` is run (outside the lock, at most
  // once) if a close or a newer start reaches this one before it opens; it
  // should stop what the start waits for. An older start under way is
  // superseded here. A start handed in before the id's latest close or
  // start is cancelled here at once (its cancel hook runs before this
  // returns) and its open() fails.
  Start begin(const std::string& id, std::function<void()> cancel = {}, InvocationStamp stamp = {},
              StartOptions options = {}) {
    auto record = std::make_shared<Record>();
    record->stamp = stamp.value;
    record->cancel = std::move(cancel);
    record->session = std::move(options.session);
    std::function<void()> cancel_now;
    std::shared_ptr<Session> superseded_session;
    std::shared_ptr<Record> replaced;
    {
      std::lock_guard lock(mutex_);
      Slot& slot = slots_[id];
      if (stamp.value < slot.latest) {
        cancel_now = retire_start(*record);
      } else {
        slot.latest = stamp.value;
        if (auto superseded = std::exchange(slot.starting, record)) {
          cancel_now = retire_start(*superseded);
          superseded_session = superseded->session;
        }
        if (options.replace_at_begin && (replaced = std::exchange(slot.open, nullptr)))
          advance(*replaced, SessionPhase::Closing);
      }
      // Compared: from here on a close handed in after this start finds it
      // in the table, and the marks that waited only for it can go.
      stamp.arrived();
      forget_marks(stamp.horizon());
    }
    // A superseded start's session is silenced before its start is
    // cancelled, so nothing it says on its way out reaches the new one.
    if (superseded_session) superseded_session->replaced();
    if (cancel_now) cancel_now();
    if (replaced) finish_close(*replaced, true);
    return Start(id, std::move(record));
  }

  // Whether nothing has superseded or closed the start yet.
  bool wanted(const Start& start) const {
    std::lock_guard lock(mutex_);
    return start.record_->phase == SessionPhase::Starting;
  }

  // The start made its session: it becomes the id's open session and the one
  // it replaces is closed before this returns, so nothing of the old one
  // follows anything the new one emits from here on. False, with `session`
  // closed here, when the start was closed or superseded meanwhile.
  bool open(const Start& start, std::shared_ptr<Session> session) {
    // Here, not on the class: a kind's state may name the table before its
    // session type is complete.
    static_assert(std::is_base_of_v<SessionLink, Session>, "a session implements SessionLink");
    std::shared_ptr<Record> replaced;
    bool wanted = false;
    {
      std::lock_guard lock(mutex_);
      Record& record = *start.record_;
      wanted = record.phase == SessionPhase::Starting;
      if (wanted) {
        Slot& slot = slots_[start.id_];
        if (slot.starting == start.record_) slot.starting.reset();
        record.cancel = nullptr;
        record.session = session;
        advance(record, SessionPhase::Open);
        replaced = std::exchange(slot.open, start.record_);
        if (replaced) advance(*replaced, SessionPhase::Closing);
      }
    }
    if (!wanted) {
      session->close();
      return false;
    }
    if (replaced) finish_close(*replaced, true);
    return true;
  }

  // The start failed: it leaves the id as it found it.
  void abandon(const Start& start) {
    std::lock_guard lock(mutex_);
    if (auto it = slots_.find(start.id_); it != slots_.end()) {
      if (it->second.starting == start.record_) it->second.starting.reset();
      if (!it->second.open && !it->second.starting && !marks_needed(it->second)) slots_.erase(it);
    }
    // The start's own hook is not run: the start itself is leaving.
    (void)retire_start(*start.record_);
  }

  // Ends whatever the id has: a start under way is cancelled, the open
  // session is closed. Nothing of it is left once this returns. A close
  // handed in before the id's start leaves that start and its session
  // alone; a start handed in before this close that has not reached the
  // table yet is cancelled when it does.
  void close(const std::string& id, InvocationStamp stamp = {}) {
    std::shared_ptr<Record> starting;
    std::shared_ptr<Record> open;
    std::function<void()> cancel;
    {
      std::lock_guard lock(mutex_);
      const std::uint64_t horizon = stamp.horizon();
      forget_marks(horizon);
      auto it = slots_.find(id);
      if (it == slots_.end()) {
        // Only worth remembering while an older start may still arrive.
        if (horizon < stamp.value) slots_[id].latest = stamp.value;
        return;
      }
      Slot& slot = it->second;
      slot.latest = std::max(slot.latest, stamp.value);
      if (slot.starting && slot.starting->stamp <= stamp.value) starting = std::exchange(slot.starting, nullptr);
      if (slot.open && slot.open->stamp <= stamp.value) open = std::exchange(slot.open, nullptr);
      if (!slot.open && !slot.starting && !marks_needed(slot, horizon)) slots_.erase(it);
      if (starting) cancel = retire_start(*starting);
      if (open) advance(*open, SessionPhase::Closing);
    }
    if (cancel) cancel();
    if (open) finish_close(*open);
  }

  // Closes the id's session only if it is still `session` (a kind's own
  // failure after open, which must not take a newer session with it).
  void close_if(const std::string& id, const std::shared_ptr<Session>& session) {
    std::shared_ptr<Record> taken;
    {
      std::lock_guard lock(mutex_);
      auto it = slots_.find(id);
      if (it == slots_.end() || !it->second.open || it->second.open->session != session) return;
      taken = std::exchange(it->second.open, nullptr);
      if (!it->second.starting && !marks_needed(it->second)) slots_.erase(it);
      advance(*taken, SessionPhase::Closing);
    }
    finish_close(*taken);
  }

  // The id's open session, or null.
  std::shared_ptr<Session> find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(id);
    return it == slots_.end() || !it->second.open ? nullptr : it->second.open->session;
  }
  // The id's open session if a close stamped `stamp` would end it (it was
  // started before that close was handed in), or null.
  std::shared_ptr<Session> find(const std::string& id, InvocationStamp stamp) const {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(id);
    if (it == slots_.end() || !it->second.open || it->second.open->stamp > stamp.value) return nullptr;
    return it->second.open->session;
  }
  // The session the id's start under way handed in at begin(), or null.
  std::shared_ptr<Session> find_starting(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(id);
    return it == slots_.end() || !it->second.starting ? nullptr : it->second.starting->session;
  }

  // Where the id stands: Open while it has a session, else Starting while a
  // start is under way, else Closed.
  SessionPhase phase(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(id);
    if (it == slots_.end()) return SessionPhase::Closed;
    if (it->second.open) return it->second.open->phase;
    return it->second.starting ? SessionPhase::Starting : SessionPhase::Closed;
  }
  // Where one start's session stands.
  SessionPhase phase(const Start& start) const {
    std::lock_guard lock(mutex_);
    return start.record_->phase;
  }

  // The ids with a session or a start under way.
  std::vector<std::string> ids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [id, slot] : slots_)
      if (slot.open || slot.starting) out.push_back(id);
    return out;
  }
  // How many ids the table holds anything for, remembered stamps included.
  std::size_t held() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
  }

 private:
  // States move only forward; a step back is a fault of ours.
  static void advance(Record& record, SessionPhase to) {
    if (static_cast<int>(to) > static_cast<int>(record.phase)) record.phase = to;
  }
  // Under the lock: ends a start that has not opened; returns its cancel
  // hook for the caller to run once the lock is released.
  std::function<void()> retire_start(Record& record) {
    if (record.phase != SessionPhase::Starting) return nullptr;
    advance(record, SessionPhase::Closed);
    record.input->close("");
    return std::exchange(record.cancel, nullptr);
  }
  // Under the lock: whether a slot's remembered stamp may still turn away a
  // start on its way (one handed in before it, as `horizon` tells).
  bool marks_needed(const Slot& slot, std::uint64_t horizon = 0) const { return horizon < slot.latest; }
  // Under the lock: drops the ids that hold only a stamp no start on its
  // way can be older than.
  void forget_marks(std::uint64_t horizon) {
    std::erase_if(slots_, [&](const auto& entry) {
      const Slot& slot = entry.second;
      return !slot.open && !slot.starting && !marks_needed(slot, horizon);
    });
  }
  void finish_close(Record& record, bool replaced = false) {
    // The session first: its close may give its input a reason of its own.
    if (record.session) {
      if (replaced)
        record.session->replaced();
      else
        record.session->close();
    }
    record.input->close("");
    std::lock_guard lock(mutex_);
    advance(record, SessionPhase::Closed);
  }

  mutable std::mutex mutex_;
  std::map<std::string, Slot> slots_;
};

}  // namespace velnorix
