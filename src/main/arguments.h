#pragma once
// Reading a command's arguments from its JSON object by key and kind, with the
// error texts the page shows unchanged.
#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace velnorix {

enum class ArgKind {
  Text,             // std::string
  OptionalText,     // std::optional<std::string>
  U8,               // std::uint8_t
  U16,              // std::uint16_t
  U32,              // std::uint32_t
  U64,              // std::uint64_t
  OptionalU64,      // std::optional<std::uint64_t>
  Bool,             // bool
  OptionalBool,     // std::optional<bool>
  TextList,         // std::vector<std::string>
  ByteList,         // std::vector<std::uint8_t>
  ReconnectType,    // std::optional<std::string>: "manual", "simple", "screen", "tmux"
  TransferMode,     // std::string: "sftp", "scp"
  Settings,         // store::Settings
  SavedConnection,  // store::SavedConnection
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// Reads one argument. `args` is the invocation's arguments; anything but an
// object holds no keys. The error is the whole text the page receives,
// frame included.
Result<std::any> read_argument(std::string_view command, const ArgSpec& wanted, const json::Value& args);

// Reads every argument in order; the first failure ends the reading.
Result<std::vector<std::any>> read_arguments(std::string_view command, const std::vector<ArgSpec>& specs,
                                             const json::Value& args);

}  // namespace velnorix
