#pragma once
// Reading one command argument from the invocation's JSON object by its key,
// as the C++ type of the body's parameter, with the error texts the page
// shows unchanged.
//
// ArgReader<T> says how a present JSON value becomes a T. The plain kinds
// (text, integers, booleans, lists) are read here; a record or enumeration
// is read by a specialization that sits with the subsystem owning the type
// (store/command_arguments.h, ssh/reconnect_type.h, ...), so the core never
// includes a subsystem. A parameter type without a reader fails to compile.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"
#include "json/value_rules.h"

namespace velnorix {

// static Result<T> read(const json::Value& present);
// A reader that also has `static T absent()` makes its key optional: an
// absent key gives absent() instead of the missing-key error.
template <class T>
struct ArgReader;

template <>
struct ArgReader<std::string> {
  static Result<std::string> read(const json::Value& v) { return json::read_string(v); }
};
template <>
struct ArgReader<std::uint8_t> {
  static Result<std::uint8_t> read(const json::Value& v) { return json::read_u8(v); }
};
template <>
struct ArgReader<std::uint16_t> {
  static Result<std::uint16_t> read(const json::Value& v) { return json::read_u16(v); }
};
template <>
struct ArgReader<std::uint32_t> {
  static Result<std::uint32_t> read(const json::Value& v) { return json::read_u32(v); }
};
template <>
struct ArgReader<std::uint64_t> {
  static Result<std::uint64_t> read(const json::Value& v) { return json::read_u64(v); }
};
template <>
struct ArgReader<bool> {
  static Result<bool> read(const json::Value& v) { return json::read_bool(v); }
};
template <>
struct ArgReader<std::vector<std::string>> {
  static Result<std::vector<std::string>> read(const json::Value& v) { return json::read_string_list(v); }
};
template <>
struct ArgReader<std::vector<std::uint8_t>> {
  static Result<std::vector<std::uint8_t>> read(const json::Value& v) { return json::read_byte_list(v); }
};

// Optional kinds: an absent key and null both give no value; anything else
// is read as the inner kind, with its texts.
template <class T>
struct ArgReader<std::optional<T>> {
  static std::optional<T> absent() { return std::nullopt; }
  static Result<std::optional<T>> read(const json::Value& v) {
    if (v.is_null()) return std::optional<T>();
    auto inner = ArgReader<T>::read(v);
    if (!inner) return std::move(inner).err();
    return std::optional<T>(std::move(inner).value());
  }
};

// An enumeration read by its variant names (json::read_enum), for the
// readers of enumerations that subsystems own: `names` in the order of E's
// enumerators.
template <class E, std::size_t N>
Result<E> read_enum_argument(const json::Value& v, const std::string_view (&names)[N]) {
  auto index = json::read_enum(v, names);
  if (!index) return std::move(index).err();
  return static_cast<E>(*index);
}

// "invalid args `" + key + "` for command `" + command + "`: "
std::string argument_frame(std::string_view command, std::string_view key);
// The frame around "command " + command + " missing required key " + key.
Error missing_key(std::string_view command, std::string_view key);

// Reads `key` of `args` as a T. `args` is the invocation's arguments;
// anything but an object holds no keys. The error is the whole text the page
// receives, frame included.
template <class T>
Result<T> read_argument(std::string_view command, std::string_view key, const json::Value& args) {
  const json::Value* member = args.find(key);
  if (!member) {
    if constexpr (requires { ArgReader<T>::absent(); }) return ArgReader<T>::absent();
    else return missing_key(command, key);
  }
  Result<T> value = ArgReader<T>::read(*member);
  if (!value) return error(argument_frame(command, key) + value.err().text);
  return value;
}

}  // namespace velnorix
