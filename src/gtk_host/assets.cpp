/*
 * Looks up a built-in file by request path, unpacks its Brotli data and names its content type.
 * The three functions share no state; the path chooses the entry and, by its extension, the type.
 */
#include "gtk_host/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <array>
#include <utility>

namespace velnorix::gtk_host {

// An exact, case-sensitive match over the table in order; the first hit wins, and null means no
// such file.
const Asset* find_asset(AssetTable table, std::string_view request_path) {
  if (request_path.empty() || request_path == "/") request_path = "/index.html";
  for (const Asset& asset : table)
    if (asset.path == request_path) return &asset;
  return nullptr;
}

Result<std::string> decompress(const Asset& asset) {
  std::string out(asset.original_size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written, so a stream
  // shorter than the recorded size is also reported as damaged.
  std::size_t decoded = out.size();
  const auto status = BrotliDecoderDecompress(asset.size, asset.data, &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.original_size)
    return error("built-in file " + std::string(asset.path) + " is damaged");
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // The dot must follow the last slash: in "/v1.2/readme" the dot is at 3 and the slash at 5, so
  // the name has no extension and gets the fallback type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(path.substr(dot));
    // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values, which
    // is undefined. "A.WOFF2" becomes ".woff2" and, compared whole, does not match ".woff".
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [suffix, type] : kTypes)
      if (suffix == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace velnorix::gtk_host
