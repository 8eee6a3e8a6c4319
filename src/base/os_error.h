#pragma once
// How an operating-system failure reads everywhere: the system's message,
// then " (os error N)".
#include <cstring>
#include <string>

namespace velnorix {

inline std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace velnorix
