/*
 * Turns text into one POSIX shell word; empty text becomes '', still an argument.
 */
#include "ssh/shell_quote.h"

namespace velnorix::ssh {

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\"'\"'";
    else out += c;
  }
  out += '\'';
  return out;
}

}  // namespace velnorix::ssh
