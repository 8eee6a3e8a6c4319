/*
 * Cleans and formats text, using ICU for the Unicode rules. The functions share no state. Trimming
 * returns a view into the caller's bytes, which must outlive it; the others build new strings.
 */
#include "remote_files/text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/locid.h>

#include "base/utf8_decoder.h"

namespace velnorix::remote_files {

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t incomplete = append_valid_utf8(out, bytes);
  // A sequence cut off at the end can never be completed here.
  if (incomplete) out += "\xEF\xBF\xBD";
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence, so the scan stops there and keeps
    // those bytes.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    start = next;
  }
  std::int32_t end = length;
  // The backward scan stops at start, so text of white space alone gives an empty view.
  while (end > start) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, start, prev, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string full_lower_case(std::string_view utf8) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  // The root locale: no Turkish or Lithuanian special cases, whatever the
  // machine's language.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string seconds_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000) {
    // Adding 1000 keeps leading zeros: 50 ms gives "1050", then "050", and ends as "0.05". The
    // remainder is not 0 here, so the trim below stops at a nonzero digit.
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

}  // namespace velnorix::remote_files
