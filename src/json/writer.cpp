#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8_decoder.h"
#include "json/json_text.h"
#include "json/value_rules.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velnorix::json {

namespace {

// The escape of each byte that needs one; empty for the others.
struct EscapeTable {
  char text[256][7] = {};
  unsigned char len[256] = {};
  constexpr EscapeTable() {
    constexpr char kHex[] = "0123456789abcdef";
    for (int c = 0; c < 0x20; ++c) {
      const char seq[7] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF], 0};
      for (int i = 0; i < 7; ++i) text[c][i] = seq[i];
      len[c] = 6;
    }
    set('\b', 'b');
    set('\t', 't');
    set('\n', 'n');
    set('\f', 'f');
    set('\r', 'r');
    set('"', '"');
    set('\\', '\\');
  }
  constexpr void set(char c, char e) {
    const auto b = static_cast<unsigned char>(c);
    text[b][0] = '\\';
    text[b][1] = e;
    text[b][2] = 0;
    len[b] = 2;
  }
};
constexpr EscapeTable kEscapes;

// The first byte in [p, end) that needs an escape, or end.
inline const char* find_escape(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // v <= 0x1F (unsigned) exactly when saturating v - 0x1F is zero.
    const __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(v, control_max), _mm_setzero_si128());
    const __m128i hits = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p)
    if (kEscapes.len[static_cast<unsigned char>(*p)] != 0) return p;
  return end;
}

// How many bytes the escapes of [p, end) add: five for a control written
// as \u00xx, one for the two-byte escapes. Per-byte weights are summed with
// SAD, which needs no popcount instruction.
inline std::size_t escape_growth(const char* p, const char* end) {
  std::size_t extra = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(v, control_max), zero);
    const __m128i two = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    // \b \t \n \f \r: controls with a two-byte escape.
    __m128i short_control = _mm_cmpeq_epi8(v, _mm_set1_epi8('\b'));
    short_control = _mm_or_si128(short_control, _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
    short_control = _mm_or_si128(short_control, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    short_control = _mm_or_si128(short_control, _mm_cmpeq_epi8(v, _mm_set1_epi8('\f')));
    short_control = _mm_or_si128(short_control, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    __m128i weight = _mm_sub_epi8(_mm_and_si128(control, _mm_set1_epi8(5)), _mm_and_si128(short_control, _mm_set1_epi8(4)));
    weight = _mm_or_si128(weight, _mm_and_si128(two, _mm_set1_epi8(1)));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(weight, zero));
    p += 16;
  }
  extra = static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
          static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
  for (; p < end; ++p) {
    const unsigned len = kEscapes.len[static_cast<unsigned char>(*p)];
    if (len != 0) extra += len - 1;
  }
  return extra;
}

void indent(std::string& out, std::size_t level) {
  out.push_back('\n');
  out.append(2 * level, ' ');
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  // Sized once from an exact count: terminal output is dense with ESC (six
  // bytes escaped), so a guessed reserve would regrow and copy large buffers.
  const char* p = s.data();
  const char* const end = p + s.size();
  const std::size_t at = out.size();
  out.resize(at + s.size() + escape_growth(p, end) + 2);
  char* w = out.data() + at;
  *w++ = '"';
  for (;;) {
    const char* q = find_escape(p, end);
    std::memcpy(w, p, static_cast<std::size_t>(q - p));
    w += q - p;
    if (q == end) break;
    const auto b = static_cast<unsigned char>(*q);
    std::memcpy(w, kEscapes.text[b], kEscapes.len[b]);
    w += kEscapes.len[b];
    p = q + 1;
  }
  *w = '"';
}

namespace {

// Whether `s` is all well-formed UTF-8.
bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!next_code_point(s, i)) return false;
  return true;
}

}  // namespace

void append_quoted_bytes(std::string& out, std::string_view s) {
  std::string valid;
  valid.reserve(s.size());
  std::size_t i = 0;
  // Valid runs are quoted as usual, between the escapes of the bad bytes.
  out.push_back('"');
  auto flush = [&] {
    if (valid.empty()) return;
    std::string quoted;
    append_quoted(quoted, valid);
    out.append(quoted, 1, quoted.size() - 2);
    valid.clear();
  };
  while (i < s.size()) {
    const std::size_t at = i;
    if (next_code_point(s, i)) {
      valid.append(s.substr(at, i - at));
      continue;
    }
    flush();
    static constexpr char kHex[] = "0123456789abcdef";
    const auto b = static_cast<unsigned char>(s[i++]);
    out += "\\udc";
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  flush();
  out.push_back('"');
}

std::size_t quoted_size(std::string_view s) {
  return s.size() + escape_growth(s.data(), s.data() + s.size()) + 2;
}

JsonText json_string(std::string_view text) {
  JsonText t;
  append_quoted(t.text, text);
  return t;
}

JsonText json_byte_string(std::string_view text) {
  JsonText t;
  append_quoted_bytes(t.text, text);
  return t;
}

void append_uint(std::string& out, std::uint64_t u) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, r.ptr);
}

