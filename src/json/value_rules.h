#pragma once
// The rules by which a JSON value is read as one field kind, with the exact
// error texts the front end shows: "invalid type: string \"16\", expected u8",
// "invalid value: integer `300`, expected u8" and so on. The command
// dispatcher reads arguments with these directly; the record reader
// (json/record.h) builds on them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace velnorix::json {

// How a found value is named in messages: "null", "boolean `true`",
// "integer `-5`", "floating point `15.0`", "string \"16\"" (quotes and
// backslashes escaped, controls as \n, \t, \r, \0 or \u{1b}), "sequence",
// "map".
std::string describe_found(const Value& v);

// "invalid type: " + describe_found(found) + ", expected " + expected.
Error invalid_type(const Value& found, std::string_view expected);
// "invalid value: " + describe_found(found) + ", expected " + expected.
Error invalid_value(const Value& found, std::string_view expected);

// The text of a double as messages and the writers show it: the shortest
// digits that read back to the same double, plain with ".0" after a whole
// number when the decimal exponent lies in [-5, 15] ("15.0", "-0.0",
// "0.00001"), otherwise d.ddde±X ("1e+16", "1.5e-7"). Not finite: "null".
std::string double_text(double d);

// Expectation "a string". Any other JSON type, null included, fails.
Result<std::string> read_string(const Value& v);
// Expectation "a boolean": only true and false.
Result<bool> read_bool(const Value& v);
// Integers of the kind's range (expectations "u8", "u16", "u32", "u64",
// "i32"). An integer outside it is an invalid value; a double, even a whole
// one (15.0, 8e1, -0), is an invalid type.
Result<std::uint8_t> read_u8(const Value& v);
Result<std::uint16_t> read_u16(const Value& v);
Result<std::uint32_t> read_u32(const Value& v);
Result<std::uint64_t> read_u64(const Value& v);
Result<std::int32_t> read_i32(const Value& v);
// Expectation "a sequence"; the first bad element fails the whole list with
// that element's own error.
Result<std::vector<std::string>> read_string_list(const Value& v);
// A byte list is also read from {"base64": "<padded base64>"}, the form the
// page's bridge gives a byte array.
Result<std::vector<std::uint8_t>> read_byte_list(const Value& v);

// An enumeration given by its variant names, answering the index of the
// name. Accepts a string naming a variant, or an object with exactly one key
// naming a variant whose value is null ({"dark": null}). Messages:
// "unknown variant `x`, expected one of `a`, `b`, `c`" (one name: "`a`",
// two: "`a` or `b`"), "invalid value: map, expected map with a single key",
// "invalid type: ..., expected unit" for a non-null variant value, and
// "invalid type: ..., expected string or map" for any other value.
Result<std::size_t> read_enum(const Value& v, std::span<const std::string_view> names);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string variant_list(std::span<const std::string_view> names);

}  // namespace velnorix::json
