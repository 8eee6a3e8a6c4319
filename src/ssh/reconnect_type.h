#pragma once
// How a supervised SSH session comes back after a lost connection, as the
// page names it in `reconnectType`.
#include <string_view>

#include "core/arg_reader.h"

namespace velnorix::ssh {

enum class ReconnectType { Manual, Simple, Screen, Tmux };

// In the order of the enumerators.
inline constexpr std::string_view kReconnectTypeNames[] = {"manual", "simple", "screen", "tmux"};

}  // namespace velnorix::ssh

namespace velnorix {

// A name, or an object with one of the names as its only key.
template <>
struct ArgReader<ssh::ReconnectType> {
  static Result<ssh::ReconnectType> read(const json::Value& v) {
    return read_enum_argument<ssh::ReconnectType>(v, ssh::kReconnectTypeNames);
  }
};

}  // namespace velnorix
