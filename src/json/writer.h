#pragma once
// Writing JSON text in the two forms the program uses: compact (command
// answers, event payloads) and pretty (the files: two-space indent, ": "
// after keys, no line break after the last bracket). Values write object keys
// in the order they hold them (ascending bytes); records write their keys in
// field order through Writer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_text.h"
#include "json/value.h"

namespace velnorix::json {

enum class Style { compact, pretty };

// Appends `s` as a JSON string literal: \" \\ \b \t \n \f \r, other bytes
// below 0x20 as \u00xx (lower-case hex), everything else as the raw bytes
// (the slash, U+007F and all of UTF-8 included). This is on the path of every
// byte of terminal output, so clean runs are found a block at a time and
// copied whole.
void append_quoted(std::string& out, std::string_view s);
// As append_quoted, for a text that may hold bytes that are not UTF-8 (a
// file name as a server or the file system has it): each such byte is
// written as the escape of the lone low surrogate U+DC00 + its value
// (U+DC80 to U+DCFF, never part of real text), which the reader turns back
// into the byte, so the text survives a trip through a JSON peer unchanged.
void append_quoted_bytes(std::string& out, std::string_view s);
// The exact number of bytes append_quoted(out, s) appends, for callers that
// size one buffer for several pieces before writing them.
std::size_t quoted_size(std::string_view s);

// Number forms: integers plain; doubles as double_text() (value_rules.h)
// describes, a value that is not finite as null.
void append_uint(std::string& out, std::uint64_t u);
void append_int(std::string& out, std::int64_t i);
void append_double(std::string& out, double d);

// A whole value, appended in the given form.
void write_value(std::string& out, const Value& v, Style style = Style::compact);
std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);
inline JsonText to_json_text(const Value& v) { return JsonText{to_compact(v)}; }

// A streaming writer: the same calls give either form. Inside an object,
// call key() before each value; the writer places commas, line feeds and
// indentation. A value at the top level is written as is. Example:
//   std::string out;
//   Writer w(out, Style::pretty);
//   w.begin_object(); w.key("x"); w.integer(-5); w.key("list");
//   w.begin_array(); w.end_array(); w.end_object();
//   // out == "{\n  \"x\": -5,\n  \"list\": []\n}"
class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::compact) : out_(out), style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void string(std::string_view s);
  // A text that may hold bytes that are not UTF-8 (append_quoted_bytes).
  void byte_text(std::string_view s);
  void uint(std::uint64_t u);
  void integer(std::int64_t i);
  void number(double d);
  void boolean(bool b);
  void null();
  // A held value, laid out in this writer's form at the current level.
  void value(const Value& v);

  Style style() const { return style_; }
  std::string& out() { return out_; }

 private:
  void before_item();
  void open(char bracket);
  void close(char bracket);
  void newline_indent(std::size_t level);

  std::string& out_;
  Style style_;
  std::vector<bool> has_items_;  // one per open array or object
  bool after_key_ = false;
};

}  // namespace velnorix::json
