#pragma once
// The output side of one session, as every kind shares it: the road from
// the kind's reader to the page.
//
// - UTF-8 carry-over: bytes come in chunks cut anywhere; a character split
//   across two chunks goes out whole with the second (base/utf8_decoder.h).
//   A kind with two streams into one terminal (SSH's standard output and
//   error) has each carried over on its own, so a character cut in one is
//   never joined with bytes of the other.
// - The live/retired gate: retire() waits for an emit in progress and lets
//   nothing of the session out afterwards, so a new session under the same
//   id never has the old one's output or end mixed into its own.
// - One end: the output's "pty-exit" is told at most once, after the last
//   output; an event of the kind's own about its other side (a writer's
//   failure) may pass beside it, see pass_until_retired().
// - Back-pressure to the reader: a reader asks for room before it reads
//   again, so output the page has not taken yet stays with the peer. A
//   reader on a thread of its own waits for it there (wait_for_room()); one
//   on a session executor must not block, so it awaits room() instead. Both
//   go on when the window takes output, not at a later look.
//
// Safe from any thread; emits are serialized, so two threads of one kind
// (a reader and an emitter) may both hand it bytes.
#include <asio/awaitable.hpp>
#include <mutex>
#include <string>
#include <string_view>

#include "base/utf8_decoder.h"
#include "core/app_handle.h"

namespace velnorix {

class SessionOutput {
 public:
  SessionOutput(AppHandle& app, std::string id) : app_(app), id_(std::move(id)) {}
  SessionOutput(const SessionOutput&) = delete;
  SessionOutput& operator=(const SessionOutput&) = delete;

  const std::string& id() const { return id_; }

  enum class Stream { Output, Error };

  // Decodes `chunk` of `stream` and emits the text as "pty-output"; an
  // incomplete trailing character waits for the stream's next chunk. False
  // once the session may emit no more (retired or ended).
  bool bytes(std::string_view chunk, Stream stream = Stream::Output);
  // Emits text that holds whole characters only (a notice of the kind's own).
  bool text(std::string_view text);
  // Emits a character either stream left incomplete, as U+FFFD, before the end.
  bool flush();
  // The one "pty-exit" of the session, with `message`, after what flush()
  // still had. Nothing of the session passes after it.
  bool end(std::string_view message);
  // A run of reads that had already arrived, as one pass of the gate:
  // `read(emit)` calls `emit(chunk)` for each chunk it reads, and their
  // events leave together (AppHandle::EventBurst), each its own, before
  // retire() can return. `read` must not wait for anything. False, with
  // `read` not run, once the session may emit no more.
  template <class Read>
  bool burst(Read&& read) {
    std::lock_guard lock(mutex_);
    if (retired_ || ended_) return false;
    AppHandle::EventBurst events(app_);
    read([&](std::string_view chunk) { emit_locked(output_decoder_.decode_view(chunk, scratch_)); });
    return true;
  }
  // Runs `emit` (an event of the kind's own) unless the session is retired
  // or ended; false when it did not run.
  template <class Emit>
  bool pass(Emit&& emit) {
    std::lock_guard lock(mutex_);
    if (retired_ || ended_) return false;
    emit();
    return true;
  }
  // As pass(), and after end() too: for an event of the kind's own that may
  // follow the output's end without being it (Telnet's writer tells its own
  // failure whether or not the reader has told the end).
  template <class Emit>
  bool pass_until_retired(Emit&& emit) {
    std::lock_guard lock(mutex_);
    if (retired_) return false;
    emit();
    return true;
  }
  // Closes the gate; once it returns nothing more of the session gets out.
  void retire();
  bool live() const;

  // Back-pressure. A reader on a thread of its own waits here before it
  // reads again; one on a session executor awaits room(), which resumes it
  // on its executor once the window has taken enough (at once when nothing
  // waits) and ends early when the awaiting coroutine is cancelled.
  void wait_for_room() { app_.wait_for_output_room(); }
  asio::awaitable<void> room();
  bool backlogged() const { return app_.output_backlogged(); }

 private:
  bool emit_locked(std::string_view text);
  // Under the lock: what both streams still held, as U+FFFD.
  bool finish_locked();

  AppHandle& app_;
  const std::string id_;
  mutable std::mutex mutex_;
  bool retired_ = false;
  bool ended_ = false;
  Utf8StreamDecoder output_decoder_;  // guarded by mutex_
  Utf8StreamDecoder error_decoder_;   // guarded by mutex_
  std::string scratch_;  // the text of a chunk that was not valid as it stood
};

}  // namespace velnorix
