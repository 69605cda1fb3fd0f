#pragma once
// Relay addresses: reading a relay URL, the rule that keeps a relay address
// from downgrading the connection, and the HTTP bases derived from a
// WebSocket URL.
//
// A relay is reached over "wss://" (TLS, certificates checked); plain
// "ws://" is accepted only for a loopback host (127.0.0.0/8, [::1],
// "localhost"), where there is no network to protect. The same holds for
// the HTTP side: "https://", or "http://" to a loopback host.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace orvane::relay {

struct RelayUrl {
  std::string scheme;  // "ws", "wss", "http" or "https"
  std::string host;    // without the brackets of an IPv6 literal
  bool ipv6_literal = false;
  std::uint16_t port = 0;  // the scheme's default when the URL gives none
  bool explicit_port = false;
  std::string target = "/";  // path and query

  bool tls() const { return scheme == "wss" || scheme == "https"; }
  // "host" or "host:port" (a non-default port), as the Host header carries it.
  std::string host_header() const;
};

// Reads "scheme://host[:port][/path][?query]". Fails with
// "invalid relay url: {url}" for anything else (user info, an empty host,
// a bad port, another scheme).
Result<RelayUrl> parse_relay_url(std::string_view url);

bool is_loopback_host(std::string_view host);

// Whether the URL may be used: TLS, or a loopback host.
bool is_secure_or_loopback(const RelayUrl& url);

// The refusal text for a URL that would connect in the clear to another
// machine.
std::string insecure_relay_url_message(std::string_view url);

// Whether a relay WebSocket URL from outside may be used at all: it reads,
// it is "ws" or "wss", and it passes is_secure_or_loopback.
bool is_acceptable_relay_ws_url(std::string_view url);
// The same as the refusal a command answers for a relay URL it is given:
// parse_relay_url's "invalid relay url: {url}", "relay url must be a
// WebSocket url (wss://): {url}" for another scheme, or the insecure
// refusal.
Result<void> check_relay_ws_url(std::string_view url);

// The relay's HTTP base for blob transfer: after trimming, "wss://" gives
// "https://" and "ws://" gives "http://", followed by the host part (up to
// the first "/", "?" or "#"). None for another scheme (compared in lower
// case, exactly), an empty host part, or a "ws://" URL to a host that is
// not loopback.
std::optional<std::string> ws_url_to_http_base(std::string_view url);

// The relay's HTTP base for diagnostics: after trimming, "wss://" becomes
// "https://", "ws://" "http://", "http://" and "https://" stay; trailing
// slashes and a trailing "/ws" are removed. Fails with
// "unsupported relay url: {url}" for another scheme, and with the insecure
// refusal for a plain URL to a host that is not loopback.
Result<std::string> relay_ws_to_http_base(std::string_view url);

// `text` without leading and trailing white space (ASCII and the Unicode
// spaces a pasted URL may carry).
std::string_view trim_space(std::string_view text);

}  // namespace orvane::relay
