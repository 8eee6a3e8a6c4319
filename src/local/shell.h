#pragma once
// Which program a new local tab runs. The rules are pure functions over the
// settings' shell path, an environment look-up and a file check, so each
// platform's order can be tested without that platform.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velnorix::local {

// The value of an environment variable as stored, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// Whether the file system has an entry at a path (any kind, links followed).
using PathExists = std::function<bool(const std::string& path)>;
using LoginShell = std::function<std::optional<std::string>()>;

// True when `text` holds at least one character that is not Unicode white space.
bool has_non_blank(std::string_view text);

// The Windows order: the settings' path, the two fixed Git Bash paths, Git
// Bash under ProgramFiles and ProgramFiles(x86), COMSPEC, "cmd.exe".
std::string choose_windows_shell(const std::optional<std::string>& shell_path, const EnvLookup& env,
                                 const PathExists& exists);

// The POSIX order: the settings' path, $SHELL, the login shell of the
// password database, "/bin/sh".
std::string choose_posix_shell(const std::optional<std::string>& shell_path, const EnvLookup& env,
                               const LoginShell& login_shell);

// This platform's choice with the real environment.
std::string choose_shell(const std::optional<std::string>& shell_path);

}  // namespace velnorix::local
