/*
 * Checks how a relay address is judged and split, how an HTTP base is derived from it, and how the
 * last one used is kept in a JSON file. One rule runs through these steps: a WebSocket address
 * needs TLS or a loopback host. An address that breaks it yields no base for blobs, an error from
 * the diagnostics conversion, and nothing when it is read back from the file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/relay/relay_config.hpp"
#include "core/relay/relay_url.hpp"
#include "testing/temp_dir.hpp"

using namespace orvane::relay;

namespace {

TEST(RelayUrl, OnlyTlsOrALoopbackHostIsAcceptable) {
  struct Case {
    std::string url;
    bool acceptable;
  };
  const std::vector<Case> cases = {
      {"wss://relay.example/ws", true},
      {"  wss://relay.example:8443/ws  ", true},
      {"ws://127.0.0.1:9000/ws", true},
      {"ws://127.255.3.4/ws", true},
      {"ws://localhost:80", true},
      {"ws://LOCALHOST/ws", true},
      {"ws://[::1]:9000/ws", true},
      {"ws://relay.example/ws", false},   // would downgrade the connection
      {"ws://128.0.0.1/ws", false},
      {"ws://127.0.0.1.evil.example/ws", false},
      {"https://relay.example", false},   // not a WebSocket URL
      {"wss://user@relay.example/ws", false},
      {"wss://", false},
      {"wss://host:0/ws", false},
      {"wss://host:65536/ws", false},
      {"WSS://relay.example", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_acceptable_relay_ws_url(c.url), c.acceptable) << c.url;
}

TEST(RelayUrl, ReadsHostPortAndTarget) {
  auto u = parse_relay_url("wss://relay.example:8443/ws?x=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "relay.example");
  EXPECT_EQ(u->port, 8443);
  // The query belongs to the request target, while the fragment is dropped.
  EXPECT_EQ(u->target, "/ws?x=1");
  EXPECT_EQ(u->host_header(), "relay.example:8443");
  auto v6 = parse_relay_url("ws://[::1]:9000");
  ASSERT_TRUE(v6);
  // The brackets of an IPv6 literal are taken off the host and put back in the header, where they
  // keep the address apart from the port.
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->target, "/");
  EXPECT_EQ(v6->host_header(), "[::1]:9000");
  // 443 is the default port for wss, so the header leaves it out even though the URL spells it
  // out.
  EXPECT_EQ(parse_relay_url("wss://relay.example:443/")->host_header(), "relay.example");
  EXPECT_EQ(parse_relay_url("ftp://x").error().message, "invalid relay url: ftp://x");
}

TEST(RelayHttpBase, ForBlobsTheHostPartAlone) {
  struct Case {
    std::string url;
    std::optional<std::string> base;
  };
  // The path goes completely, so "/a/b" leaves no trace in the base; the diagnostics conversion
  // below keeps such a path.
  const std::vector<Case> cases = {
      {"wss://relay.example/ws", "https://relay.example"},
      {" wss://relay.example:8443/a/b ", "https://relay.example:8443"},
      {"ws://127.0.0.1:9000/ws", "http://127.0.0.1:9000"},
      {"ws://relay.example/ws", std::nullopt},
      {"https://relay.example", std::nullopt},
      {"wss://", std::nullopt},
      {"WSS://relay.example", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ws_url_to_http_base(c.url), c.base) << c.url;
}

TEST(RelayHttpBase, ForDiagnosticsTheWholeUrlWithoutTheWsPath) {
  struct Case {
    std::string url;
    std::string base_or_error;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"wss://relay.example/ws", "https://relay.example", true},
      {"wss://relay.example/ws/", "https://relay.example", true},
      {"wss://relay.example/api//", "https://relay.example/api", true},
      {"ws://127.0.0.1:9000/ws", "http://127.0.0.1:9000", true},
      {"https://relay.example/", "https://relay.example", true},
      {"http://localhost:8080/ws", "http://localhost:8080", true},
      {"ftp://relay.example", "unsupported relay url: ftp://relay.example", false},
      {" gopher://x ", "unsupported relay url: gopher://x", false},
      {"ws://relay.example/ws",
       "relay url must use wss:// (ws:// only for a loopback host): ws://relay.example/ws", false},
      {"http://relay.example",
       "relay url must use wss:// (ws:// only for a loopback host): http://relay.example", false},
  };
  for (const auto& c : cases) {
    auto r = relay_ws_to_http_base(c.url);
    // This has to be an ASSERT, because the next line reads the value or the error according to
    // c.ok and must not touch the one that is absent.
    ASSERT_EQ(r.has_value(), c.ok) << c.url;
    EXPECT_EQ(c.ok ? *r : r.error().message, c.base_or_error) << c.url;
  }
}

TEST(RelayConfig, SavesTheUrlAsGivenAndLoadsItTrimmed) {
  orvane::testing::TempDir dir;
  // Neither "not" nor "yet" exists, so saving has to create the missing parent folders.
  const auto path = relay_config_path(dir.path() / "not" / "yet");
  EXPECT_EQ(path.filename(), "relay_config.json");
  ASSERT_TRUE(save_last_relay_url(path, "  wss://relay.example/ws "));
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The spaces around the URL are still in the file, so it is the load that trims them.
  EXPECT_EQ(text, "{\n  \"relayUrl\": \"  wss://relay.example/ws \"\n}");
  EXPECT_EQ(load_last_relay_url(path), "wss://relay.example/ws");
  ASSERT_TRUE(save_last_relay_url(path, "wss://other.example/ws"));
  EXPECT_EQ(load_last_relay_url(path), "wss://other.example/ws");
  // No temporary file may stay beside the config, even after an existing one was overwritten.
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
  ASSERT_TRUE(delete_relay_config(path));
  EXPECT_FALSE(load_last_relay_url(path));
  EXPECT_TRUE(delete_relay_config(path));  // already gone
}

TEST(RelayConfig, AnythingButOneUsableUrlReadsAsNone) {
  struct Case {
    std::string text;
    std::optional<std::string> url;
  };
  // Unknown keys are ignored, and a one-element array is read as the field by position. A repeated
  // key, text after the closing brace, a value that is not a string and bytes that are not UTF-8
  // each make the whole file read as none. A well-formed file is refused too when its URL is blank
  // or breaks the loopback rule.
  const std::vector<Case> cases = {
      {R"({"other":1,"relayUrl":"wss://a.example"})", "wss://a.example"},
      {R"(["wss://a.example"])", "wss://a.example"},
      {R"({"relayUrl":"ws://127.0.0.1:1/ws"})", "ws://127.0.0.1:1/ws"},
      {R"({"relayUrl":"   "})", std::nullopt},
      {R"({"other":"wss://a.example"})", std::nullopt},
      {R"({"relayUrl":5})", std::nullopt},
      {R"({"relayUrl":"wss://a.example","relayUrl":"wss://b.example"})", std::nullopt},
      {R"({"relayUrl":"wss://a.example"} x)", std::nullopt},
      {R"({"relayUrl":"ws://relay.example/ws"})", std::nullopt},
      {"\xff", std::nullopt},
      {"", std::nullopt},
  };
  orvane::testing::TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.write("relay_config.json", c.text);
    EXPECT_EQ(load_last_relay_url(path), c.url) << c.text;
  }
  EXPECT_FALSE(load_last_relay_url(dir / "missing.json"));
}

}  // namespace
