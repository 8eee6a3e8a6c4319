#include "local/early_shell.h"

#include <asio/post.hpp>
#include <deque>
#include <atomic>

#include "base/startup_trace.h"
#include "core/app_state.h"
#include "core/runtime.h"
#include "core/session_input.h"
#include "local/session.h"
#include "local/shell_command.h"
#include "local/state.h"
#include "store/settings_store.h"

namespace velnorix::local {

// The host as an early shell sees it: its events wait here, in order, until
// a start adopts the shell, and pass straight through afterwards. While
// they wait, at most kHeldLimit bytes of them; the shell's reader waits for
// room beyond that, so the shell itself is held back as a page that is
// behind would hold it.
class HeldOutput final : public AppHandle {
 public:
  explicit HeldOutput(AppHandle& host) : host_(host) {}

  void release() {
    std::lock_guard lock(mutex_);
    for (auto& e : waiting_) {
      if (e.output)
        (void)host_.emit_output(e.name, e.text);
      else
        (void)host_.emit(e.name, std::move(e.text));
    }
    waiting_.clear();
    bytes_ = 0;
    released_.store(true, std::memory_order_release);
    room_.notify_all();
  }
  void drop() {
    std::lock_guard lock(mutex_);
    dropped_ = true;
    waiting_.clear();
    bytes_ = 0;
    room_.notify_all();
  }

  void wait_for_output_room() override {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return released() || dropped_ || bytes_ < kHeldLimit; });
    }
    if (released()) host_.wait_for_output_room();
  }
  void when_output_room(std::function<void()> wake) override {
    if (released()) host_.when_output_room(std::move(wake));
    else wake();
  }
  bool output_backlogged() const override { return released() && host_.output_backlogged(); }
  void run_on_main(std::function<void()> fn) override { host_.run_on_main(std::move(fn)); }
  void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    host_.run_on_main_after(delay, std::move(fn));
  }
  Result<std::filesystem::path> data_directory() const override { return host_.data_directory(); }
  std::vector<std::shared_ptr<Window>> windows() override { return host_.windows(); }
  Result<std::vector<Rect>> monitor_work_areas() override { return host_.monitor_work_areas(); }
  Status open_window(const WindowConfig& config) override { return host_.open_window(config); }
  void exit(int code) override { host_.exit(code); }
  Runtime& runtime() override { return host_.runtime(); }

 protected:
  Status deliver(std::string_view event, std::string payload_json) override {
    if (held_back(false, event, [&] { return std::move(payload_json); })) return ok_status();
    return host_.emit(event, std::move(payload_json));
  }
  Status deliver_output(std::string_view id, std::string_view text) override {
    if (held_back(true, id, [&] { return std::string(text); })) return ok_status();
    return host_.emit_output(id, text);
  }

 private:
  // Keeps what comes before the release (`text()` makes the copy to keep);
  // false once released, when it goes straight out instead.
  template <class MakeText>
  bool held_back(bool output, std::string_view name, MakeText text) {
    if (released()) return false;
    std::lock_guard lock(mutex_);
    if (released_.load(std::memory_order_relaxed)) return false;
    hold(output, name, text());
    return true;
  }

  static constexpr std::size_t kHeldLimit = 64 * 1024;
  struct Waiting {
    bool output;
    std::string name;  // the event, or the session id of an output
    std::string text;  // the payload, or the output text
  };
  bool released() const { return released_.load(std::memory_order_acquire); }
  // Under the lock.
  void hold(bool output, std::string_view name, std::string text) {
    if (dropped_) return;
    bytes_ += text.size();
    waiting_.push_back(Waiting{output, std::string(name), std::move(text)});
  }

  AppHandle& host_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::atomic<bool> released_{false};
  bool dropped_ = false;
  std::deque<Waiting> waiting_;
  std::size_t bytes_ = 0;
};

namespace {

bool same_command(const platform::PtyCommand& a, const platform::PtyCommand& b) {
  return a.program == b.program && a.args == b.args && a.env == b.env && a.cwd == b.cwd;
}

// The size the page's first terminal usually has is not known before it
// has laid itself out; the shell is told the real one when it is adopted.
constexpr platform::PtySize kFirstGuess{24, 80};

}  // namespace

void EarlyShells::Claim::release() const { held->release(); }

void EarlyShells::Claim::drop() const {
  held->drop();
  session->close();
}

bool EarlyShells::expect(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (started_) return false;
  started_ = true;
  entry_ = Entry{};
  entry_->id = id;
  return true;
}

void EarlyShells::spawned(std::shared_ptr<PtySession> session, platform::PtyCommand command, platform::PtySize size,
                          HeldOutput* held) {
  std::lock_guard lock(mutex_);
  if (entry_) {
    entry_->spawning = false;
    entry_->session = std::move(session);
    entry_->command = std::move(command);
    entry_->size = size;
    entry_->held = held;
    if (!entry_->session) entry_.reset();
  }
  spawned_.notify_all();
}

std::optional<EarlyShells::Claim> EarlyShells::claim(const std::string& id, const platform::PtyCommand& command) {
  std::optional<Entry> taken;
  {
    std::unique_lock lock(mutex_);
    // Only a start of the early shell's own id waits for its spawn.
    spawned_.wait(lock, [&] { return !entry_ || entry_->id != id || !entry_->spawning; });
    if (!entry_ || entry_->id != id) return std::nullopt;
    taken = std::move(entry_);
    entry_.reset();
  }
  Claim claim{std::move(taken->session), taken->size, taken->held};
  if (!same_command(taken->command, command)) {
    claim.drop();
    return std::nullopt;
  }
  startup_mark("start_pty adopted the early shell");
  return claim;
}

void EarlyShells::expire() {
  std::optional<Entry> taken;
  {
    std::lock_guard lock(mutex_);
    if (!entry_ || entry_->spawning) return;
    taken = std::move(entry_);
    entry_.reset();
  }
  Claim{std::move(taken->session), taken->size, taken->held}.drop();
}

void start_early_shell(AppHandle& app) {
  static const std::string kFirstTab = "tab-0";
  std::shared_ptr<EarlyShells> shells = app.state<LocalState>().early_shells;
  if (!shells->expect(kFirstTab)) return;
  std::optional<std::string> startup_dir;
  if (auto dir = app.state<AppState>().startup_dir->lock(); dir) startup_dir = **dir;
  asio::post(app.runtime().blocking(), [&app, shells, startup_dir] {
    auto settings = store::get_settings(app);
    // A workspace to restore may hold anything; only the page knows what it
    // will open then.
    if (settings && settings->restore_tabs_on_startup) {
      shells->spawned(nullptr, {}, {}, nullptr);
      return;
    }
    auto command = shell_command(settings, startup_dir);
    if (!command) {
      shells->spawned(nullptr, {}, {}, nullptr);
      return;
    }
    // Lives as long as the process: the shell's threads may still ask it
    // for room after the session has gone.
    auto* held = new HeldOutput(app);
    auto session = PtySession::start(*held, kFirstTab, *command, kFirstGuess, std::make_shared<SessionInput>());
    if (!session) {
      shells->spawned(nullptr, {}, {}, nullptr);
      return;
    }
    startup_mark("early shell spawned");
    shells->spawned(std::move(session).value(), std::move(command).value(), kFirstGuess, held);
    app.run_on_main_after(kUnclaimedLife, [shells] { shells->expire(); });
  });
}

}  // namespace velnorix::local
