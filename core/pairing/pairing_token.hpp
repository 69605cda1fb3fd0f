#pragma once
// Pairing invite tokens and the links that carry them. The host device mints
// a token for each invite and shows it as a deep link, a web link (and a QR
// code of one of them); the joining device reads the token back out of
// whatever a person pasted and hands it to the relay, which alone checks it.
// Nothing here verifies a token.
//
// A token is three fields joined by "~": the pending id's text in URL-safe
// base64 without padding, the expiry as whole Unix seconds in decimal, and
// the HMAC-SHA256 tag (keyed by the device's pairing secret) over
// "{pending id}|{seconds}", in URL-safe base64 without padding. Every
// character is unreserved in URLs, so links carry it unescaped; for a UUID
// pending id and a present-day expiry it is 103 characters long.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/timestamps.hpp"

namespace orvane::pairing {

inline constexpr std::string_view kDeepLinkPrefix = "orvane://pair?t=";
inline constexpr std::string_view kLandingPath = "/pair.html?t=";

std::string mint_token(std::span<const std::uint8_t> secret, std::string_view pending_id, const Timestamp& expiry);

// RFC 3339 in the instant's own offset, the fraction without trailing zeros
// and none when it is zero; the whole Unix seconds in decimal for a year
// outside 0 to 9999.
std::string format_instant(const Timestamp& instant);

struct PairUrls {
  std::string pair_url;   // "{landing base}/pair.html?t={token}", or the deep link without a base
  std::string deep_link;  // "orvane://pair?t={token}"
};

// The landing base loses every trailing "/"; none or an empty base gives a
// web link equal to the deep link.
PairUrls build_pair_urls(std::string_view token, const std::optional<std::string>& landing_base);

// The token in a pasted text: trimmed; the value of the first "t=" item of
// its query when it has one; else what follows a leading "t=" up to the
// first "&"; else the whole trimmed text. Nothing is percent-decoded.
std::string extract_token_from_input(std::string_view input);

// URL-safe base64 without padding.
std::string base64url(std::span<const std::uint8_t> bytes);
std::string base64url(std::string_view text);

}  // namespace orvane::pairing
