/*
 * Reads JSON text through one cursor, `pos_`, that only moves forward. A caller can build a whole
 * tree with `parse_value`, pass over a value with `skip_value`, or pull a container apart itself:
 * `open`, then `next_element` with `close_array`, or `next_key` and `colon` with `close_object`,
 * and `finish` once the document is read. These routes share the scanners for strings, numbers and
 * literals at the end. A failed step records a message and offset and returns false (0 from
 * `open`); nothing rewinds, so the caller must stop there and ask `error`.
 */
#include "json/text_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/value_rules.h"

namespace velnorix::json {

namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end a clean run inside a string: the quote, the backslash,
// controls, and every non-ASCII byte (its sequence is checked).
struct StringStops {
  bool stop[256] = {};
  constexpr StringStops() {
    for (int i = 0; i < 0x20; ++i) stop[i] = true;
    for (int i = 0x80; i < 0x100; ++i) stop[i] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
// Built at compile time. The vector scan in `parse_string` tests for the same set of bytes by
// comparison, so a change to one must be made in the other.
constexpr StringStops kStops;

// Expects a code point up to 0x10FFFF that is not a surrogate; `parse_string` sorts those out
// first. Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decimal exponent of the first significant digit of a number's text,
// saturated; used only to tell an overflow from an underflow.
long long scientific_exponent(std::string_view num) {
  // Example: "120.5" has three integer digits, the first one significant, so the result is 2. In
  // "0.0012e5" the first significant digit is at k = 2, which gives -3, and the exponent brings it
  // to 2.
  std::size_t i = 0;
  if (i < num.size() && num[i] == '-') ++i;
  long long lead = 0;
  bool found = false;
  long long int_digits = 0;
  for (; i < num.size() && is_digit(num[i]); ++i) {
    if (!found && num[i] != '0') {
      found = true;
      lead = int_digits;
    }
    ++int_digits;
  }
  long long sci = 0;
  if (found) sci = int_digits - 1 - lead;
  if (i < num.size() && num[i] == '.') {
    ++i;
    long long k = 0;
    for (; i < num.size() && is_digit(num[i]); ++i, ++k) {
      if (!found && num[i] != '0') {
        found = true;
        sci = -(k + 1);
      }
    }
  }
  long long exp = 0;
  if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < num.size() && (num[i] == '+' || num[i] == '-')) neg = num[i++] == '-';
    // Capping at every step keeps `exp * 10` far inside `long long` however many exponent digits
    // the text has.
    for (; i < num.size() && is_digit(num[i]); ++i) exp = std::min<long long>(exp * 10 + (num[i] - '0'), 1'000'000'000);
    if (neg) exp = -exp;
  }
  return sci + exp;
}

}  // namespace

// Failures keep only a byte offset; the position is worked out from the text here, when someone
// asks for it.
ReadError TextReader::error() const { return ReadError{error_message_, position_of(text_, error_offset_)}; }

// The first failure wins, so a later one met while callers unwind cannot replace the message
// nearest the cause. The offset is clamped because `fail_past_peek` at the end of the text passes
// one more than its size. Returning false lets callers write `return fail_at(...)`.
bool TextReader::fail_at(std::string message, std::size_t offset) {
  if (!failed_) {
    failed_ = true;
    error_message_ = std::move(message);
    error_offset_ = std::min(offset, text_.size());
  }
  return false;
}

bool TextReader::fail_here(std::string message) { return fail_at(std::move(message), pos_); }

// `peek` leaves its byte unread, so one is added to put the offset just past it, where `fail_here`
// would be after a byte was consumed.
bool TextReader::fail_past_peek(const char* message) { return fail_at(message, pos_ + 1); }

// Moves `pos_` over whitespace but does not consume the byte it returns. Going through `unsigned
// char` keeps a 0xFF byte at 255, distinct from the -1 that means end of text.
int TextReader::peek() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

// Call only when `peek` has just returned a bracket, since one byte is consumed unchecked. The
// level taken here is given back by `close_array` or `close_object`. At the limit neither the
// depth nor the cursor changes. This limit is also what bounds the recursion of `parse_value`.
bool TextReader::enter(int bracket) {
  (void)bracket;
  if (depth_ >= kMaxDepth) return fail_past_peek("recursion limit exceeded");
  ++depth_;
  ++pos_;
  return true;
}

// Recurses for nested items. `out` is assigned only once the value is complete, so a failure
// leaves it as it was.
bool TextReader::parse_value(Value& out) {
  const int c = peek();
  if (c < 0) return fail_past_peek("EOF while parsing a value");
  if (c == '[') {
    if (!enter(c)) return false;
    // On false the cursor still stands just past the bracket, so the loop below reads the same
    // items again from the start.
    if (take_byte_array(out)) return true;
    Array items;
    bool first = true, more = false;
    for (;;) {
      if (!next_element(first, more)) return false;
      if (!more) break;
      Value item;
      if (!parse_value(item)) return false;
      items.push_back(std::move(item));
    }
    if (!close_array()) return false;
    out = Value(std::move(items));
    return true;
  }
  if (c == '{') {
    if (!enter(c)) return false;
    Object members;
    bool first = true, more = false;
    std::string key;
    for (;;) {
      if (!next_key(first, more, key)) return false;
      if (!more) break;
      Value item;
      if (!colon() || !parse_value(item)) return false;
      // A repeated key takes the later value: {"a":1,"a":2} ends with "a" as 2.
      members.insert_or_assign(std::move(key), std::move(item));
      key = std::string();
    }
    if (!close_object()) return false;
    out = Value(std::move(members));
    return true;
  }
  return parse_scalar(out);
}

namespace {

// The items of the byte array whose text begins at `p` (just past its "["),
// and the end of that text (just past its "]"); none when it is not one: an
// item that is not plain digits of 0 to 255, or anything that is not JSON,
// which the general reading then reports as ever. One pass over the text:
// it may be tens of megabytes.
std::optional<ByteArray> take_byte_items(const char*& p, const char* const end) {
  auto space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  const char* at = p;
  while (at < end && space(*at)) ++at;
  if (at < end && *at == ']') return std::nullopt;  // empty: an ordinary array
  // `end` is the end of the whole text, not of this array, so the first reservation is capped at
  // 65536 / 4 = 16384 items. Otherwise a short array early in a large text would reserve for all
  // that follows it.
  ByteArray bytes;
  // About four bytes of text an item ("255,"); more is reserved as it comes.
  bytes.reserve(static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - at, 1 << 16)) / 4);
  for (;;) {
    while (at < end && space(*at)) ++at;
    const char* const first = at;
    unsigned value = 0;
    // Up to four digits are read, one more than is allowed, so "1234" is seen as too long while
    // `value` stays small. The unsigned cast turns characters below '0' into large numbers, so one
    // comparison covers both ends of the range.
    while (at < end && at - first < 4 && static_cast<unsigned>(*at - '0') < 10)
      value = value * 10 + static_cast<unsigned>(*at++ - '0');
    const auto digits = at - first;
    // No digits covers a minus sign, a quote or a nested bracket. "07" is refused for its leading
    // zero, while a single "0" passes.
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && *first == '0')) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(value));
    while (at < end && space(*at)) ++at;
    if (at >= end) return std::nullopt;
    if (*at == ']') {
      // `p` is written only on success; the caller's position depends on that when the array is
      // refused.
      p = at + 1;
      return bytes;
    }
    if (*at != ',') return std::nullopt;
    ++at;
  }
}

}  // namespace

