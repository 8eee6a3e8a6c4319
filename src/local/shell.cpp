/*
 * Picks the program for a shell by trying candidates in a fixed order and returning the first that
 * qualifies. choose_shell supplies the real environment and system look-ups to the chooser for the
 * platform being built; both choosers get everything through their arguments and keep no state. A
 * configured path wins if has_non_blank finds a visible character in it, which it decides by
 * decoding the text one character at a time.
 */
#include "local/shell.h"

#include <cstdlib>
#include <filesystem>

#include "base/utf8_decoder.h"
#include "platform/pseudo_terminal.h"

namespace velnorix::local {
namespace {

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 character at `i`; an invalid byte counts as a character
// of its own (it is certainly not white space).
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A stray continuation byte or a sequence cut off by the end of the text lands here. Stepping
  // one byte keeps the caller's loop moving and the reads below in bounds.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E3 80 80 starts as 0x3, becomes 0xC0, then 0x3000, the
    // ideographic space.
    c = (c << 6) | (cont & 0x3F);
  }
  i += len;
  return c;
}

bool is_valid_utf8(std::string_view s) {
  std::string decoded;
  return append_valid_utf8(decoded, s) == 0 && decoded == s;
}

// A value that is not valid UTF-8 is treated as unset, so the choice falls through to the next
// candidate.
std::optional<std::string> unicode_env(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

bool has_non_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size())
    if (!is_white_space(next_char(text, i))) return true;
  return false;
}

std::string choose_windows_shell(const std::optional<std::string>& shell_path, const EnvLookup& env,
                                 const PathExists& exists) {
  // The path is returned as given, neither trimmed nor checked for existence.
  if (shell_path && has_non_blank(*shell_path)) return *shell_path;
  for (const char* fixed : {"C:\\Program Files\\Git\\bin\\bash.exe", "C:\\Program Files (x86)\\Git\\bin\\bash.exe"})
    if (exists(fixed)) return fixed;
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)"}) {
    if (auto base = unicode_env(env, var)) {
      std::string candidate = *base + "\\Git\\bin\\bash.exe";
      if (exists(candidate)) return candidate;
    }
  }
  if (auto comspec = unicode_env(env, "COMSPEC")) return *comspec;
  return "cmd.exe";
}

std::string choose_posix_shell(const std::optional<std::string>& shell_path, const EnvLookup& env,
                               const LoginShell& login_shell) {
  if (shell_path && has_non_blank(*shell_path)) return *shell_path;
  // An empty SHELL names no program; it counts as unset.
  if (auto shell = env("SHELL"); shell && !shell->empty()) return *shell;
  if (auto login = login_shell(); login && !login->empty()) return *login;
  // Empty values were passed over above, so the result is never an empty string.
  return "/bin/sh";
}

std::string choose_shell(const std::optional<std::string>& shell_path) {
  const EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
    // A string_view need not end in a NUL, which getenv requires, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
#ifdef _WIN32
  return choose_windows_shell(shell_path, env, [](const std::string& path) {
    std::error_code ec;
    // With the error_code overload a failed check gives false instead of throwing, and the next
    // candidate is tried.
    return std::filesystem::exists(path, ec);
  });
#else
  return choose_posix_shell(shell_path, env, [] { return platform::login_shell(); });
#endif
}

}  // namespace velnorix::local
