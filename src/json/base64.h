#pragma once
// Base64 (the standard alphabet, padded) as the page's bridge writes byte
// arrays: the compact form of a list of bytes.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velnorix::json {

// The bytes of `text`; none when it is not padded base64 of the standard
// alphabet (no white space, padding only at the end).
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace velnorix::json
