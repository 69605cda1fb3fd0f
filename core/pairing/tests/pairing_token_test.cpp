// Pairing tokens and links: the token's form and tag, the two links, reading
// a token back out of what a person pastes, and the instants' texts.

#include "core/pairing/pairing_token.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <vector>

namespace orvane::pairing {
namespace {

constexpr std::string_view kPending = "0b1f3a52-8c4d-4e6f-9a0b-1c2d3e4f5a6b";
const Timestamp kExpiry{1798442400, 0, 0};  // 2026-12-28T07:20:00Z

std::vector<std::uint8_t> key(std::size_t n, std::uint8_t fill = 7) { return std::vector<std::uint8_t>(n, fill); }

std::string expected_tag(const std::vector<std::uint8_t>& secret, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &n);
  return base64url(std::span<const std::uint8_t>(out, n));
}

TEST(PairingToken, HasThreeFieldsOf103CharactersAndTheTagOfTheSecret) {
  const auto secret = key(32);
  const std::string token = mint_token(secret, kPending, kExpiry);
  EXPECT_EQ(token.size(), 103u);
  EXPECT_EQ(std::count(token.begin(), token.end(), '~'), 2);
  const auto first = token.find('~');
  const auto second = token.find('~', first + 1);
  EXPECT_EQ(token.substr(0, first), base64url(kPending));
  EXPECT_EQ(token.substr(0, first).size(), 48u);
  EXPECT_EQ(token.substr(first + 1, second - first - 1), "1798442400");
  EXPECT_EQ(token.substr(second + 1), expected_tag(secret, std::string(kPending) + "|1798442400"));
  for (char c : token) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '~') << c;
  }
}

TEST(PairingToken, DependsOnTheWholeSecondsAndTheKeyOnly) {
  const auto secret = key(32);
  Timestamp later_in_second = kExpiry;
  later_in_second.nanos = 999'000'000;
  EXPECT_EQ(mint_token(secret, kPending, kExpiry), mint_token(secret, kPending, later_in_second));
  EXPECT_NE(mint_token(secret, kPending, kExpiry), mint_token(key(32, 8), kPending, kExpiry));
  Timestamp next = kExpiry;
  next.unix_seconds += 1;
  EXPECT_NE(mint_token(secret, kPending, kExpiry), mint_token(secret, kPending, next));
}

TEST(PairingToken, LongKeysAreHashedFirstAsHmacSays) {
  for (std::size_t n : {64u, 65u, 200u}) {
    const auto secret = key(n);
    const std::string token = mint_token(secret, kPending, kExpiry);
    EXPECT_EQ(token.substr(token.rfind('~') + 1), expected_tag(secret, std::string(kPending) + "|1798442400")) << n;
  }
}

TEST(PairingToken, Base64UrlHasNoPadding) {
  EXPECT_EQ(base64url(std::string_view("")), "");
  EXPECT_EQ(base64url(std::string_view("f")), "Zg");
  EXPECT_EQ(base64url(std::string_view("fo")), "Zm8");
  EXPECT_EQ(base64url(std::string_view("foo")), "Zm9v");
  const std::uint8_t high[] = {0xfb, 0xff, 0xfe};
  EXPECT_EQ(base64url(std::span<const std::uint8_t>(high)), "-__-");
}

TEST(PairLinks, TheWebLinkUsesTheLandingBaseAndFallsBackToTheDeepLink) {
  struct Case {
    std::optional<std::string> base;
    std::string pair_url;
  } cases[] = {
      {"https://pair.example", "https://pair.example/pair.html?t=TOK"},
      {"https://pair.example//", "https://pair.example/pair.html?t=TOK"},
      {"///", "/pair.html?t=TOK"},
      {"", "orvane://pair?t=TOK"},
      {std::nullopt, "orvane://pair?t=TOK"},
  };
  for (const auto& c : cases) {
    const PairUrls urls = build_pair_urls("TOK", c.base);
    EXPECT_EQ(urls.deep_link, "orvane://pair?t=TOK");
    EXPECT_EQ(urls.pair_url, c.pair_url) << c.base.value_or("<none>");
  }
}

TEST(PairLinks, TheTokenComesOutOfEveryFormAPersonPastes) {
  const std::string t = mint_token(key(32), kPending, kExpiry);
  const std::string same[] = {
      "orvane://pair?t=" + t,
      "https://pair.example/pair.html?t=" + t,
      "https://pair.example/pair.html?lang=de&t=" + t,
      "https://pair.example/pair.html?t=" + t + "&lang=de",
      "t=" + t,
      "t=" + t + "&x=1",
      t,
      "  \n orvane://pair?t=" + t + " \t",
      "\u00a0" + t + "\u2003",
  };
  for (const auto& input : same) EXPECT_EQ(extract_token_from_input(input), t) << input;

  EXPECT_EQ(extract_token_from_input("https://pair.example/pair.html?lang=de"),
            "https://pair.example/pair.html?lang=de");
  EXPECT_EQ(extract_token_from_input("orvane://pair?t="), "");
  EXPECT_EQ(extract_token_from_input("t="), "");
  EXPECT_EQ(extract_token_from_input("   "), "");
  // Nothing is decoded or cut at a fragment.
  EXPECT_EQ(extract_token_from_input("orvane://pair?t=a%7Eb#x"), "a%7Eb#x");
}

TEST(PairingInstant, WritesTheFractionOnlyWhenThereIsOne) {
  EXPECT_EQ(format_instant(Timestamp{1798442400, 0, 0}), "2026-12-28T07:20:00Z");
  EXPECT_EQ(format_instant(Timestamp{1798442400, 250'000'000, 0}), "2026-12-28T07:20:00.25Z");
  EXPECT_EQ(format_instant(Timestamp{1798442400, 1, 0}), "2026-12-28T07:20:00.000000001Z");
  EXPECT_EQ(format_instant(Timestamp{-62167219201, 0, 0}), "-62167219201");
}

}  // namespace
}  // namespace orvane::pairing