// Runs after `enter`, with `pos_` just past the bracket. Success consumes the closing bracket and
// gives up the level, so `close_array` must not follow. An array with fewer than `kMinByteArray`
// items stays an ordinary one, so the kind of value depends on length as well as content.
bool TextReader::take_byte_array(Value& out) {
  const char* p = text_.data() + pos_;
  auto bytes = take_byte_items(p, text_.data() + text_.size());
  if (!bytes || bytes->size() < kMinByteArray) return false;
  pos_ = static_cast<std::size_t>(p - text_.data());
  leave();
  out = Value(std::move(*bytes));
  return true;
}

// Checks syntax as it goes but stores nothing: strings and numbers are scanned with a null target.
// A number's range is therefore not tested, so 1e999 is skipped here though `parse_value` refuses
// it. `depth_` is not touched.
bool TextReader::skip_value() {
  // Brackets still open, innermost last: no recursion, no depth limit.
  std::string open;
  for (;;) {
    // A value must begin here.
    int c = peek();
    if (c < 0) return fail_past_peek("EOF while parsing a value");
    bool value_done = false;
    if (c == '[') {
      ++pos_;
      const int d = peek();
      if (d < 0) return fail_past_peek("EOF while parsing a list");
      if (d == ']') {
        ++pos_;
        value_done = true;
      } else {
        // The array has a first item, so the outer loop goes round to read it as a value.
        open.push_back('[');
        continue;
      }
    } else if (c == '{') {
      ++pos_;
      const int d = peek();
      if (d < 0) return fail_past_peek("EOF while parsing an object");
      if (d == '}') {
        ++pos_;
        value_done = true;
      } else {
        // The first key and its colon are read before the bracket is pushed, so the outer loop
        // finds a value next, as it does for an array item.
        if (d != '"') return fail_past_peek("key must be a string");
        ++pos_;
        if (!parse_string(nullptr) || !colon()) return false;
        open.push_back('{');
        continue;
      }
    } else {
      switch (c) {
        case 'n':
          ++pos_;
          if (!parse_literal("ull", 3)) return false;
          break;
        case 't':
          ++pos_;
          if (!parse_literal("rue", 3)) return false;
          break;
        case 'f':
          ++pos_;
          if (!parse_literal("alse", 4)) return false;
          break;
        case '"':
          ++pos_;
          if (!parse_string(nullptr)) return false;
          break;
        default:
          if (c == '-' || is_digit(static_cast<char>(c))) {
            if (!parse_number(nullptr)) return false;
          } else {
            return fail_past_peek("expected value");
          }
      }
      value_done = true;
    }
    (void)value_done;
    // After a value: close what ends here, or move to the next item.
    for (;;) {
      // Closing a container completes a value of the container around it, so this loop repeats
      // until a comma leads to another item or nothing is open. In [[1],2] the inner bracket pops
      // one level, then the comma breaks out to read 2.
      if (open.empty()) return true;
      const int d = peek();
      if (open.back() == '[') {
        if (d < 0) return fail_past_peek("EOF while parsing a list");
        if (d == ']') {
          ++pos_;
          open.pop_back();
          continue;
        }
        if (d != ',') return fail_past_peek("expected `,` or `]`");
        ++pos_;
        // Looks beyond the comma so that [1,] is reported as a trailing comma and not as a missing
        // value.
        const int e = peek();
        if (e == ']') return fail_past_peek("trailing comma");
        if (e < 0) return fail_past_peek("EOF while parsing a value");
        break;
      }
      if (d < 0) return fail_past_peek("EOF while parsing an object");
      if (d == '}') {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (d != ',') return fail_past_peek("expected `,` or `}`");
      ++pos_;
      const int e = peek();
      if (e == '}') return fail_past_peek("trailing comma");
      if (e < 0) return fail_past_peek("EOF while parsing a value");
      if (e != '"') return fail_past_peek("key must be a string");
      ++pos_;
      if (!parse_string(nullptr) || !colon()) return false;
      break;
    }
  }
}

// Accepts a scalar of whatever type; `expectation` only words the message for a container, and
// checking the type is left to the caller. The bracket is not consumed, so that error points at
// it.
bool TextReader::read_scalar(Value& out, std::string_view expectation) {
  const int c = peek();
  if (c < 0) return fail_past_peek("EOF while parsing a value");
  if (c == '[') return fail_here("invalid type: sequence, expected " + std::string(expectation));
  if (c == '{') return fail_here("invalid type: map, expected " + std::string(expectation));
  return parse_scalar(out);
}

// False has two meanings: the next value does not begin with 'n', with only whitespace consumed
// and no error recorded, or it does but is not `null`, which records a failure.
bool TextReader::take_null() {
  if (peek() != 'n') return false;
  ++pos_;
  return parse_literal("ull", 3);
}

// Returns the bracket it entered, or 0 with a failure recorded. `accept` holds the brackets the
// caller can take, such as "[{" for both.
int TextReader::open(std::string_view accept, std::string_view expectation) {
  const int c = peek();
  if (c < 0) {
    fail_past_peek("EOF while parsing a value");
    return 0;
  }
  if (c == '[' || c == '{') {
    if (accept.find(static_cast<char>(c)) == std::string_view::npos) {
      fail_here(std::string("invalid type: ") + (c == '[' ? "sequence" : "map") + ", expected " +
                std::string(expectation));
      return 0;
    }
    return enter(c) ? c : 0;
  }
  Value found;
  // The scalar is read in full so the message can describe what was found. If it is malformed, its
  // own syntax error is reported and not a type mismatch.
  if (!parse_scalar(found)) return 0;
  fail_here(invalid_type(found, expectation).text);
  return 0;
}

// Start with `first` true and pass the same flag each time. When `more` comes back true the cursor
// is before an element the caller must read; when false the closing bracket is still unread, for
// `close_array`. `more` is not set on failure, so test the result first.
bool TextReader::next_element(bool& first, bool& more) {
  const int c = peek();
  if (c < 0) return fail_past_peek("EOF while parsing a list");
  if (c == ']') {
    more = false;
    return true;
  }
  if (first) {
    first = false;
    more = true;
    return true;
  }
  if (c != ',') return fail_past_peek("expected `,` or `]`");
  ++pos_;
  const int d = peek();
  if (d == ']') return fail_past_peek("trailing comma");
  if (d < 0) return fail_past_peek("EOF while parsing a value");
  more = true;
  return true;
}

// Also serves callers that stop before the end of the array: a leftover element is reported as
// trailing characters, and a comma directly before the bracket as a trailing comma.
bool TextReader::close_array() {
  const int c = peek();
  if (c == ']') {
    ++pos_;
    --depth_;
    return true;
  }
  if (c < 0) return fail_past_peek("EOF while parsing a list");
  if (c == ',') {
    ++pos_;
    if (peek() == ']') return fail_past_peek("trailing comma");
  }
  return fail_past_peek("trailing characters");
}

// Follows the protocol of `next_element`, but consumes the key as well. The caller must then call
// `colon` before reading the value.
bool TextReader::next_key(bool& first, bool& more, std::string& key) {
  const int c = peek();
  if (c < 0) return fail_past_peek("EOF while parsing an object");
  if (c == '}') {
    more = false;
    return true;
  }
  if (first) {
    first = false;
    if (c != '"') return fail_past_peek("key must be a string");
  } else if (c == ',') {
    ++pos_;
    const int d = peek();
    if (d == '}') return fail_past_peek("trailing comma");
    if (d < 0) return fail_past_peek("EOF while parsing a value");
    if (d != '"') return fail_past_peek("key must be a string");
  } else {
    return fail_past_peek("expected `,` or `}`");
  }
  ++pos_;
  // `parse_string` appends, so a key left from the previous member has to be cleared first.
  key.clear();
  if (!parse_string(&key)) return false;
  more = true;
  return true;
}

bool TextReader::colon() {
  const int c = peek();
  if (c == ':') {
    ++pos_;
    return true;
  }
  if (c < 0) return fail_past_peek("EOF while parsing an object");
  return fail_past_peek("expected `:`");
}

bool TextReader::close_object() {
  const int c = peek();
  if (c == '}') {
    ++pos_;
    --depth_;
    return true;
  }
  if (c < 0) return fail_past_peek("EOF while parsing an object");
  if (c == ',') return fail_past_peek("trailing comma");
  return fail_past_peek("trailing characters");
}

bool TextReader::finish() {
  if (peek() >= 0) return fail_past_peek("trailing characters");
  return true;
}

// Brackets are not handled here and end as "expected value"; callers that accept containers test
// for them beforehand.
bool TextReader::parse_scalar(Value& out) {
  const int c = peek();
  switch (c) {
    case 'n':
      ++pos_;
      if (!parse_literal("ull", 3)) return false;
      out = Value();
      return true;
    case 't':
      ++pos_;
      if (!parse_literal("rue", 3)) return false;
      out = Value(true);
      return true;
    case 'f':
      ++pos_;
      if (!parse_literal("alse", 4)) return false;
      out = Value(false);
      return true;
    case '"': {
      ++pos_;
      std::string s;
      if (!parse_string(&s)) return false;
      out = Value(std::move(s));
      return true;
    }
    default:
      // Unlike the other cases, the first byte is left unread, because `parse_number` needs the
      // sign or leading digit.
      if (c == '-' || (c >= 0 && is_digit(static_cast<char>(c)))) return parse_number(&out);
      if (c < 0) return fail_past_peek("EOF while parsing a value");
      return fail_past_peek("expected value");
  }
}

// The caller has consumed the first letter. What follows the word is not examined: in "nullx" the
// x is left for the next step that expects a separator or the end.
bool TextReader::parse_literal(const char* rest, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) {
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    if (text_[pos_++] != rest[i]) return fail_here("expected ident");
  }
  return true;
}

