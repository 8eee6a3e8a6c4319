#pragma once
// Everything the back end sends to the pages (events and invocation answers)
// waits here, one queue per window, until the main loop hands it over in
// batches. A batch is one JSON array of entries; each window has at most one
// batch in flight, and the next one leaves only after the page has finished
// the previous one. Without that brake a flood of terminal output keeps the
// page's main thread busy and it stops painting.
//
// Thread-safe: producers call broadcast()/send() and wait_for_room() from any
// thread; the main loop calls the rest.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velnorix::shell {

struct OutboxLimits {
  std::size_t batch_bytes = 256 * 1024;
  // Producers of bulk output wait while more than this is queued, summed
  // over all windows.
  std::size_t high_water = 8 * 1024 * 1024;
};

class Outbox {
 public:
  using Limits = OutboxLimits;
  using ChannelId = std::uint64_t;

  struct Batch {
    ChannelId channel;
    std::uint64_t seq;
    std::string text;  // a JSON array of the entries, in queue order
  };

  // `wake` asks the main loop to call take_batches() soon. It is called from
  // whatever thread made a batch possible, at most once until take_batches()
  // runs, and never with the lock held.
  explicit Outbox(std::function<void()> wake, Limits limits = {});
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // A window's queue. Until set_ready() its entries are kept, not sent: the
  // page cannot take them before its bridge exists.
  ChannelId add_channel();
  // The window is gone: its queue and any batch in flight are dropped.
  void remove_channel(ChannelId channel);
  // The page is being replaced (reload, navigation): nothing is in flight
  // any more and nothing leaves until the new page says it is ready. Queued
  // entries stay for the new page.
  void reset_channel(ChannelId channel);
  void set_ready(ChannelId channel);

  // Appends one entry (JSON text) to every window's queue.
  void broadcast(std::string entry);
  // Appends one entry to one window's queue; dropped when the window is gone.
  void send(ChannelId channel, std::string entry);

  // One batch for every window that is ready and has nothing in flight.
  std::vector<Batch> take_batches();
  // The page has finished the batch `seq` (or it can no longer arrive).
  // A stale or repeated acknowledgement is ignored.
  void acknowledge(ChannelId channel, std::uint64_t seq);

  // Blocks while more than the high-water mark is queued; returns at once
  // after close().
  void wait_for_room();
  bool backlogged() const;
  std::size_t queued_bytes() const;
  // The application is ending: wakes every waiter and keeps them awake.
  void close();

 private:
  using Entry = std::shared_ptr<const std::string>;
  struct Channel {
    std::deque<Entry> queue;
    std::size_t queued = 0;  // bytes in `queue`
    bool ready = false;
    std::optional<std::uint64_t> in_flight;
    std::size_t in_flight_bytes = 0;
    std::uint64_t next_seq = 1;
  };

  bool can_take(const Channel& ch) const { return ch.ready && !ch.in_flight && !ch.queue.empty(); }
  // Both under the lock; they tell whether the caller must wake the loop.
  bool arm_wake_locked();
  void release_locked(std::size_t bytes);
  void push_locked(Channel& ch, const Entry& entry, bool& wake);
  void wake_if(bool wake);

  const std::function<void()> wake_;
  const Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::map<ChannelId, Channel> channels_;
  ChannelId next_channel_ = 1;
  std::size_t total_ = 0;  // queued plus in flight, over all channels
  bool wake_armed_ = false;
  bool closed_ = false;
};

}  // namespace velnorix::shell
