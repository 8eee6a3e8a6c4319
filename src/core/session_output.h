#pragma once
// The output side of one session, as every kind shares it: the road from
// the kind's reader to the page.
//
// - UTF-8 carry-over: bytes come in chunks cut anywhere; a character split
//   across two chunks goes out whole with the second (base/utf8_decoder.h).
// - The live/retired gate: retire() waits for an emit in progress and lets
//   nothing of the session out afterwards, so a new session under the same
//   id never has the old one's output or end mixed into its own.
// - One end: the output's "pty-exit" is told at most once, after the last
//   output; an event of the kind's own about its other side (a writer's
//   failure) may pass beside it, see pass_until_retired().
// - Back-pressure to the reader: a reader asks for room before it reads
//   again, so output the page has not taken yet stays with the peer. A
//   blocking reader waits for it; one on a session executor must not block,
//   so it asks backlogged() and looks again later.
//
// Safe from any thread; emits are serialized, so two threads of one kind
// (a reader and an emitter) may both hand it bytes.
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

  // Decodes `chunk` and emits the text as "pty-output"; an incomplete
  // trailing character waits for the next chunk. False once the session
  // may emit no more (retired or ended).
  bool bytes(std::string_view chunk);
  // Emits text that holds whole characters only (a notice of the kind's own).
  bool text(std::string_view text);
  // Emits a character the stream left incomplete, as U+FFFD, before the end.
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
    read([&](std::string_view chunk) { emit_locked(decoder_.decode_view(chunk, scratch_)); });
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

  // Back-pressure. A blocking reader waits here before it reads again; one
  // that must not block (on a session executor) asks backlogged() instead.
  void wait_for_room() { app_.wait_for_output_room(); }
  bool backlogged() const { return app_.output_backlogged(); }

 private:
  bool emit_locked(std::string_view text);

  AppHandle& app_;
  const std::string id_;
  mutable std::mutex mutex_;
  bool retired_ = false;
  bool ended_ = false;
  Utf8StreamDecoder decoder_;  // guarded by mutex_
  std::string scratch_;        // burst()'s text of a chunk that was not valid as it stood
};

}  // namespace velnorix
