/*
 * Takes a session's raw bytes or ready text through one gate to the app handle. The public calls
 * that emit take the mutex, check the two flags, decode where needed and end in emit_locked(), so
 * a decoder's state and the order of events change under the same lock.
 */
#include "core/session_output.h"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <memory>

#include "base/wake_timer.h"
#include "core/events.h"

namespace velnorix {

// The caller holds mutex_. Empty text still returns true: a chunk with only E2 82 of a three-byte
// character decodes to nothing yet, but the session can still emit.
bool SessionOutput::emit_locked(std::string_view text) {
  if (retired_ || ended_) return false;
  if (!text.empty()) (void)app_.emit_output(id_, text);
  return true;
}

bool SessionOutput::bytes(std::string_view chunk, Stream stream) {
  std::lock_guard lock(mutex_);
  if (retired_ || ended_) return false;
  Utf8StreamDecoder& decoder = stream == Stream::Output ? output_decoder_ : error_decoder_;
  return emit_locked(decoder.decode_view(chunk, scratch_));
}

bool SessionOutput::finish_locked() {
  if (!emit_locked(output_decoder_.finish())) return false;
  return emit_locked(error_decoder_.finish());
}

bool SessionOutput::text(std::string_view text) {
  std::lock_guard lock(mutex_);
  return emit_locked(text);
}

bool SessionOutput::flush() {
  std::lock_guard lock(mutex_);
  if (retired_ || ended_) return false;
  return finish_locked();
}

bool SessionOutput::end(std::string_view message) {
  std::lock_guard lock(mutex_);
  if (retired_ || ended_) return false;
  // Must precede ended_, since emit_locked() refuses once that flag is set.
  finish_locked();
  ended_ = true;
  (void)app_.emit("pty-exit", pty_exit_event(id_, message).text);
  return true;
}

void SessionOutput::retire() {
  std::lock_guard lock(mutex_);
  retired_ = true;
}

asio::awaitable<void> SessionOutput::room() {
  if (!app_.output_backlogged()) co_return;
  // The host's wake may come from any thread, or at once from this one: it
  // is brought to the reader's executor, where the flag keeps a wake that
  // comes before the wait starts.
  struct Wake {
    explicit Wake(const asio::any_io_executor& executor) : timer(executor) {}
    WakeTimer timer;
    bool woken = false;
  };
  const auto executor = co_await asio::this_coro::executor;
  auto wake = std::make_shared<Wake>(executor);
  // The callback holds the Wake weakly, so one that fires after the coroutine has gone finds
  // nothing to wake.
  app_.when_output_room([weak = std::weak_ptr<Wake>(wake), executor] {
    asio::post(executor, [weak] {
      if (auto w = weak.lock()) {
        w->woken = true;
        w->timer.wake();
      }
    });
  });
  if (!wake->woken) co_await wake->timer.wait();
}

bool SessionOutput::live() const {
  std::lock_guard lock(mutex_);
  return !retired_ && !ended_;
}

}  // namespace velnorix