// Takes exactly four digits, so the result is at most 0xFFFF. "20AC" builds up as 0x2, 0x20,
// 0x20A, 0x20AC.
bool TextReader::parse_hex4(unsigned& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
    const int h = hex_value(text_[pos_++]);
    if (h < 0) return fail_here("invalid escape");
    out = out * 16 + static_cast<unsigned>(h);
  }
  return true;
}

// Starts just past the opening quote and consumes the closing one. Text is appended to `out`, or
// only checked when `out` is null; a failure can leave part of the string there. `run` marks the
// first byte not yet copied, so plain stretches are appended in one piece.
bool TextReader::parse_string(std::string* out) {
  const std::size_t n = text_.size();
  const char* data = text_.data();
  std::size_t run = pos_;
  for (;;) {
    // Scanned in a local: stores to pos_ through `this` would otherwise be
    // made for every byte, since the bytes read might alias it.
    std::size_t at = pos_;
#if defined(__SSE2__)
    // Sixteen bytes at a time: as signed bytes, a control and a non-ASCII
    // byte are both below 0x20.
    const __m128i below = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    for (; at + 16 <= n; at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      const __m128i stops =
          _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      // The lowest set bit is the first stop: a quote in the fifth byte sets bit 4 and moves `at`
      // by 4. The nonzero test matters because `__builtin_ctz` is undefined for 0. The byte loop
      // below handles the last bytes, fewer than sixteen.
      if (const int mask = _mm_movemask_epi8(stops)) {
        at += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        break;
      }
    }
#endif
    while (at < n && !kStops.stop[static_cast<unsigned char>(data[at])]) ++at;
    pos_ = at;
    if (pos_ >= n) return fail_here("EOF while parsing a string");
    const unsigned char b = static_cast<unsigned char>(data[pos_]);
    if (b >= 0x80) {
      // One UTF-8 sequence; a bad byte fails just past itself.
      std::size_t need;
      // Some lead bytes narrow the range of the byte after them: E0 and F0 to exclude overlong
      // forms, ED to exclude surrogates, F4 to exclude values above 0x10FFFF. So ED A0 80 fails at
      // A0.
      unsigned char lo = 0x80, hi = 0xBF;
      if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
      } else {
        ++pos_;
        return fail_here("invalid unicode code point");
      }
      ++pos_;
      for (std::size_t k = 0; k < need; ++k) {
        if (pos_ >= n) return fail_here("EOF while parsing a string");
        const unsigned char cb = static_cast<unsigned char>(data[pos_++]);
        if (cb < lo || cb > hi) return fail_here("invalid unicode code point");
        // Only the first continuation byte has a narrowed range; the rest use the full one.
        lo = 0x80;
        hi = 0xBF;
      }
      // `run` is left alone, so the checked sequence is copied later with the text around it.
      continue;
    }
    if (out) out->append(data + run, pos_ - run);
    if (b == '"') {
      ++pos_;
      return true;
    }
    if (b != '\\') {
      ++pos_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++pos_;
    if (pos_ >= n) return fail_here("EOF while parsing a string");
    const char e = data[pos_++];
    char decoded = 0;
    switch (e) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case '/': decoded = '/'; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      case 'u': {
        unsigned cp;
        if (!parse_hex4(cp)) return false;
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
          // A byte that is not UTF-8, as the writer's byte texts carry it.
          if (out) out->push_back(static_cast<char>(cp - 0xDC00));
          run = pos_;
          continue;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          for (const char want : {'\\', 'u'}) {
            if (pos_ >= n) return fail_here("EOF while parsing a string");
            if (data[pos_++] != want) return fail_here("unexpected end of hex escape");
          }
          unsigned low;
          if (!parse_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          // Example: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, cp);
        run = pos_;
        continue;
      }
      default:
        return fail_here("invalid escape");
    }
    if (out) out->push_back(decoded);
    run = pos_;
  }
}

