/*
 * Answers page requests from a sorted table of compressed files. A request path is first resolved
 * to a key that the table holds, then the entry's body is decompressed, and the content type is
 * judged from the decompressed bytes before the file name. Nothing is cached or shared between
 * calls, so the same path is looked up and decompressed again on each request.
 */
#include "desktop/assets/asset_table.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace orvane::desktop {
namespace {

struct Extension {
  std::string_view suffix;
  std::string_view type;
};

// Script modules must come with a script type or the webview refuses them.
constexpr std::array<Extension, 19> kExtensions = {{
    {".html", "text/html"},   {".htm", "text/html"},         {".js", "text/javascript"},    {".mjs", "text/javascript"},
    {".css", "text/css"},     {".json", "application/json"}, {".map", "application/json"},  {".svg", "image/svg+xml"},
    {".png", "image/png"},    {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
    {".webp", "image/webp"},  {".ico", "image/x-icon"},      {".mp3", "audio/mpeg"},        {".woff", "font/woff"},
    {".woff2", "font/woff2"}, {".txt", "text/plain"},        {".wasm", "application/wasm"},
}};

bool is_mp3(std::string_view b) {
  if (b.starts_with("ID3")) return true;
  // An MPEG audio frame header: 11 sync bits, then a valid version/layer.
  if (b.size() < 2) return false;
  // Plain char may be signed, where the byte 0xff would read as -1 and never equal 0xff.
  const auto b0 = static_cast<unsigned char>(b[0]);
  const auto b1 = static_cast<unsigned char>(b[1]);
  // The masks refuse the reserved layer (bits 0x06 clear) and the reserved version (bits 0x18
  // equal to 0x08). For ff fb they give 0xe0, 0x02 and 0x18, so it passes.
  return b0 == 0xff && (b1 & 0xe0) == 0xe0 && (b1 & 0x06) != 0 && (b1 & 0x18) != 0x08;
}

}  // namespace

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  // The search gives the first key not less than the wanted one, which may be a different key,
  // hence the equality check.
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::string resolve_asset_key(const AssetTable& table, std::string_view request_path) {
  std::string_view path = request_path;
  // "/docs/" becomes "docs" and tries "/docs", "/docs.html", "/docs/index.html", then
  // "/index.html". For "/" this line already leaves nothing.
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  const std::string base = "/" + std::string(path);
  for (const std::string& candidate : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
    if (table.find(candidate)) return candidate;
  }
  return {};
}

std::string_view content_type_for(std::string_view key, std::string_view body) {
  if (body.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (body.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (body.starts_with("GIF87a") || body.starts_with("GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF size and are skipped. The length check comes first because substr
  // throws when its start lies past the end.
  if (body.size() >= 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP") return "image/webp";
  if (body.starts_with("OggS")) return "audio/ogg";
  if (body.starts_with("wOFF")) return "font/woff";
  if (body.starts_with("wOF2")) return "font/woff2";
  if (is_mp3(body)) return "audio/mpeg";
  // The extension of the file name: ".js" alone is a hidden file without one.
  const std::string_view name = key.substr(key.rfind('/') + 1);
  for (const Extension& e : kExtensions) {
    if (name.size() > e.suffix.size() && name.ends_with(e.suffix)) return e.type;
  }
  return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("out of memory");
  std::string out;
  std::array<std::uint8_t, 4096> buffer;
  const std::uint8_t* next_in = compressed.data();
  std::size_t avail_in = compressed.size();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // Output restarts at the front of the buffer each pass, while next_in and avail_in carry the
    // read position on.
    std::uint8_t* next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
  }
  // Released before the result is judged, so the failing return below frees it too.
  BrotliDecoderDestroyInstance(state);
  // NEEDS_MORE_INPUT with nothing left means the stream was cut short.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return fail("corrupt asset");
  return out;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string key = resolve_asset_key(table, request_path);
  if (key.empty()) return fail(fmt::format("asset not found: {}", request_path));
  // The key came from this same table, so find cannot return null here.
  auto body = brotli_decompress(table.find(key)->compressed);
  if (!body) return fail(std::move(body.error()));
  // Must precede the return, which moves key and body away.
  std::string type(content_type_for(key, *body));
  return ServedAsset{std::move(key), std::move(type), std::move(*body)};
}

}  // namespace orvane::desktop
