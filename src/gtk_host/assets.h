#pragma once
// The front end's files, compiled into the program Brotli-compressed, and
// what the velnorix:// scheme answers for a request path.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velnorix::gtk_host {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-1a2b.js"
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t original_size;
};

using AssetTable = std::span<const Asset>;

// The front end built into this program (generated from dist/ at build time).
AssetTable builtin_assets();

// The file a request path names: "/" and "" are the index page.
const Asset* find_asset(AssetTable table, std::string_view request_path);

// The file's bytes; an error when the stored stream does not inflate to the
// size recorded beside it.
Result<std::string> decompress(const Asset& asset);

// The Content-Type header for a file, from its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace velnorix::gtk_host
