#pragma once
// The JSON value held in memory: command arguments, the parsed settings file,
// the opaque settings fields. Numbers keep the form they were read in
// (unsigned, negative or double); objects hold each key once, in ascending
// byte order of the key (std::string compares as unsigned bytes).
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velnorix::json {

class Value;
using Array = std::vector<Value>;
// An array whose items are all integers 0 to 255, one byte each: the text
// reader holds a long such array (an upload's content) this way, where a
// Value per item would take some fifty times the memory. It is an array in
// every other respect (kind, equality, writing).
using ByteArray = std::vector<std::uint8_t>;
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  enum class Kind { Null, Bool, UInt, NegInt, Double, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(std::uint64_t u) : v_(u) {}
  Value(unsigned u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(std::int64_t i) { set_int(i); }
  Value(int i) { set_int(i); }
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  Value(ByteArray b) : v_(std::move(b)) {}

  Kind kind() const { return is_byte_array() ? Kind::Array : static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_uint() const { return kind() == Kind::UInt; }
  bool is_neg_int() const { return kind() == Kind::NegInt; }
  bool is_integer() const { return is_uint() || is_neg_int(); }
  bool is_double() const { return kind() == Kind::Double; }
  bool is_number() const { return is_integer() || is_double(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_byte_array() const { return std::holds_alternative<ByteArray>(v_); }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors; calling the wrong one is a programming error (throws).
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_neg_int() const { return std::get<NegInt>(v_).value; }
  double as_double() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  // Not for a byte array: as_byte_array(), or items() for either form.
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const ByteArray& as_byte_array() const { return std::get<ByteArray>(v_); }
  // The items of an array as Values, whichever form it is held in.
  Array items() const {
    if (!is_byte_array()) return as_array();
    Array out;
    out.reserve(as_byte_array().size());
    for (auto b : as_byte_array()) out.emplace_back(static_cast<std::uint64_t>(b));
    return out;
  }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Member of an object, or nullptr when absent or when this is no object.
  const Value* find(std::string_view key) const {
    if (!is_object()) return nullptr;
    auto it = as_object().find(key);
    return it == as_object().end() ? nullptr : &it->second;
  }

  friend bool operator==(const Value& a, const Value& b) {
    if (a.is_byte_array() != b.is_byte_array() && a.is_array() && b.is_array()) return a.items() == b.items();
    return a.v_ == b.v_;
  }

 private:
  // A negative integer, kept apart from a double and from an unsigned.
  struct NegInt {
    std::int64_t value;
    friend bool operator==(NegInt a, NegInt b) { return a.value == b.value; }
  };
  void set_int(std::int64_t i) {
    if (i < 0) v_ = NegInt{i};
    else v_ = static_cast<std::uint64_t>(i);
  }

  std::variant<std::nullptr_t, bool, std::uint64_t, NegInt, double, std::string, Array, Object, ByteArray> v_;
};

}  // namespace velnorix::json
