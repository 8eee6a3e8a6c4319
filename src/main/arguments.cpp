/*
 * Turns the JSON arguments of a command into std::any values whose C++ type follows from their
 * ArgKind. read_arguments goes through the specs in order; for each, read_argument settles missing
 * and null members, lets read_present convert the others and puts the frame before an error. The
 * values keep the positions of the specs, which is how command bodies find them.
 */
#include "main/arguments.h"

#include <array>

#include "json/value_rules.h"
#include "store/saved_connection.h"
#include "store/settings.h"

namespace velnorix {
namespace {

constexpr std::array<std::string_view, 4> kReconnectTypes = {"manual", "simple", "screen", "tmux"};
constexpr std::array<std::string_view, 2> kTransferModes = {"sftp", "scp"};

// A kind listed here may be missing or null, and none_of must then give the same type that
// read_present gives for it.
bool is_optional(ArgKind kind) {
  return kind == ArgKind::OptionalText || kind == ArgKind::OptionalU64 || kind == ArgKind::OptionalBool ||
         kind == ArgKind::ReconnectType;
}

template <class T>
Result<std::any> wrap(Result<T> r) {
  if (!r) return std::move(r).err();
  return std::any(std::move(r).value());
}

template <class T>
Result<std::any> wrap_optional(Result<T> r) {
  // The optional is built before the std::any because any_cast matches types exactly: a bare
  // string stored for OptionalText could not be taken out as an optional.
  if (!r) return std::move(r).err();
  return std::any(std::optional<T>(std::move(r).value()));
}

Result<std::any> read_present(ArgKind kind, const json::Value& v) {
  switch (kind) {
    case ArgKind::Text: return wrap(json::read_string(v));
    case ArgKind::OptionalText: return wrap_optional(json::read_string(v));
    case ArgKind::U8: return wrap(json::read_u8(v));
    case ArgKind::U16: return wrap(json::read_u16(v));
    case ArgKind::U32: return wrap(json::read_u32(v));
    case ArgKind::U64: return wrap(json::read_u64(v));
    case ArgKind::OptionalU64: return wrap_optional(json::read_u64(v));
    case ArgKind::Bool: return wrap(json::read_bool(v));
    case ArgKind::OptionalBool: return wrap_optional(json::read_bool(v));
    case ArgKind::TextList: return wrap(json::read_string_list(v));
    case ArgKind::ByteList: return wrap(json::read_byte_list(v));
    case ArgKind::ReconnectType: {
      // The index points into the list, so "tmux" is read as 3 and turned back into its text.
      auto index = json::read_enum(v, kReconnectTypes);
      if (!index) return std::move(index).err();
      return std::any(std::optional<std::string>(std::string(kReconnectTypes[*index])));
    }
    case ArgKind::TransferMode: {
      auto index = json::read_enum(v, kTransferModes);
      if (!index) return std::move(index).err();
      return std::any(std::string(kTransferModes[*index]));
    }
    case ArgKind::Settings: return wrap(store::settings_from_json(v));
    case ArgKind::SavedConnection: return wrap(store::saved_connection_from_json(v));
  }
  // Every enumerator returns above, so only a value outside the enum gets here.
  return error("unknown argument kind");
}

std::any none_of(ArgKind kind) {
  switch (kind) {
    case ArgKind::OptionalU64: return std::optional<std::uint64_t>();
    case ArgKind::OptionalBool: return std::optional<bool>();
    // Serves OptionalText and ReconnectType, which are both optional strings.
    default: return std::optional<std::string>();
  }
}

}  // namespace

Result<std::any> read_argument(std::string_view command, const ArgSpec& wanted, const json::Value& args) {
  const std::string frame =
      "invalid args `" + std::string(wanted.key) + "` for command `" + std::string(command) + "`: ";
  const json::Value* member = args.find(wanted.key);
  if (!member) {
    if (is_optional(wanted.kind)) return none_of(wanted.kind);
    // Without "cols", start_pty answers: invalid args `cols` for command `start_pty`: command
    // start_pty missing required key cols.
    return error(frame + "command " + std::string(command) + " missing required key " + std::string(wanted.key));
  }
  // Null for a required kind is not caught here but goes on to the reader of that kind.
  if (member->is_null() && is_optional(wanted.kind)) return none_of(wanted.kind);
  auto value = read_present(wanted.kind, *member);
  if (!value) return error(frame + value.err().text);
  return value;
}

Result<std::vector<std::any>> read_arguments(std::string_view command, const std::vector<ArgSpec>& specs,
                                             const json::Value& args) {
  std::vector<std::any> values;
  values.reserve(specs.size());
  for (const auto& wanted : specs) {
    auto value = read_argument(command, wanted, args);
    // Values already read are dropped, so a body never gets a partial list.
    if (!value) return std::move(value).err();
    values.push_back(std::move(value).value());
  }
  return values;
}

}  // namespace velnorix
