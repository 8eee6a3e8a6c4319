// The string escaper sizes its output from a block-wise count before it
// writes; a count that disagrees with what is written would leave stray
// bytes or write past the buffer. Every byte value, at every offset of a
// block and in the scalar tail, must size and escape exactly.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "json/writer.h"

namespace velnorix::json {
namespace {

std::string reference_escape(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

TEST(EscapeSize, EveryByteAtEveryOffsetIsSizedAndEscapedExactly) {
  for (int b = 0; b < 256; ++b) {
    // 37 bytes: two whole blocks and a scalar tail of five.
    for (std::size_t at = 0; at < 37; ++at) {
      std::string s(37, 'a');
      s[at] = static_cast<char>(b);
      s[(at + 7) % 37] = static_cast<char>(b);
      std::string out = "prefix";
      append_quoted(out, s);
      const std::string expected = reference_escape(s);
      ASSERT_EQ(out, "prefix" + expected) << "byte " << b << " at " << at;
      ASSERT_EQ(quoted_size(s), expected.size()) << "byte " << b << " at " << at;
    }
  }
}

TEST(EscapeSize, DenseEscapesInLongText) {
  // Every byte of a long run escaped: the count must not saturate or wrap.
  std::string s;
  for (int i = 0; i < 100000; ++i) s.push_back(static_cast<char>(i % 0x20));
  s += std::string(100000, '"');
  std::string out;
  append_quoted(out, s);
  EXPECT_EQ(out, reference_escape(s));
  EXPECT_EQ(quoted_size(s), out.size());
}

}  // namespace
}  // namespace velnorix::json
