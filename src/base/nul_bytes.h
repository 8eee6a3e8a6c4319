#pragma once
// Paths, host names and port names reach the operating system as C strings,
// which end at the first NUL byte: a text holding one would name something
// other than it says. Such a text is refused before anything is opened.
#include <string>
#include <string_view>

#include "base/result.h"

namespace velnorix {

// `what` names the text for the error, e.g. "The path".
inline Status refuse_nul_bytes(std::string_view text, std::string_view what) {
  if (text.find('\0') == std::string_view::npos) return ok_status();
  return error(std::string(what) + " contains a NUL byte");
}

}  // namespace velnorix
