#pragma once
// A cursor over JSON text: the syntax of the reader, its messages and
// positions, in small steps. parse() is built from it, and so is the record
// reader when it reads records straight from text (json/record.h), which is
// why it is public; other code wants parse() or RecordTable instead.
//
// Every step returns false after an error; the first error is kept (with the
// offset it was found at) and the cursor must not be used further.
// Positions follow one rule: a syntax error found at a byte that was looked
// at lies just past that byte, an error at the end of the text at the end;
// a record error lies where the cursor stood when it was found.
#include <cstddef>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"

namespace velnorix::json {

class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  std::size_t offset() const { return pos_; }
  bool failed() const { return failed_; }
  // The first error, with its position.
  ReadError error() const;

  // Fails with `message` at the current offset (record errors).
  bool fail_here(std::string message);
  // Fails with `message` at `offset`.
  bool fail_at(std::string message, std::size_t offset);

  // Skips whitespace; the next byte (0-255), or -1 at the end of the text.
  int peek();

  // A whole value into `out`; arrays and objects count towards kMaxDepth.
  bool parse_value(Value& out);
  // A value tested for syntax only (an unknown key's value): nothing is kept,
  // nesting is not limited and the call stack does not grow with it.
  bool skip_value();

  // A value that must be a scalar for a field kind with this expectation.
  // A string, number or literal is parsed into `out` (syntax errors as
  // usual); an array or object is the error "invalid type: sequence|map,
  // expected <expectation>" just before its bracket, and nothing is read.
  bool read_scalar(Value& out, std::string_view expectation);

  // Skips whitespace; when the next value is null, reads it and answers
  // true. Check failed() after a false answer.
  bool take_null();

  // Opens the array or object that must stand next. `accept` holds the
  // brackets allowed ("[", "{" or "[{"). Answers the bracket opened, or 0
  // after an error: another bracket is "invalid type: sequence|map, expected
  // <expectation>" before it; a scalar is read and is "invalid type: <found>,
  // expected <expectation>" after it; opening level kMaxDepth + 1 is
  // "recursion limit exceeded".
  int open(std::string_view accept, std::string_view expectation);

  // Inside an array: answers true with `more` telling whether an element
  // follows (`first` is true before the first element and is updated).
  bool next_element(bool& first, bool& more);
  // Closes the array after its last wanted element: "]" ends it, more
  // elements are "trailing characters" ("trailing comma" before "]").
  bool close_array();

  // Inside an object: like next_element, reading the key into `key` (escapes
  // decoded) when `more`, and leaving the cursor just after its closing quote.
  bool next_key(bool& first, bool& more, std::string& key);
  // The colon between a key and its value.
  bool colon();
  // Closes the object; next_key must have answered `more` false before.
  bool close_object();

  // After the top-level value: only whitespace may follow.
  bool finish();

 private:
  bool fail_past_peek(const char* message);
  bool enter(int bracket);
  void leave() { --depth_; }
  bool parse_scalar(Value& out);
  bool take_byte_array(Value& out);
  bool parse_string(std::string* out);
  bool parse_number(Value* out);
  bool parse_literal(const char* rest, std::size_t len);
  bool parse_hex4(unsigned& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool failed_ = false;
  std::string error_message_;
  std::size_t error_offset_ = 0;
};

}  // namespace velnorix::json
