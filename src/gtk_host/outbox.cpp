#include "gtk_host/outbox.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "json/json_text.h"

namespace velnorix::gtk_host {

Outbox::Outbox(std::function<void()> wake, Limits limits, std::function<Clock::time_point()> now)
    : wake_(std::move(wake)), limits_(limits), now_(now ? std::move(now) : [] { return Clock::now(); }) {}

Outbox::ChannelId Outbox::add_channel() {
  std::lock_guard lock(mutex_);
  const ChannelId id = next_channel_++;
  channels_.emplace(id, Channel{});
  return id;
}

void Outbox::remove_channel(ChannelId channel) {
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return;
    const std::size_t bytes = it->second.queued + it->second.in_flight_bytes;
    channels_.erase(it);
    release_locked(bytes);
  }
  run_room_wakes();
}

void Outbox::reset_channel(ChannelId channel) {
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return;
    Channel& ch = it->second;
    ch.ready = false;
    drop_in_flight_locked(ch);
    // The next page's speed is its own.
    ch.drained.clear();
  }
  run_room_wakes();
}

void Outbox::set_ready(ChannelId channel) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return;
    Channel& ch = it->second;
    // A second "ready" comes from a new page that replaced the old one
    // without the shell noticing: whatever was in flight went with it.
    drop_in_flight_locked(ch);
    ch.ready = true;
    if (can_take(ch)) wake = arm_wake_locked();
  }
  run_room_wakes();
  wake_if(wake);
}

void Outbox::broadcast(std::string entry) {
  broadcast_entry(std::make_shared<const Item>(Item{std::move(entry), {}, false}));
}

void Outbox::broadcast_output(std::string_view id, std::string_view text) {
  broadcast_entry(std::make_shared<const Item>(Item{json::json_string(id).text, std::string(text), true}));
}

void Outbox::broadcast_entry(Entry entry) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (channels_.empty()) return;
    // One copy of the entry, shared by every window's queue.
    for (auto& [id, ch] : channels_) push_locked(ch, entry, wake);
  }
  wake_if(wake);
}

void Outbox::send(ChannelId channel, std::string entry) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return;
    push_locked(it->second, std::make_shared<const Item>(Item{std::move(entry), {}, false}), wake);
  }
  wake_if(wake);
}

void Outbox::push_locked(Channel& ch, const Entry& entry, bool& wake) {
  ch.queue.push_back(entry);
  ch.queued += entry->size();
  total_ += entry->size();
  if (can_take(ch)) wake = arm_wake_locked() || wake;
}

std::vector<Outbox::Batch> Outbox::take_batches() {
  std::vector<Batch> out;
  std::lock_guard lock(mutex_);
  wake_armed_ = false;
  for (auto& [id, ch] : channels_) {
    while (can_take(ch)) {
      Batch batch{id, ch.next_seq++, "[", {}};
      std::size_t taken = 0;
      std::size_t bytes = 0;
      // The session whose output the batch's last entry is, if it is one.
      std::optional<std::string> run_id;
      // Whole entries only; one larger than a batch goes alone.
      while (!ch.queue.empty()) {
        const Item& item = *ch.queue.front();
        if (taken > 0 && taken + item.size() + 1 > limits_.batch_bytes) break;
        append_to_batch(batch, item, run_id);
        taken += item.size() + 1;
        bytes += item.size();
        // The batch keeps what it copied; the queue's entry may go.
        ch.queue.pop_front();
      }
      ch.queued -= bytes;
      batch.text += ']';
      if (ch.in_flight.empty()) ch.busy_since = now_();
      ch.in_flight.emplace(batch.seq, bytes);
      ch.in_flight_bytes += bytes;
      out.push_back(std::move(batch));
    }
  }
  return out;
}

