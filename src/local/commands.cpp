#include "local/commands.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <cerrno>

#include "base/nul_bytes.h"
#include "base/os_error.h"
#include "local/session.h"
#include "local/shell.h"
#include "store/settings.h"
#include "store/settings_store.h"

namespace velnorix::local {
namespace {

// A start directory must be a directory itself, not a link to one.
bool is_plain_directory(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory;
}

}  // namespace

Answer get_startup_dir(AppState& state) {
  auto dir = state.startup_dir->lock();
  if (!dir || !**dir) return json::json_null();
  return json::json_string(***dir);
}

Answer start_pty(AppHandle& app, LocalState& state, std::uint16_t cols, std::uint16_t rows, std::string id,
                 std::optional<std::string> cwd) {
  if (cwd)
    if (auto clean = refuse_nul_bytes(*cwd, "The start folder"); !clean) return clean.err();

  // Settings that cannot be read must not keep a shell from starting.
  auto settings = store::get_settings(app);
  const std::optional<std::string> shell_path =
      settings ? settings->shell_path : store::default_settings().shell_path;

  platform::PtyCommand command;
  command.program = choose_shell(shell_path);
  if (auto clean = refuse_nul_bytes(command.program, "The shell path"); !clean) return clean.err();
  command.env = {{"TERM", "xterm-256color"}};
  if (cwd && is_plain_directory(*cwd)) command.cwd = *cwd;

  // A tab that restarts its session reuses its id. The old shell runs on
  // until the new one has started, so a start that fails leaves the tab its
  // old session; once the new one stands, the table closes the old one, and
  // none of its output or its end can be taken for the new session's.
  SessionTable<PtySession>& sessions = *state.pty_sessions;
  auto start = sessions.begin(id);
  auto session = PtySession::start(app, id, command, platform::PtySize{rows, cols}, start.input());
  if (!session) {
    sessions.abandon(start);
    return session.err();
  }
  if (!sessions.open(start, std::move(session).value())) return error(os_error_text(ECANCELED));
  return json::json_string(id);
}

Answer write_pty_input(LocalState& state, const std::string& id, const std::string& data) {
  auto session = state.pty_sessions->find(id);
  if (!session) return error("PTY session not found");
  if (auto written = session->write(data); !written) return written.err();
  return json::json_null();
}

Answer resize_pty(LocalState& state, const std::string& id, std::uint16_t cols, std::uint16_t rows) {
  if (auto session = state.pty_sessions->find(id)) {
    if (auto resized = session->resize(cols, rows); !resized) return resized.err();
  }
  return json::json_null();
}

Answer close_pty(LocalState& state, const std::string& id) {
  state.pty_sessions->close(id);
  return json::json_null();
}

std::vector<CommandRow> command_rows() {
  return {
      sync_command<&get_startup_dir>("get_startup_dir"),
      sync_command<&start_pty>("start_pty", {"cols", "rows", "id", "cwd"}).closed_by("close_pty"),
      sync_command<&write_pty_input>("write_pty_input", {"id", "data"}),
      sync_command<&resize_pty>("resize_pty", {"id", "cols", "rows"}),
      sync_command<&close_pty>("close_pty", {"id"}),
  };
}

}  // namespace velnorix::local
