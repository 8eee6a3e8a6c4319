#pragma once
// The command a local start runs: the shell the settings (or, without
// them, the defaults) choose, TERM set to xterm-256color, and the start
// folder when it is a directory itself. Shared by start_pty and the early
// shell, so an early shell is adopted only when it is what the start would
// run.
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/pseudo_terminal.h"
#include "store/settings.h"

namespace velnorix::local {

// `settings` as get_settings gave them: settings that cannot be read must
// not keep a shell from starting, so a failure counts as the defaults.
Result<platform::PtyCommand> shell_command(const Result<store::Settings>& settings,
                                           const std::optional<std::string>& cwd);

}  // namespace velnorix::local
