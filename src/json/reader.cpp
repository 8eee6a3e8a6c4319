#include "json/reader.h"

#include <algorithm>
#include <cstring>

#include "json/text_reader.h"

namespace velnorix::json {

Position position_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start;
  return p;
}

std::string ReadError::text() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

Result<Value, ReadError> parse(std::string_view text) {
  TextReader in(text);
  Value v;
  if (!in.parse_value(v) || !in.finish()) return in.error();
  return v;
}

}  // namespace velnorix::json
