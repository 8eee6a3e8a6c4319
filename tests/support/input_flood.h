#pragma once
// Input for a session whose peer has stopped reading: numbered chunks, so
// that what arrives later shows whether anything accepted was lost or came
// out of order.
#include <cstddef>
#include <string>

namespace velnorix::testing {

// What a write answers once the session holds as much waiting input as it may.
inline const std::string kInputFullText =
    "Input refused: the session has not taken the 4194304 bytes of input already waiting for it";

// `size` bytes of ASCII ending in "<n>", which occurs nowhere else in a
// run of such chunks.
inline std::string numbered_chunk(int n, std::size_t size) {
  const std::string tag = "<" + std::to_string(n) + ">";
  return std::string(size - tag.size(), static_cast<char>('a' + n % 26)) + tag;
}

}  // namespace velnorix::testing
