#pragma once
// When a channel that did not come up is tried again. Two servers' habits
// make a fresh try succeed where the first one failed:
// - dropbear before 2024.86 closes a channel that runs nothing yet when
//   another channel of the connection ends at that moment: the channel is
//   lost (confirmed and closed at once, or closed before its start was
//   answered), and another one takes its place, three times at most, since
//   each loss needs another channel to end at that very moment;
// - a server with a limit on channels (sshd's MaxSessions) may still count
//   one whose close it has just taken: sshd frees a closed channel only
//   after it has handled the packets that came in with the close, the next
//   opening among them. Its refusal is a round trip behind the close, so a
//   refusal right after one of our closes is tried once more, and only
//   once: a second refusal is the limit itself.
// An opening has a budget of its own, and so has each start request.
namespace velnorix::ssh {

class LostChannelRetry {
 public:
  static constexpr int kReplacements = 3;

  // The server closed the channel before it came up: whether another one
  // goes in its place.
  bool retry_loss() {
    if (replacements_left_ == 0) return false;
    --replacements_left_;
    return true;
  }
  // The server refused the opening: whether it is asked for again, given
  // whether one of our closes went out since the last opening was answered.
  bool retry_refusal(bool after_a_close) {
    if (!after_a_close || refusal_retried_) return false;
    refusal_retried_ = true;
    return true;
  }

 private:
  int replacements_left_ = kReplacements;
  bool refusal_retried_ = false;
};

}  // namespace velnorix::ssh
