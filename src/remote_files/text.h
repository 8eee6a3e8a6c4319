#pragma once
// Text helpers of the remote-file commands: names arrive as raw bytes from
// servers and leave as JSON text, and user input is trimmed the Unicode way.
#include <chrono>
#include <string>
#include <string_view>

namespace velnorix::remote_files {

// Whether `text` holds a NUL character: servers end paths there, and so
// does the local file system.
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// `text` without the Unicode White_Space characters at either end. Invalid
// bytes are not white space and stay.
std::string_view trim_white_space(std::string_view text);

// The full Unicode lower-case mapping (multi-character mappings and the
// final-sigma rule included), independent of the user's locale.
std::string full_lower_case(std::string_view utf8);

// A time limit in seconds for the error texts, with only the decimals it
// needs: 10 s as "10", 500 ms as "0.5".
std::string seconds_text(std::chrono::milliseconds limit);

}  // namespace velnorix::remote_files