void Outbox::append_to_batch(Batch& batch, const Item& item, std::optional<std::string>& run_id) const {
  if (!item.is_output) {
    if (batch.text.size() > 1) batch.text += ',';
    batch.text += item.json;
    run_id.reset();
    return;
  }
  // Joined to the output just before it when that is the same session's.
  // Each piece is whole UTF-8, so the joined text is too.
  if (run_id == item.json &&
      batch.outputs.back().size() + item.output.size() <= limits_.output_run_bytes) {
    batch.outputs.back() += item.output;
    return;
  }
  if (batch.text.size() > 1) batch.text += ',';
  batch.text += R"({"event":"pty-output","payload":{"id":)";
  batch.text += item.json;
  batch.text += R"(},"out":)";
  batch.text += std::to_string(batch.outputs.size());
  batch.text += '}';
  batch.outputs.push_back(item.output);
  run_id = item.json;
}

void Outbox::acknowledge(ChannelId channel, std::uint64_t seq) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return;
    Channel& ch = it->second;
    auto batch = ch.in_flight.find(seq);
    if (batch == ch.in_flight.end()) return;
    const std::size_t bytes = batch->second;
    ch.in_flight.erase(batch);
    ch.in_flight_bytes -= bytes;
    const Clock::time_point now = now_();
    ch.drained.push_back(Drained{now, bytes});
    while (ch.drained.size() > 1 && ch.drained[1].at <= now - limits_.drain_time) ch.drained.pop_front();
    release_locked(bytes);
    if (can_take(ch)) wake = arm_wake_locked();
  }
  run_room_wakes();
  wake_if(wake);
}

void Outbox::wait_for_room() {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return closed_ || !over_locked(now_()); });
}

void Outbox::when_room(std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_ && over_locked(now_())) {
      room_wakes_.push_back(std::move(wake));
      return;
    }
  }
  wake();
}

void Outbox::run_room_wakes() {
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard lock(mutex_);
    woken.swap(woken_);
  }
  for (auto& wake : woken) wake();
}

bool Outbox::backlogged() const {
  std::lock_guard lock(mutex_);
  return over_locked(now_());
}

std::size_t Outbox::room_locked(const Channel& ch, Clock::time_point now) const {
  // What the page acknowledged in the last drain time, over the time it
  // took to show it: since the acknowledgement before (a page that lets a
  // large batch go seldom is slower than the batch's size says), or since
  // it was given something after a pause, whichever is later.
  const Clock::time_point window = now - limits_.drain_time;
  Clock::time_point began = ch.busy_since;
  double drained = 0;
  for (const Drained& d : ch.drained) {
    if (d.at <= window) began = std::max(began, d.at);
    else drained += static_cast<double>(d.bytes);
  }
  const double took = std::chrono::duration<double>(std::max(now - began, Clock::duration(limits_.drain_time))).count();
  const double in_drain_time = drained * std::chrono::duration<double>(limits_.drain_time).count() / took;
  return std::max(limits_.drain_floor, static_cast<std::size_t>(in_drain_time));
}

bool Outbox::over_locked(Clock::time_point now) const {
  if (total_ > limits_.high_water) return true;
  // A page that is not ready yet takes nothing: only the byte mark holds
  // for it, as its output waits for the page to come.
  for (const auto& [id, ch] : channels_)
    if (ch.ready && ch.queued + ch.in_flight_bytes > room_locked(ch, now)) return true;
  return false;
}

std::size_t Outbox::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void Outbox::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& wake : room_wakes_) woken_.push_back(std::move(wake));
    room_wakes_.clear();
  }
  room_.notify_all();
  run_room_wakes();
}

bool Outbox::arm_wake_locked() {
  if (wake_armed_) return false;
  wake_armed_ = true;
  return true;
}

void Outbox::release_locked(std::size_t bytes) {
  total_ -= bytes;
  // Room only ever comes back here (time passing only shrinks the room a
  // page's record gives), so this is the one place that wakes waiters.
  if (over_locked(now_())) return;
  room_.notify_all();
  for (auto& wake : room_wakes_) woken_.push_back(std::move(wake));
  room_wakes_.clear();
}

void Outbox::drop_in_flight_locked(Channel& ch) {
  const std::size_t bytes = ch.in_flight_bytes;
  ch.in_flight.clear();
  ch.in_flight_bytes = 0;
  release_locked(bytes);
}

void Outbox::wake_if(bool wake) {
  if (wake && wake_) wake_();
}

}  // namespace velnorix::gtk_host
