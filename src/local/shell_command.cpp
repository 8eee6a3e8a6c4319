/*
 * Works out program, environment and start folder for a local shell. Only a NUL byte in the chosen
 * shell path is an error; an unusable folder is dropped and leaves `cwd` unset.
 */
#include "local/shell_command.h"

#include <filesystem>
#include <system_error>

#include "base/nul_bytes.h"
#include "local/shell.h"

namespace velnorix::local {
namespace {

// A start directory must be a directory itself, not a link to one.
bool is_plain_directory(const std::string& path) {
  if (path.empty()) return false;
  // With an error_code a missing or unreadable path does not throw; its type is simply not
  // `directory`.
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory;
}

}  // namespace

Result<platform::PtyCommand> shell_command(const Result<store::Settings>& settings,
                                           const std::optional<std::string>& cwd) {
  const std::optional<std::string> shell_path = settings ? settings->shell_path : store::default_settings().shell_path;
  platform::PtyCommand command;
  command.program = choose_shell(shell_path);
  if (auto clean = refuse_nul_bytes(command.program, "The shell path"); !clean) return clean.err();
  command.env = {{"TERM", "xterm-256color"}};
  if (cwd && is_plain_directory(*cwd)) command.cwd = *cwd;
  return command;
}

}  // namespace velnorix::local
