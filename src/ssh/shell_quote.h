#pragma once
// Quoting for command lines run by the server's shell (exec requests): the
// one place that turns a text into a single shell word, so a path or name
// from outside never changes what a remote command does.
#include <string>
#include <string_view>

namespace velnorix::ssh {

// The POSIX single-quoted form of `text`: every byte kept as it is, each "'"
// written as '"'"'.
std::string shell_quote(std::string_view text);

}  // namespace velnorix::ssh
