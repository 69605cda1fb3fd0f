// The scheme handler's routes and fallbacks over a table built by the same
// pipeline as the application's (brotli at build time).
#include "desktop/assets/asset_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace orvane::desktop {
// Declared outside the unnamed namespace on purpose: inside it the name would refer to a separate
// function with internal linkage and no definition.
const AssetTable& test_assets();

namespace {

// Reads in binary mode so the bytes can be compared one by one. A file that cannot be opened
// yields "", which shows up as a failed comparison.
std::string source_file(const std::string& rel) {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/desktop/tests/data/dist/" + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AssetTable, EveryFileIsStoredCompressedUnderItsKeyInByteOrder) {
  const auto entries = test_assets().entries();
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.emplace_back(e.key);
  // Byte order puts "/index-..." before "/index.html", because "-" (0x2d) sorts before "." (0x2e).
  EXPECT_EQ(keys, (std::vector<std::string>{"/docs/index.html", "/index-3f9a2c1d.js", "/index-7be41d02.css",
                                            "/index.html", "/notify-5b2c9e1a.mp3", "/orvane-logo.png", "/pair.html"}));
  for (const auto& e : entries) {
    // Keys begin with "/", which is dropped to get the path below the source folder.
    const std::string raw = source_file(std::string(e.key.substr(1)));
    const std::string stored(reinterpret_cast<const char*>(e.compressed.data()), e.compressed.size());
    // Guards the build step: if files were embedded uncompressed, the stored bytes would equal the
    // source.
    EXPECT_NE(stored, raw) << e.key;
    auto body = brotli_decompress(e.compressed);
    // Has to be an ASSERT, as the next line dereferences the result.
    ASSERT_TRUE(body) << e.key;
    EXPECT_EQ(*body, raw) << e.key;
  }
  // The script compresses well; the stored form is what keeps the executable small.
  EXPECT_LT(test_assets().find("/index-3f9a2c1d.js")->compressed.size(), source_file("index-3f9a2c1d.js").size() / 4);
}

TEST(AssetTable, RequestsResolveThroughTheFallbacksWithTheirContentTypes) {
  struct Case {
    std::string path;
    std::string key;
    std::string type;
  };
  // Each row gives a requested path, the key it must resolve to and the content type. The body is
  // then compared with the source file of the key, not of the path.
  const std::vector<Case> cases = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},  // no asset: the entry page
      {"/settings/deeper/", "/index.html", "text/html"},
      {"/pair", "/pair.html", "text/html"},        // the ".html" fallback
      {"/pair/", "/pair.html", "text/html"},       // one trailing "/" dropped
      {"/docs", "/docs/index.html", "text/html"},  // the "/index.html" fallback
      {"/index-3f9a2c1d.js", "/index-3f9a2c1d.js", "text/javascript"},
      {"/index-7be41d02.css", "/index-7be41d02.css", "text/css"},
      {"/orvane-logo.png", "/orvane-logo.png", "image/png"},
      {"/notify-5b2c9e1a.mp3", "/notify-5b2c9e1a.mp3", "audio/mpeg"},
      {"/../index.html", "/index.html", "text/html"},  // no file system behind the keys
  };
  for (const Case& c : cases) {
    auto served = serve_asset(test_assets(), c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
    EXPECT_EQ(served->body, source_file(c.key.substr(1))) << c.path;
  }
}

TEST(AssetTable, ATableWithoutAnEntryPageAnswersNotFound) {
  static const unsigned char kBody[] = {0x21, 0x00, 0x00, 0x04, 0x61, 0x03};  // brotli of "a"
  static const EmbeddedAsset kEntries[] = {{"/only.js", kBody}};
  const AssetTable table{kEntries};
  // Shows that the small table itself works, so the two errors below come from the absent entry
  // page and not from a broken table.
  EXPECT_EQ(serve_asset(table, "/only.js")->body, "a");
  EXPECT_EQ(serve_asset(table, "/missing").error().message, "asset not found: /missing");
  // The message carries the path as requested, "/", and not the key it was mapped to.
  EXPECT_EQ(serve_asset(table, "/").error().message, "asset not found: /");
}

TEST(AssetTable, ACorruptOrCutStreamIsAnErrorNotAPartialBody) {
  const auto& good = test_assets().find("/index-3f9a2c1d.js")->compressed;
  // Half a valid stream decodes correctly up to the cut, so an error here shows that the end of
  // the stream is checked too.
  EXPECT_EQ(brotli_decompress(good.first(good.size() / 2)).error().message, "corrupt asset");
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x11};
  EXPECT_EQ(brotli_decompress(garbage).error().message, "corrupt asset");
}

TEST(AssetTable, ContentTypeFromSignatureBeforeExtension) {
  struct Case {
    std::string key;
    std::string body;
    std::string type;
  };
  // The WEBP row passes a length of 16 because its bytes contain zeros, at which a plain literal
  // would end. The last two rows have no usable extension, as the leading dot of "/.js" does not
  // start one.
  const std::vector<Case> cases = {
      {"/logo.bin", "\x89PNG\r\n\x1a\nrest", "image/png"},
      {"/page.html", "\x89PNG\r\n\x1a\n", "image/png"},  // the bytes win
      {"/a.jpg", "\xff\xd8\xff\xe0", "image/jpeg"},
      {"/a", "GIF89a..", "image/gif"},
      {"/a", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"/sound", "ID3\x04", "audio/mpeg"},
      {"/sound", "\xff\xfb\x90\x64", "audio/mpeg"},
      {"/f.woff2", "wOF2", "font/woff2"},
      {"/m.mjs", "export {}", "text/javascript"},
      {"/data.json", "{}", "application/json"},
      {"/icon.svg", "<svg/>", "image/svg+xml"},
      {"/README", "text", "application/octet-stream"},
      {"/.js", "x", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.key, c.body), c.type) << c.key;
}

}  // namespace
}  // namespace orvane::desktop
