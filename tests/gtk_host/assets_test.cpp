/*
 * Tests asset look-up, decompression and content types on a small table built at run time. Two
 * texts go through the real Brotli encoder, so the expected bytes are known exactly. The damage
 * cases alter copies of a table entry and leave the table itself intact.
 */
#include "gtk_host/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velnorix::gtk_host {
namespace {

std::vector<unsigned char> brotli(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Holds the capacity going in and the compressed length coming out; the resize below cuts off
  // the unused tail.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Members are initialised in declaration order: the texts must stay above their compressed forms,
// and those above the table, which takes their data pointers and sizes.
struct Fixture : ::testing::Test {
  const std::string index = "<!doctype html><p>hello</p>";
  const std::string script = std::string(5000, 'x') + "console.log(1)";
  const std::vector<unsigned char> index_z = brotli(index);
  const std::vector<unsigned char> script_z = brotli(script);
  const Asset table[2] = {
      {"/index.html", index_z.data(), index_z.size(), index.size()},
      {"/assets/index-abc.js", script_z.data(), script_z.size(), script.size()},
  };
};

TEST_F(Fixture, FindsFilesByExactPathAndTheRootAsIndex) {
  EXPECT_EQ(find_asset(table, "/index.html"), &table[0]);
  EXPECT_EQ(find_asset(table, "/"), &table[0]);
  EXPECT_EQ(find_asset(table, ""), &table[0]);
  EXPECT_EQ(find_asset(table, "/assets/index-abc.js"), &table[1]);
  // Paths match as written: dot segments are not resolved and case matters.
  EXPECT_EQ(find_asset(table, "/assets/../index.html"), nullptr);
  EXPECT_EQ(find_asset(table, "/INDEX.HTML"), nullptr);
  EXPECT_EQ(find_asset(table, "/missing.css"), nullptr);
}

TEST_F(Fixture, InflatesToTheOriginalBytes) {
  auto a = decompress(table[0]);
  ASSERT_TRUE(a.ok()) << a.err().text;
  EXPECT_EQ(*a, index);
  auto b = decompress(table[1]);
  ASSERT_TRUE(b.ok()) << b.err().text;
  EXPECT_EQ(*b, script);
}

TEST_F(Fixture, DamagedDataIsAnErrorNotAShortFile) {
  Asset truncated = table[1];
  truncated.size /= 2;
  EXPECT_FALSE(decompress(truncated).ok());
  // The script is 5014 bytes, so claiming 5015 leaves the output one short and claiming 5013
  // leaves its last byte no room.
  Asset wrong_size = table[1];
  wrong_size.original_size += 1;
  EXPECT_FALSE(decompress(wrong_size).ok());
  Asset too_small = table[1];
  too_small.original_size -= 1;
  EXPECT_FALSE(decompress(too_small).ok());
}

TEST(ContentType, FromTheExtension) {
  // A dot in a folder name is no extension, .PNG matches despite its case, and archive.tar.gz gets
  // the binary default.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-1a2b.js", "text/javascript; charset=utf-8"},
      {"/assets/index-1a2b.css", "text/css; charset=utf-8"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/logo.PNG", "image/png"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/data.json", "application/json"},
      {"/assets.d/noextension", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace velnorix::gtk_host
