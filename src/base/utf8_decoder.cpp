#include "base/utf8_decoder.h"

#include <algorithm>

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

}  // namespace

std::size_t append_valid_utf8(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  out.reserve(out.size() + n);
  while (i < n) {
    // Fast path: a run of ASCII.
    std::size_t run = i;
    while (run < n && p[run] < 0x80) ++run;
    if (run > i) {
      out.append(bytes.data() + i, run - i);
      i = run;
      continue;
    }
    const unsigned char lead = p[i];
    const int len = sequence_length(lead);
    if (len == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    int have = 1;
    bool bad = false;
    while (have < len) {
      if (i + have >= n) break;  // ran out: maybe incomplete
      const unsigned char b = p[i + have];
      const bool ok = have == 1 ? valid_second(lead, b) : (b >= 0x80 && b <= 0xBF);
      if (!ok) {
        bad = true;
        break;
      }
      ++have;
    }
    if (have == len) {
      out.append(bytes.data() + i, len);
      i += len;
    } else if (bad) {
      // The valid prefix is one maximal subpart: one replacement for it.
      out.append(kReplacement);
      i += have;
    } else {
      return n - i;  // incomplete tail, all valid so far
    }
  }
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

std::string Utf8StreamDecoder::finish() {
  std::string out;
  if (pending_len_ != 0) out.append(kReplacement);
  pending_len_ = 0;
  return out;
}

}  // namespace velnorix
