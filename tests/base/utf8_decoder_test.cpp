// Decoding terminal output that arrives in chunks: invalid bytes become
// U+FFFD one per maximal invalid subpart, characters split across chunks
// arrive whole, and long valid runs come through unchanged.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8_decoder.h"

namespace velnorix {
namespace {

const std::string R = "\xEF\xBF\xBD";

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

TEST(Utf8StreamDecoder, ReplacesEachMaximalInvalidSubpartOnce) {
  const std::string ascii16 = "0123456789abcdef";
  const std::vector<Case> cases = {
      {"ascii", "plain text\r\n", "plain text\r\n"},
      {"valid multi-byte", "caf\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x98\x80"},
      {"byte that cannot lead", "a\xFF" "b", "a" + R + "b"},
      {"lone continuation", "\x80\x80", R + R},
      {"overlong", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"truncated then ascii", "\xE2\x82" "A", R + "A"},
      {"truncated four-byte", "\xF0\x9F\x98" "x", R + "x"},
      {"invalid inside a long ascii run", ascii16 + "\xC0" + ascii16, ascii16 + R + ascii16},
      {"invalid at a word boundary", "01234567\xFE" "89abcdef", "01234567" + R + "89abcdef"},
      {"valid after a long run", ascii16 + "\xC3\xA9" + ascii16, ascii16 + "\xC3\xA9" + ascii16},
      {"nul and controls stay", std::string("a\0\x1b[0m", 6), std::string("a\0\x1b[0m", 6)},
  };
  for (const Case& c : cases) {
    Utf8StreamDecoder decoder;
    EXPECT_EQ(decoder.decode(c.in) + decoder.finish(), c.out) << c.name;
  }
}

TEST(Utf8StreamDecoder, HoldsBackAnIncompleteTailUntilTheNextChunk) {
  Utf8StreamDecoder decoder;
  EXPECT_EQ(decoder.decode("ab\xE6\x9D"), "ab");
  EXPECT_TRUE(decoder.has_pending());
  EXPECT_EQ(decoder.decode("\xB1" "cd"), "\xE6\x9D\xB1" "cd");
  EXPECT_FALSE(decoder.has_pending());
  // A tail that turns out wrong gives one replacement, then the new bytes.
  EXPECT_EQ(decoder.decode("\xF0\x9F"), "");
  EXPECT_EQ(decoder.decode("z"), R + "z");
  // Cut off by the end of the stream.
  EXPECT_EQ(decoder.decode("\xC3"), "");
  EXPECT_EQ(decoder.finish(), R);
}

TEST(Utf8StreamDecoder, AnySplitOfValidTextGivesTheTextBack) {
  std::string text;
  const char* pieces[] = {"the ", "caf\xC3\xA9 ", "\xE6\x9D\xB1\xE4\xBA\xAC ", "\xF0\x9F\x98\x80", "\r\n", "\x1b[1m"};
  std::mt19937 rng(7);
  while (text.size() < 20000) text += pieces[rng() % std::size(pieces)];
  for (int round = 0; round < 20; ++round) {
    Utf8StreamDecoder decoder;
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t n = std::min<std::size_t>(1 + rng() % 64, text.size() - at);
      out += decoder.decode(std::string_view(text).substr(at, n));
      at += n;
    }
    out += decoder.finish();
    ASSERT_EQ(out, text) << "round " << round;
  }
}

// The copy-free form gives exactly what decode() gives, chunk for chunk,
// over text with invalid bytes and splits anywhere; a valid chunk comes back
// as a view of itself.
TEST(Utf8StreamDecoder, ViewsGiveTheSameTextAsCopies) {
  std::string text;
  const char* pieces[] = {"the ", "caf\xC3\xA9 ", "\xE6\x9D\xB1 ", "\xF0\x9F\x98\x80", "\r\n", "\xFF", "\xE2\x82", "\x80"};
  std::mt19937 rng(11);
  while (text.size() < 20000) text += pieces[rng() % std::size(pieces)];
  for (int round = 0; round < 20; ++round) {
    Utf8StreamDecoder copies, views;
    std::string scratch;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t n = std::min<std::size_t>(1 + rng() % 64, text.size() - at);
      const std::string_view chunk = std::string_view(text).substr(at, n);
      ASSERT_EQ(views.decode_view(chunk, scratch), copies.decode(chunk)) << "round " << round << " at " << at;
      ASSERT_EQ(views.has_pending(), copies.has_pending());
      at += n;
    }
    ASSERT_EQ(views.finish(), copies.finish());
  }
  Utf8StreamDecoder decoder;
  std::string scratch;
  const std::string valid = "caf\xC3\xA9 ok";
  EXPECT_EQ(decoder.decode_view(valid, scratch).data(), valid.data());
  const std::string split = "ab\xE6\x9D";
  const std::string_view head = decoder.decode_view(split, scratch);
  EXPECT_EQ(head, "ab");
  EXPECT_EQ(head.data(), split.data());
  EXPECT_EQ(decoder.decode_view("\xB1" "cd", scratch), "\xE6\x9D\xB1" "cd");
}

TEST(Utf8Text, TrimsAndTellsUnicodeWhiteSpaceAndKeepsWhatIsNoCharacter) {
  struct Trim {
    std::string in;
    std::string trimmed;
    bool blank;
  };
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", zero_width = "\xE2\x80\x8B";
  const std::vector<Trim> cases = {
      {"", "", true},
      {" \t\r\n", "", true},
      {nbsp + ideographic + "\xE2\x80\xA8", "", true},
      {"  vn-work  ", "vn-work", false},
      {ideographic + "vn work" + nbsp, "vn work", false},
      // Not white space: a zero-width space, an invalid byte, an overlong
      // encoding of a space, a character cut off at the end.
      {zero_width + " x", zero_width + " x", false},
      {" \xFF ", "\xFF", false},
      {"\xC0\xA0x", "\xC0\xA0x", false},
      {"x \xE3\x80", "x \xE3\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_white_space(c.in), c.trimmed) << c.in;
    EXPECT_EQ(is_unicode_blank(c.in), c.blank) << c.in;
  }
}

TEST(Utf8Text, NextCodePointDecodesWholeCharactersOnly) {
  const std::string text = "a\xC3\xA9\xE6\x9D\xB1\xF0\x9F\x98\x80\xED\xA0\x80";
  std::size_t i = 0;
  EXPECT_EQ(next_code_point(text, i), U'a');
  EXPECT_EQ(next_code_point(text, i), U'\u00E9');
  EXPECT_EQ(next_code_point(text, i), U'\u6771');
  EXPECT_EQ(next_code_point(text, i), U'\U0001F600');
  const std::size_t at_surrogate = i;
  EXPECT_FALSE(next_code_point(text, i));
  EXPECT_EQ(i, at_surrogate);
}

}  // namespace
}  // namespace velnorix
