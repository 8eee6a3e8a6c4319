#include "gtk_host/page_keys.h"

#include <algorithm>

namespace velnorix::gtk_host {

namespace {
// Runs kept between two hand-overs: the main loop hands them over as soon
// as it is idle, and at once when this many wait.
constexpr std::size_t kMaxRuns = 64;
// Keys held at once that can have a taken press.
constexpr std::size_t kMaxHeld = 16;
}  // namespace

void PageKeys::set_wanted(bool wanted) { wanted_ = wanted; }

bool PageKeys::take(const Event& event) {
  if (!event.press) {
    auto held = std::find(held_.begin(), held_.end(), event.keycode);
    if (held == held_.end()) return false;
    held_.erase(held);
    return true;
  }
  if (!wanted_ || !event.shift_alone || event.key == Key::Other) return false;
  const bool up = event.key == Key::PageUp;
  if (!runs_.empty() && runs_.back().up == up) ++runs_.back().count;
  else runs_.push_back({up, 1});
  if (std::find(held_.begin(), held_.end(), event.keycode) == held_.end()) {
    if (held_.size() >= kMaxHeld) held_.erase(held_.begin());
    held_.push_back(event.keycode);
  }
  return true;
}

bool PageKeys::full() const { return runs_.size() >= kMaxRuns; }

std::string PageKeys::drain_json() {
  std::string out = "{\"steps\":[";
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (i) out += ',';
    out += runs_[i].up ? "{\"up\":true,\"count\":" : "{\"up\":false,\"count\":";
    out += std::to_string(runs_[i].count);
    out += '}';
  }
  out += "]}";
  runs_.clear();
  return out;
}

}  // namespace velnorix::gtk_host
