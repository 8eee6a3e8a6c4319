#include "base/utf8_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velnorix {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the sequence a lead byte starts, or 0 for a byte that cannot lead.
int sequence_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Valid range of the second byte, which is narrower after some lead bytes
// (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_second(unsigned char lead, unsigned char b) {
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return b >= 0x80 && b <= 0xBF;
  }
}

// The first byte at or after `i` that is not ASCII, or `n`. Terminal output
// is mostly ASCII with a multi-byte character every few words, so the jump
// lands exactly on it instead of stepping there byte by byte.
std::size_t skip_ascii(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  while (i + 16 <= n) {
    const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    const std::uint64_t high = word & 0x8080808080808080ull;
    // Little-endian: the lowest set bit belongs to the first such byte.
    if (high != 0) return i + static_cast<std::size_t>(__builtin_ctzll(high)) / 8;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Whether the `len` bytes from `i` (`lead` first) are one whole, valid
// character of two or more bytes.
inline bool whole_character(const unsigned char* p, std::size_t i, std::size_t n, unsigned char lead, int len) {
  return len >= 2 && i + static_cast<std::size_t>(len) <= n && valid_second(lead, p[i + 1]) &&
         (len < 3 || (p[i + 2] & 0xC0) == 0x80) && (len < 4 || (p[i + 3] & 0xC0) == 0x80);
}

// Length of the longest leading part of `bytes` made of whole, valid
// characters; it stops at the first byte that is invalid or starts an
// incomplete character.
std::size_t valid_prefix(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (;;) {
    i = skip_ascii(p, i, n);
    if (i == n) return n;
    const unsigned char lead = p[i];
    const int len = sequence_length(lead);
    if (whole_character(p, i, n, lead, len)) {
      i += static_cast<std::size_t>(len);
      continue;
    }
    return i;
  }
}

}  // namespace

std::size_t append_valid_utf8(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Valid bytes are only scanned; they are copied in one piece when the
  // span ends (at an invalid sequence, an incomplete tail or the end), so
  // text that is all valid costs one append.
  std::size_t span = 0;
  std::size_t i = 0;
  out.reserve(out.size() + n);
  while (i < n) {
    i = skip_ascii(p, i, n);
    if (i == n) break;
    const unsigned char lead = p[i];
    const int len = sequence_length(lead);
    // The common case first: a whole, valid character.
    if (whole_character(p, i, n, lead, len)) {
      i += static_cast<std::size_t>(len);
      continue;
    }
    int have = 1;
    bool bad = len == 0;
    while (!bad && have < len) {
      if (i + have >= n) break;  // ran out: maybe incomplete
      const unsigned char b = p[i + have];
      const bool ok = have == 1 ? valid_second(lead, b) : (b >= 0x80 && b <= 0xBF);
      if (!ok) {
        bad = true;
        break;
      }
      ++have;
    }
    if (!bad && have == len) {
      i += len;
      continue;
    }
    out.append(bytes.data() + span, i - span);
    if (!bad) return n - i;  // incomplete tail, all valid so far
    // The valid prefix is one maximal subpart (or a byte that cannot lead):
    // one replacement for it.
    out.append(kReplacement);
    i += have;
    span = i;
  }
  out.append(bytes.data() + span, n - span);
  return 0;
}

std::string Utf8StreamDecoder::decode(std::string_view bytes) {
  std::string out;
  std::string joined;
  if (pending_len_ != 0) {
    // Rare: a character was split by the previous chunk. Rejoin it; the copy
    // happens only for chunks that follow a split.
    joined.reserve(pending_len_ + bytes.size());
    joined.append(pending_, pending_len_);
    joined.append(bytes);
    bytes = joined;
  }
  const std::size_t tail = append_valid_utf8(out, bytes);
  for (std::size_t k = 0; k < tail; ++k) pending_[k] = bytes[bytes.size() - tail + k];
  pending_len_ = tail;
  return out;
}

std::string_view Utf8StreamDecoder::decode_view(std::string_view bytes, std::string& scratch) {
  if (pending_len_ == 0) {
    const std::size_t valid = valid_prefix(bytes);
    if (valid == bytes.size()) return bytes;
    // Up to three bytes after the valid part may start a character that the
    // next chunk completes; anything else takes the full decode below.
    if (bytes.size() - valid < 4) {
      scratch.clear();
      const std::string_view rest = bytes.substr(valid);
      if (append_valid_utf8(scratch, rest) == rest.size() && scratch.empty()) {
        for (std::size_t k = 0; k < rest.size(); ++k) pending_[k] = rest[k];
        pending_len_ = rest.size();
        return bytes.substr(0, valid);
      }
    }
  }
  scratch = decode(bytes);
  return scratch;
}

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (i >= n) return std::nullopt;
  const unsigned char lead = p[i];
  const int len = sequence_length(lead);
  if (len == 1) return static_cast<char32_t>(p[i++]);
  if (!whole_character(p, i, n, lead, len)) return std::nullopt;
  char32_t c = lead & (0x7F >> len);
  for (int k = 1; k < len; ++k) c = (c << 6) | (p[i + static_cast<std::size_t>(k)] & 0x3F);
  i += static_cast<std::size_t>(len);
  return c;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = next_code_point(text, i);
    if (!c || !is_unicode_white_space(*c)) break;
    begin = i;
  }
  // The end of the last character (or invalid byte) that is not white space.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const auto c = next_code_point(text, i);
    if (!c) ++i;
    if (!c || !is_unicode_white_space(*c)) end = i;
  }
  return text.substr(begin, end - begin);
}

bool is_unicode_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = next_code_point(text, i);
    if (!c || !is_unicode_white_space(*c)) return false;
  }
  return true;
}

std::string Utf8StreamDecoder::finish() {
  std::string out;
  if (pending_len_ != 0) out.append(kReplacement);
  pending_len_ = 0;
  return out;
}

}  // namespace velnorix