// Needs `pos_` on a minus sign or digit, since that byte is read without a bounds check. The first
// pass checks the grammar and gathers the integer part; conversion happens only when `out` is
// given.
bool TextReader::parse_number(Value* out) {
  const std::size_t n = text_.size();
  const char* data = text_.data();
  const std::size_t start = pos_;
  bool negative = false;
  if (data[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) return fail_here("EOF while parsing a value");
  const char first = data[pos_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    if (pos_ < n && is_digit(data[pos_])) return fail_past_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (pos_ < n && is_digit(data[pos_])) {
      const auto d = static_cast<std::uint64_t>(data[pos_] - '0');
      if (!overflow) {
        // Tests before multiplying, so `significand` cannot wrap. With 1844674407370955161 a
        // further 5 gives exactly the 64-bit maximum and is kept; a further 6 sets `overflow`. The
        // remaining digits are still consumed.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
        else significand = significand * 10 + d;
      }
      ++pos_;
    }
  } else {
    return fail_here("invalid number");
  }
  // An integer too large for 64 bits is not an error; it is converted as a double and may lose
  // precision.
  bool is_double = overflow;
  if (pos_ < n && data[pos_] == '.') {
    is_double = true;
    ++pos_;
    if (pos_ >= n) return fail_past_peek("EOF while parsing a value");
    if (!is_digit(data[pos_])) return fail_past_peek("invalid number");
    while (pos_ < n && is_digit(data[pos_])) ++pos_;
  }
  if (pos_ < n && (data[pos_] == 'e' || data[pos_] == 'E')) {
    is_double = true;
    ++pos_;
    if (pos_ < n && (data[pos_] == '+' || data[pos_] == '-')) ++pos_;
    if (pos_ >= n) return fail_here("EOF while parsing a value");
    if (!is_digit(data[pos_++])) return fail_here("invalid number");
    while (pos_ < n && is_digit(data[pos_])) ++pos_;
  }
  if (!out) return true;
  if (!is_double) {
    if (!negative) {
      *out = Value(significand);
      return true;
    }
    // The magnitude 2^63 is valid only as a negative and has no positive `int64_t` to negate, so
    // it maps directly to the minimum. Anything larger falls through to the double conversion.
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (significand != 0 && significand <= kMinMagnitude) {
      *out = Value(significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(significand));
      return true;
    }
    // An integer cannot carry the sign of "-0", so it becomes a double.
    if (significand == 0) {
      *out = Value(-0.0);
      return true;
    }
  }
  double d = 0;
  const auto [end, ec] = std::from_chars(data + start, data + pos_, d);
  if (ec == std::errc::result_out_of_range) {
    // `from_chars` gives the same error for too large and too small and leaves `d` unset, so the
    // exponent decides: 1e400 fails, while -1e-400 becomes -0.0.
    if (scientific_exponent(text_.substr(start, pos_ - start)) > 0) return fail_here("number out of range");
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != data + pos_) {
    return fail_here("invalid number");
  }
  *out = Value(d);
  return true;
}

}  // namespace velnorix::json
