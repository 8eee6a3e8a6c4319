// A byte array the page's bridge sends as {"base64": ...} reaches a command
// body as the same bytes as the plain JSON list of numbers.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "core/arg_reader.h"
#include "gtk_host/page_message.h"

namespace velnorix::gtk_host {
namespace {

// Sends the message through the full path: parse, look up "data" in the args, decode with
// ArgReader. The checks are EXPECT_ because gtest's ASSERT_ forms need a void function, so each
// failed step returns by hand before anything is dereferenced. A failure yields an empty vector,
// which equals the empty case's bytes, but the recorded EXPECT_ still fails the test.
std::vector<std::uint8_t> upload_data(const std::string& message) {
  auto m = parse_page_message(message);
  EXPECT_TRUE(m.ok());
  if (!m.ok()) return {};
  const json::Value* data = m->args.find("data");
  EXPECT_NE(data, nullptr);
  if (!data) return {};
  auto bytes = ArgReader<std::vector<std::uint8_t>>::read(*data);
  EXPECT_TRUE(bytes.ok()) << bytes.err().text;
  return bytes.ok() ? *bytes : std::vector<std::uint8_t>{};
}

// data is pasted in unquoted, so it must already be a complete JSON value; the final "}}" closes
// args and then the message.
std::string message_with(const std::string& data) {
  return R"({"id":7,"cmd":"ssh_upload_file","args":{"id":"tab-1","remoteDir":".","fileName":"a.bin","mode":"sftp","data":)" +
         data + "}}";
}

// The index test puts a comma before all but the first number: {102, 111} gives "[102,111]" and no
// bytes give "[]".
std::string number_list(const std::vector<std::uint8_t>& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? "," : "") + std::to_string(bytes[i]);
  return out + "]";
}

TEST(PageBytes, Base64AndNumberListGiveTheSameBytes) {
  std::vector<std::uint8_t> every(256);
  std::iota(every.begin(), every.end(), 0);
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* base64;
  };
  // One byte ends in "==", two in "=", three and six in no padding. The 256-byte row leaves one
  // byte over (85 * 3 + 1) and its text uses both '+' and '/'.
  const Case cases[] = {
      {{}, ""},
      {{'f'}, "Zg=="},
      {{'f', 'o'}, "Zm8="},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
      {every,
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJT"
       "VFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaan"
       "qKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7"
       "/P3+/w=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base64);
    const auto from_base64 = upload_data(message_with(std::string(R"({"base64":")") + c.base64 + "\"}"));
    const auto from_list = upload_data(message_with(number_list(c.bytes)));
    // Both forms are held against the expected bytes, not just each other, so a mistake they share
    // still shows.
    EXPECT_EQ(from_base64, c.bytes);
    EXPECT_EQ(from_list, c.bytes);
  }
}

}  // namespace
}  // namespace velnorix::gtk_host
