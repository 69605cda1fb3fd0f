// The relay's HTTP base from a relay address, and the base of invite links.

#include "core/pairing/relay_http_base.hpp"

#include <gtest/gtest.h>

namespace orvane::pairing {
namespace {

TEST(RelayHttpBase, MapsTheFourSchemesAndKeepsHostAndPortOnly) {
  struct Case {
    std::string url;
    std::string base;  // empty: an error
    std::string error;
  } cases[] = {
      {"wss://relay.example/ws", "https://relay.example", ""},
      {"ws://127.0.0.1:4000/ws?x=1", "http://127.0.0.1:4000", ""},
      {"https://relay.example", "https://relay.example", ""},
      {"http://relay.example:8080/a/b", "http://relay.example:8080", ""},
      {"  wss://relay.example/ws \n", "https://relay.example", ""},
      {"wss://user@relay.example:1?q/ws", "https://user@relay.example:1?q", ""},
      {"WSS://relay.example/ws", "", "unsupported relay URL scheme: WSS://relay.example/ws"},
      {"ftp://relay.example", "", "unsupported relay URL scheme: ftp://relay.example"},
      {" relay.example ", "", "unsupported relay URL scheme: relay.example"},
      {"ws://", "", "relay URL has no host"},
      {"wss:///ws", "", "relay URL has no host"},
  };
  for (const auto& c : cases) {
    auto base = relay_http_base(c.url);
    if (c.base.empty()) {
      ASSERT_FALSE(base) << c.url;
      EXPECT_EQ(base.error(), RelayPairError::relay(c.error)) << c.url;
    } else {
      ASSERT_TRUE(base) << c.url;
      EXPECT_EQ(*base, c.base);
    }
  }
}

TEST(RelayHttpBase, LandingBaseIsTheConfiguredOneElseTheRelaysBase) {
  struct Case {
    std::optional<std::string> configured;
    std::string relay;
    std::optional<std::string> base;
  } cases[] = {
      {"https://pair.example/", "wss://relay.example/ws", "https://pair.example"},
      {" https://pair.example/// ", "wss://relay.example/ws", "https://pair.example"},
      {"///", "wss://relay.example/ws", ""},
      {" / ", "wss://relay.example/ws", ""},
      {"   ", "wss://relay.example/ws", "https://relay.example"},
      {std::nullopt, "ws://127.0.0.1:9/ws", "http://127.0.0.1:9"},
      {std::nullopt, "relay.example", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(landing_base_for_invite(c.configured, c.relay), c.base) << c.relay;
}

TEST(RelayPairError, RequestErrorsAreShownWithTheirPrefix) {
  EXPECT_EQ(RelayPairError::relay("relay unreachable").display(), "relay unreachable");
  EXPECT_EQ(RelayPairError::request("boom").display(), "relay pairing request failed: boom");
}

}  // namespace
}  // namespace orvane::pairing
