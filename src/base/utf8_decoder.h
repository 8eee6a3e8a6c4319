#pragma once
// Turns a byte stream that arrives in arbitrary chunks into UTF-8 text.
// A character split across two chunks is held back until its last byte
// arrives; only bytes that can never form a character become U+FFFD.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velnorix {

class Utf8StreamDecoder {
 public:
  // Valid text decoded from the bytes so far; an incomplete trailing
  // sequence stays pending for the next call.
  std::string decode(std::string_view bytes);
  // The same text, without a copy when it can be had: a chunk that is all
  // valid (the common case) comes back as a view of `bytes` itself, or of
  // its leading part when only an incomplete character at its end is held
  // back. Otherwise the text is decoded into `scratch` and a view of that
  // returned. The view lives as long as `bytes` and `scratch` do.
  std::string_view decode_view(std::string_view bytes, std::string& scratch);
  // Ends the stream: a pending incomplete sequence becomes U+FFFD.
  std::string finish();
  bool has_pending() const { return pending_len_ != 0; }

 private:
  char pending_[4] = {};
  std::size_t pending_len_ = 0;
};

// Appends `bytes` to `out` with every invalid sequence replaced by U+FFFD,
// one replacement per maximal invalid subpart (the WHATWG/Unicode practice).
// Returns the number of trailing bytes that form an incomplete but so far
// valid sequence; those are not appended.
std::size_t append_valid_utf8(std::string& out, std::string_view bytes);

// The character that starts at `i`, with `i` moved past it; nothing, with `i`
// unchanged, where the bytes there form no whole, valid character (the same
// rules as the decoder: no overlong forms, no surrogates).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);
// `text` without Unicode white space at either end; invalid bytes are kept
// and count as text.
std::string_view trim_unicode_white_space(std::string_view text);
// Whether `text` is empty or holds only Unicode white space.
bool is_unicode_blank(std::string_view text);

}  // namespace velnorix
