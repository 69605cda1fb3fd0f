#pragma once
// The web UI's files compressed into the executable, and how a request of
// the page is answered from them.
//
// Keys are the files' paths relative to the UI's build output with a leading
// "/" ("/index.html"); each body is brotli-compressed and decompressed anew
// for each response. Tables are built at build time and never change; every
// function here is pure and thread-safe.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace orvane::desktop {

struct EmbeddedAsset {
  std::string_view key;
  std::span<const unsigned char> compressed;
};

// Entries sorted by key in ascending byte order (the generator writes them
// so), looked up by binary search.
class AssetTable {
 public:
  constexpr AssetTable() = default;
  constexpr explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

  std::span<const EmbeddedAsset> entries() const { return entries_; }
  const EmbeddedAsset* find(std::string_view key) const;

 private:
  std::span<const EmbeddedAsset> entries_;
};

// The table of the UI build (or of the placeholder page) linked into the
// application.
const AssetTable& app_assets();

// The key that answers `request_path` (the URL's path, without query or
// fragment): one trailing "/" dropped, the empty path read as "index.html",
// then the path itself, the path + ".html", the path + "/index.html" and
// finally "/index.html". Empty when none of them is in the table.
std::string resolve_asset_key(const AssetTable& table, std::string_view request_path);

// The content type: from the bytes when they carry a known signature (PNG,
// JPEG, GIF, WebP, MP3, Ogg, WOFF, WOFF2), otherwise from the key's extension
// (".html" "text/html", ".js" "text/javascript", ".css" "text/css", ...),
// otherwise "application/octet-stream".
std::string_view content_type_for(std::string_view key, std::string_view body);

// Decompresses a brotli stream through 4,096-byte buffers. Fails with
// "corrupt asset" on a stream that does not decode or does not end.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed);

struct ServedAsset {
  std::string key;
  std::string content_type;
  std::string body;
};

// Answers one request from `table`: fails with "asset not found: {path}"
// when no key answers it, or with the decoder's error.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace orvane::desktop
