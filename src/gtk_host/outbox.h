#pragma once
// Everything the back end sends to the pages (events and invocation answers)
// waits here, one queue per window, until the main loop hands it over in
// batches. A batch is one JSON array of entries; each window has a few
// batches in flight at most, and another one leaves only as the page
// finishes one. Without that brake a flood of terminal output keeps the
// page's main thread busy and it stops painting. More than one in flight,
// because a batch's trip to the page and its answer's trip back take about
// as long as the terminal needs to show a batch: with one, the terminal
// would sit idle for every round trip.
//
// A session's output travels beside the array rather than escaped inside
// it, so the page neither parses nor copies terminal text: the array holds
//   {"event":"pty-output","payload":{"id":…},"out":K}
// and the text is the batch's outputs[K]. Output of one session that comes
// with nothing in between is joined into one text of up to
// `output_run_bytes`: one entry, one text argument and one listener call
// per run instead of per read.
//
// Readers of session output wait while too much is on its way (see
// OutboxLimits): a byte mark over all windows, and per window a bound by
// time, so what waits between a reader and the screen is shown within a
// short time whatever the page's speed. The reader then stops reading, the
// peer's buffer fills and the program writing blocks, as it would in a
// terminal that reads only as fast as it shows; nothing is dropped.
//
// Thread-safe: producers call broadcast()/send() and wait_for_room() from any
// thread; the main loop calls the rest.
#include <chrono>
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
#include <string_view>
#include <vector>

namespace velnorix::gtk_host {

struct OutboxLimits {
  std::size_t batch_bytes = 256 * 1024;
  // Producers of bulk output wait while more than this is queued, summed
  // over all windows. Everything queued when a Ctrl+C stops a flood is
  // still shown before the prompt, and the kernel drops only what is left
  // in the terminal: a flood the page mostly leaves out unparsed (`yes`) is
  // acknowledged so fast that the bound by time alone would let several
  // megabytes wait here, each batch of them a round trip to the page. Twice
  // the drain floor keeps that short and still leaves the floor's worth
  // waiting beside what is in flight.
  std::size_t high_water = 2 * 1024 * 1024;
  // Batches of one window sent and not yet acknowledged, at most.
  std::size_t in_flight = 4;
  // Consecutive output of one session is joined up to this size; a longer
  // piece stays whole.
  std::size_t output_run_bytes = 64 * 1024;
  // The bound by time: producers also wait while a ready window's queue and
  // batches in flight hold more than its page acknowledged in the last
  // `drain_time`, so what waits is shown within about that time at the
  // speed the page shows output now. Never less than `drain_floor`, so a
  // page that has taken nothing yet (or for a while, its output paused)
  // gets something to start on, and what the floor lets out is taken
  // within a round trip, which lets the measure grow. The floor is also
  // what the page needs in hand to leave out, unparsed, the lines of a
  // flood that would only scroll out of a 10,000-line scrollback again
  // (web/src/terminal/output/evictedOutput.ts): below it a flood of long lines is parsed
  // line by line.
  std::chrono::milliseconds drain_time{100};
  std::size_t drain_floor = 1024 * 1024;
};

class Outbox {
 public:
  using Limits = OutboxLimits;
  using ChannelId = std::uint64_t;
  using Clock = std::chrono::steady_clock;

  struct Batch {
    ChannelId channel;
    std::uint64_t seq;
    std::string text;  // a JSON array of the entries, in queue order
    std::vector<std::string> outputs;  // the output texts its entries name
  };

  // `wake` asks the main loop to call take_batches() soon. It is called from
  // whatever thread made a batch possible, at most once until take_batches()
  // runs, and never with the lock held.
  // `now` is the clock of the bound by time (tests pass their own).
  explicit Outbox(std::function<void()> wake, Limits limits = {}, std::function<Clock::time_point()> now = {});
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
  // Appends a session's output (valid UTF-8) to every window's queue: a
  // "pty-output" event for the session `id`.
  void broadcast_output(std::string_view id, std::string_view text);

  // For every window that is ready, as many batches as may be in flight
  // beside those that already are; a window's batches in the order they
  // must reach its page.
  std::vector<Batch> take_batches();
  // The page has finished the batch `seq` (or it can no longer arrive).
  // Acknowledgements may come in any order; a stale or repeated one is
  // ignored.
  void acknowledge(ChannelId channel, std::uint64_t seq);

  // Blocks while more than the high-water mark is queued, or a ready
  // window has more on its way than its page takes in the drain time;
  // returns at once after close().
  void wait_for_room();
  // The same wait for a reader that must not block: `wake` runs once there
  // is room, at once on this thread when there is room now, else on the
  // thread that made room (or closed the outbox), never with the lock held.
  void when_room(std::function<void()> wake);
  bool backlogged() const;
  std::size_t queued_bytes() const;
  // The application is ending: wakes every waiter and keeps them awake.
  void close();

 private:
  // An entry's JSON text; for output, the session id as JSON text and the
  // output itself.
  struct Item {
    std::string json;
    std::string output;
    bool is_output = false;
    std::size_t size() const { return json.size() + output.size(); }
  };
  using Entry = std::shared_ptr<const Item>;
  // Bytes the page acknowledged at one moment.
  struct Drained {
    Clock::time_point at;
    std::size_t bytes;
  };
  struct Channel {
    std::deque<Entry> queue;
    std::size_t queued = 0;  // bytes in `queue`
    bool ready = false;
    std::map<std::uint64_t, std::size_t> in_flight;  // seq -> bytes of its entries
    std::size_t in_flight_bytes = 0;
    std::uint64_t next_seq = 1;
    // Acknowledgements of the last drain time, oldest first, after the
    // latest one before it, which tells when the drain of the first began.
    // Trimmed as new ones come.
    std::deque<Drained> drained;
    // When a batch last left with none in flight: no acknowledgement after
    // it drained anything before it.
    Clock::time_point busy_since{};
  };

  bool can_take(const Channel& ch) const {
    return ch.ready && ch.in_flight.size() < limits_.in_flight && !ch.queue.empty();
  }
  // Under the lock; tells whether the caller must wake the loop.
  bool arm_wake_locked();
  // Bytes that left the queues (acknowledged, or gone with a page or a
  // window): waiters go on once there is room again.
  void release_locked(std::size_t bytes);
  // What a ready window may have on its way at `now`.
  std::size_t room_locked(const Channel& ch, Clock::time_point now) const;
  bool over_locked(Clock::time_point now) const;
  // Forgets every batch in flight: the page that would answer is gone.
  void drop_in_flight_locked(Channel& ch);
  // Runs the wakes release_locked() or close() let go, outside the lock.
  void run_room_wakes();
  void push_locked(Channel& ch, const Entry& entry, bool& wake);
  void broadcast_entry(Entry entry);
  // Adds one entry to a batch being made.
  void append_to_batch(Batch& batch, const Item& item, std::optional<std::string>& run_id) const;
  void wake_if(bool wake);

  const std::function<void()> wake_;
  const Limits limits_;
  const std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::vector<std::function<void()>> room_wakes_;  // when_room() callers still waiting
  std::vector<std::function<void()>> woken_;       // room came: to run once the lock is let go
  std::map<ChannelId, Channel> channels_;
  ChannelId next_channel_ = 1;
  std::size_t total_ = 0;  // queued plus in flight, over all channels
  bool wake_armed_ = false;
  bool closed_ = false;
};

}  // namespace velnorix::gtk_host
