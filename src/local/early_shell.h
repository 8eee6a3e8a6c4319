#pragma once
// The first local shell, started with the program instead of after the
// page has booted and asked for it.
//
// A window's page takes about a second to load before its first tab sends
// start_pty; the shell then still has to start and print its prompt. When
// the page will open one local tab ("tab-0", in the start-up directory,
// because no workspace is restored), that shell is spawned at once, beside
// the page's boot. Its output and its end are held, in order, until the
// page's start_pty for that id adopts it. The shell must be the one the
// start would spawn itself (the same program, start folder and
// environment); any other start of that id closes it and spawns afresh. A
// size that differs is given to it as a resize. A shell nobody adopts is
// closed after kUnclaimedLife.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "platform/pseudo_terminal.h"

namespace velnorix::local {

class PtySession;
class HeldOutput;

inline constexpr std::chrono::seconds kUnclaimedLife{30};

class EarlyShells {
 public:
  // What start_pty is given back: the shell, and what lets its held output go.
  struct Claim {
    std::shared_ptr<PtySession> session;
    platform::PtySize size;  // the size it was started with
    HeldOutput* held = nullptr;
    // The start took it: what was held goes out now, the rest as it comes.
    void release() const;
    // The start could not keep it (superseded meanwhile): it is closed and
    // what was held is dropped.
    void drop() const;
  };

  // Records that `id` has an early shell on its way; false when one was
  // started already (there is one per run).
  bool expect(const std::string& id);
  // The spawn of the expected shell ended; `session` is null when it failed.
  void spawned(std::shared_ptr<PtySession> session, platform::PtyCommand command, platform::PtySize size,
               HeldOutput* held);
  // For start_pty (on the blocking pool; waits for a spawn under way): the
  // early shell of `id` when it runs `command`. One that runs anything else
  // is closed here. Each early shell is claimed at most once.
  std::optional<Claim> claim(const std::string& id, const platform::PtyCommand& command);
  // Closes the early shell if nobody has claimed it.
  void expire();

 private:
  struct Entry {
    std::string id;
    bool spawning = true;
    std::shared_ptr<PtySession> session;
    platform::PtyCommand command;
    platform::PtySize size;
    HeldOutput* held = nullptr;
  };
  std::mutex mutex_;
  std::condition_variable spawned_;
  bool started_ = false;
  std::optional<Entry> entry_;
};

// Spawns the first tab's shell when the page is going to ask for it: with
// settings that restore no workspace the page opens "tab-0" as a local tab
// in the start-up directory. Returns at once; the spawn runs on the
// blocking pool.
void start_early_shell(AppHandle& app);

}  // namespace velnorix::local
