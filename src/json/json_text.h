#pragma once
// Compact JSON text, already written: what a command answers with and what an
// event carries. Kept apart from std::string so plain text is never mistaken
// for JSON.
#include <string>
#include <string_view>

namespace velnorix::json {

struct JsonText {
  std::string text;
  friend bool operator==(const JsonText&, const JsonText&) = default;
};

inline JsonText json_null() { return JsonText{"null"}; }
// A JSON string literal with the writer's escapes.
JsonText json_string(std::string_view text);
// The same for a text that may hold bytes that are not UTF-8
// (append_quoted_bytes in writer.h).
JsonText json_byte_string(std::string_view text);

}  // namespace velnorix::json
