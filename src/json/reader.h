#pragma once
// Reading JSON text into a Value: the accepted syntax, the exact message of
// every syntax error and the line and column at which it was met.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace velnorix::json {

// Arrays and objects may nest this deep; opening one more level fails with
// "recursion limit exceeded".
inline constexpr std::size_t kMaxDepth = 127;

// A place in JSON text. Lines count from 1; the column is the number of bytes
// between the start of the line and the offset (bytes, not characters, and a
// carriage return is an ordinary byte of the line it ends).
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// Line and column of a byte offset into `text`.
Position position_of(std::string_view text, std::size_t offset);

// A failed read: its message and, for errors met in JSON text, where.
// Only text() is shown to anyone: "missing field `id` at line 9 column 3",
// or the message alone when there is no position.
struct ReadError {
  std::string message;
  std::optional<Position> position;

  std::string text() const;
  Error to_error() const { return Error{text()}; }
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// Arrays of at least this many items, every one an integer 0 to 255 written
// as plain digits, are read into a ByteArray.
inline constexpr std::size_t kMinByteArray = 64;

// Parses a whole text into one value of any type. Whitespace (space, tab,
// line feed, carriage return) may surround it; anything else after it is
// "trailing characters". Objects repeating a key keep the last value.
// Every array and object counts towards kMaxDepth.
Result<Value, ReadError> parse(std::string_view text);

}  // namespace velnorix::json
