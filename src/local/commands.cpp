#include "local/commands.h"

#include <utility>

#include <cerrno>

#include "base/nul_bytes.h"
#include "base/os_error.h"
#include "base/run_on.h"
#include "local/early_shell.h"
#include "local/session.h"
#include "local/shell_command.h"
#include "core/runtime.h"
#include "core/session_commands.h"
#include "store/settings.h"
#include "store/settings_store.h"

namespace velnorix::local {
namespace {

// Reads the settings and forks the shell, or takes the early shell when it
// is the one this start would fork: the part of a start that waits on the
// system, run on the blocking pool. `early` is set when the shell is the
// early one, whose held output goes out once the start has opened.
Result<std::shared_ptr<PtySession>> spawn_shell(AppHandle& app, LocalState& state, const std::string& id,
                                                platform::PtySize size, const std::optional<std::string>& cwd,
                                                std::shared_ptr<SessionInput> input,
                                                std::optional<EarlyShells::Claim>& early) {
  auto command = shell_command(store::get_settings(app), cwd);
  if (!command) return std::move(command).err();
  early = state.early_shells->claim(id, *command);
  if (early) return early->session;
  return PtySession::start(app, id, *command, size, std::move(input));
}

}  // namespace

Answer get_startup_dir(AppState& state) {
  auto dir = state.startup_dir->lock();
  if (!dir || !**dir) return json::json_null();
  return json::json_string(***dir);
}

AsyncAnswer start_pty(AppHandle& app, LocalState& state, InvocationStamp stamp, std::uint16_t cols,
                      std::uint16_t rows, std::string id, std::optional<std::string> cwd) {
  if (cwd)
    if (auto clean = refuse_nul_bytes(*cwd, "The start folder"); !clean) co_return std::move(clean).err();

  // A tab that restarts its session reuses its id. The old shell runs on
  // until the new one has started, so a start that fails leaves the tab its
  // old session; once the new one stands, the table closes the old one, and
  // none of its output or its end can be taken for the new session's.
  std::shared_ptr<SessionTable<PtySession>> sessions = state.pty_sessions;
  // The fork and exec take tens of milliseconds; on the blocking pool they
  // hold neither the window nor any other tab's commands. This tab's later
  // commands wait in its queue (the row is in session order) until the
  // session stands, so they find it as they would after a start in place.
  std::optional<EarlyShells::Claim> early;
  auto spawn = [&](const SessionTable<PtySession>::Start& start) -> asio::awaitable<Result<std::shared_ptr<PtySession>>> {
    auto session =
        co_await run_blocking(app.runtime().blocking().get_executor(), [&app, &state, &id, &cwd, &start, &early, cols, rows] {
          return spawn_shell(app, state, id, platform::PtySize{rows, cols}, cwd, start.input(), early);
        });
    // The early shell was started before the page knew its size.
    if (session && early && (early->size.cols != cols || early->size.rows != rows)) {
      if (Status resized = co_await (*session)->resize(cols, rows); !resized) {
        early->drop();
        early.reset();
        co_return std::move(resized).err();
      }
    }
    co_return session;
  };
  const std::function<void()> no_cancel;
  const std::string cancelled = os_error_text(ECANCELED);
  auto session = co_await start_session(*sessions, id, stamp, no_cancel, cancelled, spawn);
  if (!session) {
    // Superseded while it started: the early shell it took goes with it.
    if (early) early->drop();
    co_return std::move(session).err();
  }
  if (early) early->release();
  co_return json::json_string(id);
}

AsyncAnswer write_pty_input(LocalState& state, std::string id, std::string data) {
  co_return co_await write_session_input(*state.pty_sessions, id, std::move(data), "PTY session not found");
}

AsyncAnswer resize_pty(LocalState& state, std::string id, std::uint16_t cols, std::uint16_t rows) {
  co_return co_await resize_session(*state.pty_sessions, id, cols, rows, std::nullopt);
}

AsyncAnswer close_pty(LocalState& state, InvocationStamp stamp, std::string id) {
  co_return co_await close_session(*state.pty_sessions, stamp, id);
}

std::vector<CommandRow> command_rows() {
  return {
      sync_command<&get_startup_dir>("get_startup_dir"),
      // A tab's commands take effect in the order it sent them, each after
      // the one before has answered, as they did on the window's thread; the
      // tabs' queues run side by side. A shell's input never waits for room
      // (it is refused when full), so resizes and closes need no lane of
      // their own to get past it.
      async_command<&start_pty>("start_pty", {"cols", "rows", "id", "cwd"}).in_session_order().closed_by("close_pty"),
      async_command<&write_pty_input>("write_pty_input", {"id", "data"}).in_session_order(),
      async_command<&resize_pty>("resize_pty", {"id", "cols", "rows"}).in_session_order(),
      async_command<&close_pty>("close_pty", {"id"}).in_session_order(),
  };
}

}  // namespace velnorix::local
