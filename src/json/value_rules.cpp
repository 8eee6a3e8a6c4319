/*
 * Turns one held Value into a plain C++ value or an Error whose text names what was found and what
 * was expected. A reader tests the kind first and the range second, so a wrong kind ends in
 * invalid_type and an integer out of range in invalid_value; both take their wording from
 * describe_found. Nothing is coerced from one kind to another. The list readers run a scalar
 * reader on each element and hand its error up unchanged. The functions share no state and can be
 * called in any order.
 */
#include "json/value_rules.h"

#include <limits>

#include "json/base64.h"

namespace velnorix::json {

namespace {

// A found string as messages quote it: backslashes before quotes and
// backslashes, short escapes for the common controls, \u{..} for the rest.
std::string quote_found(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (const char c : s) {
    // Plain char may be signed, and a UTF-8 byte such as 0xC3 would then be negative and pass the
    // test for controls below. As unsigned it is 195 and is copied raw.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "\\u{";
          if (b >= 0x10) out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

// The limit is compared in 64 bits before the cast, so nothing is cut off: 300 read as u8 is
// refused, not turned into 44. A negative integer has the right type but a wrong value; a double
// falls through to the type error.
template <class T>
Result<T> read_unsigned(const Value& v, std::string_view expected) {
  if (v.is_uint()) {
    if (v.as_uint() <= std::numeric_limits<T>::max()) return static_cast<T>(v.as_uint());
    return invalid_value(v, expected);
  }
  if (v.is_neg_int()) return invalid_value(v, expected);
  return invalid_type(v, expected);
}

}  // namespace

std::string describe_found(const Value& v) {
  // kind() answers Array for a byte array too, so both forms are named alike.
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
    case Value::Kind::NegInt: return "integer `" + std::to_string(v.as_neg_int()) + "`";
    case Value::Kind::Double: return "floating point `" + double_text(v.as_double()) + "`";
    case Value::Kind::String: return "string " + quote_found(v.as_string());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "null";
}

Error invalid_type(const Value& found, std::string_view expected) {
  return Error{"invalid type: " + describe_found(found) + ", expected " + std::string(expected)};
}

Error invalid_value(const Value& found, std::string_view expected) {
  return Error{"invalid value: " + describe_found(found) + ", expected " + std::string(expected)};
}

Result<std::string> read_string(const Value& v) {
  if (v.is_string()) return v.as_string();
  return invalid_type(v, "a string");
}

Result<bool> read_bool(const Value& v) {
  if (v.is_bool()) return v.as_bool();
  return invalid_type(v, "a boolean");
}

Result<std::uint8_t> read_u8(const Value& v) { return read_unsigned<std::uint8_t>(v, "u8"); }
Result<std::uint16_t> read_u16(const Value& v) { return read_unsigned<std::uint16_t>(v, "u16"); }
Result<std::uint32_t> read_u32(const Value& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> read_u64(const Value& v) { return read_unsigned<std::uint64_t>(v, "u64"); }

// Value keeps integers from zero up as unsigned and the others as NegInt, so each half needs only
// its own limit: 2147483647 and -2147483648 pass, one step beyond either is an invalid value.
Result<std::int32_t> read_i32(const Value& v) {
  constexpr std::string_view kExpected = "i32";
  if (v.is_uint()) {
    if (v.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      return static_cast<std::int32_t>(v.as_uint());
    return invalid_value(v, kExpected);
  }
  if (v.is_neg_int()) {
    if (v.as_neg_int() >= std::numeric_limits<std::int32_t>::min()) return static_cast<std::int32_t>(v.as_neg_int());
    return invalid_value(v, kExpected);
  }
  return invalid_type(v, kExpected);
}

Result<std::vector<std::string>> read_string_list(const Value& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  // as_array() throws on a byte array, so it is expanded first; the new Value holds an Array,
  // which ends the recursion after one step. An empty one gives an empty list, otherwise the first
  // integer fails as not a string.
  if (v.is_byte_array()) return read_string_list(Value(v.items()));
  std::vector<std::string> out;
  out.reserve(v.as_array().size());
  for (const Value& e : v.as_array()) {
    auto s = read_string(e);
    if (!s) return std::move(s).err();
    out.push_back(std::move(s).value());
  }
  return out;
}

Result<std::vector<std::uint8_t>> read_byte_list(const Value& v) {
  // find() answers nullptr for anything but an object, so arrays go on to the checks below, as
  // does an object without this key, which fails there as a map.
  if (const Value* b64 = v.find("base64")) {
    if (!b64->is_string()) return invalid_type(*b64, "base64 text");
    auto bytes = decode_base64(b64->as_string());
    // A fixed text, where invalid_value would quote the whole undecodable string in the message.
    if (!bytes) return error("invalid value: string, expected base64 text");
    return std::move(*bytes);
  }
  if (!v.is_array()) return invalid_type(v, "a sequence");
  // The items are bytes already, so no range check is needed.
  if (v.is_byte_array()) return v.as_byte_array();
  std::vector<std::uint8_t> out;
  out.reserve(v.as_array().size());
  for (const Value& e : v.as_array()) {
    auto b = read_u8(e);
    if (!b) return std::move(b).err();
    out.push_back(*b);
  }
  return out;
}

std::string variant_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

Result<std::size_t> read_enum(const Value& v, std::span<const std::string_view> names) {
  const std::string* name = nullptr;
  const Value* content = nullptr;
  if (v.is_string()) {
    name = &v.as_string();
  } else if (v.is_object()) {
    // Checked before begin() is dereferenced, which an empty object would not allow.
    if (v.as_object().size() != 1) return Error{"invalid value: map, expected map with a single key"};
    name = &v.as_object().begin()->first;
    content = &v.as_object().begin()->second;
  } else {
    return invalid_type(v, "string or map");
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *name) {
      // Tested only once the name has matched, so an unknown name is reported ahead of a bad
      // content. For a plain string content stays nullptr.
      if (content && !content->is_null()) return invalid_type(*content, "unit");
      return i;
    }
  }
  // With no names variant_list would answer a bare "one of ", hence the separate message.
  if (names.empty()) return Error{"unknown variant `" + *name + "`, there are no variants"};
  return Error{"unknown variant `" + *name + "`, expected " + variant_list(names)};
}

}  // namespace velnorix::json