void append_int(std::string& out, std::int64_t i) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form ("-1.2345e+06"), then
  // laid out by the exponent of the first digit.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t i = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  const std::size_t e_at = sci.find('e');
  char digits[20];
  std::size_t nd = 0;
  for (std::size_t k = i; k < e_at; ++k)
    if (sci[k] != '.') digits[nd++] = sci[k];
  int exp = 0;
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);

  if (exp >= -5 && exp <= 15) {
    if (exp >= 0) {
      const auto int_len = static_cast<std::size_t>(exp) + 1;
      if (nd <= int_len) {
        out.append(digits, nd);
        out.append(int_len - nd, '0');
        out += ".0";
      } else {
        out.append(digits, int_len);
        out.push_back('.');
        out.append(digits + int_len, nd - int_len);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, nd);
    }
    return;
  }
  out.push_back(digits[0]);
  if (nd > 1) {
    out.push_back('.');
    out.append(digits + 1, nd - 1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  append_uint(out, static_cast<std::uint64_t>(exp < 0 ? -exp : exp));
}

std::string double_text(double d) {
  std::string out;
  append_double(out, d);
  return out;
}

void write_value(std::string& out, const Value& v, Style style) {
  Writer w(out, style);
  w.value(v);
}

std::string to_compact(const Value& v) {
  std::string out;
  write_value(out, v, Style::compact);
  return out;
}

std::string to_pretty(const Value& v) {
  std::string out;
  write_value(out, v, Style::pretty);
  return out;
}

void Writer::newline_indent(std::size_t level) { indent(out_, level); }

void Writer::before_item() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (style_ == Style::pretty) newline_indent(has_items_.size());
}

void Writer::open(char bracket) {
  before_item();
  out_.push_back(bracket);
  has_items_.push_back(false);
}

void Writer::close(char bracket) {
  const bool had_items = has_items_.back();
  has_items_.pop_back();
  if (had_items && style_ == Style::pretty) newline_indent(has_items_.size());
  out_.push_back(bracket);
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view k) {
  before_item();
  // A key read from text that carried bytes that are not UTF-8 (as their
  // escapes) is written back the same way, so it reads back the same.
  if (is_utf8(k)) append_quoted(out_, k);
  else append_quoted_bytes(out_, k);
  if (style_ == Style::pretty) out_ += ": ";
  else out_.push_back(':');
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  before_item();
  append_quoted(out_, s);
}

void Writer::byte_text(std::string_view s) {
  before_item();
  append_quoted_bytes(out_, s);
}

void Writer::uint(std::uint64_t u) {
  before_item();
  append_uint(out_, u);
}

void Writer::integer(std::int64_t i) {
  before_item();
  append_int(out_, i);
}

void Writer::number(double d) {
  before_item();
  append_double(out_, d);
}

void Writer::boolean(bool b) {
  before_item();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  before_item();
  out_ += "null";
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: null(); return;
    case Value::Kind::Bool: boolean(v.as_bool()); return;
    case Value::Kind::UInt: uint(v.as_uint()); return;
    case Value::Kind::NegInt: integer(v.as_neg_int()); return;
    case Value::Kind::Double: number(v.as_double()); return;
    case Value::Kind::String:
      // A held text may carry bytes that are not UTF-8, read from their
      // escapes: written back as escapes, the text stays valid UTF-8 and
      // reads back the same (a file written with raw bytes would not read).
      if (is_utf8(v.as_string())) string(v.as_string());
      else byte_text(v.as_string());
      return;
    case Value::Kind::Array:
      begin_array();
      if (v.is_byte_array()) {
        for (auto b : v.as_byte_array()) uint(b);
      } else {
        for (const Value& e : v.as_array()) value(e);
      }
      end_array();
      return;
    case Value::Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      return;
  }
}

}  // namespace velnorix::json
