#pragma once
// The base of the relay's HTTP API from a relay address, the base printed
// into an invite's web link, and RelayPairError, the error of every pairing
// call to the relay (the contact client converts it into its own).
//
// Pure functions; any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::pairing {

struct RelayPairError {
  enum class Kind {
    Relay,    // a message meant for the person, shown as it stands
    Request,  // a request that failed before a usable answer arrived
  };
  Kind kind = Kind::Relay;
  std::string text;

  // The Relay text itself; "relay pairing request failed: {}" around a
  // Request text.
  std::string display() const;
  bool operator==(const RelayPairError&) const = default;

  static RelayPairError relay(std::string text) { return {Kind::Relay, std::move(text)}; }
  static RelayPairError request(std::string text) { return {Kind::Request, std::move(text)}; }
};

// After trimming: "wss://" gives "https", "ws://" "http", "https://" and
// "http://" stay (exact, case-sensitive prefixes), followed by "://" and the
// host part (up to the first "/"; a port stays). Errors (Relay):
// "unsupported relay URL scheme: {trimmed url}", "relay URL has no host".
// Whether the clear may be used is the HTTP client's rule, not this one's.
std::expected<std::string, RelayPairError> relay_http_base(std::string_view relay_url);

// The configured base when it is not blank (trimmed, every trailing "/"
// removed; possibly empty then), else the relay's HTTP base, else none.
std::optional<std::string> landing_base_for_invite(const std::optional<std::string>& configured,
                                                   std::string_view relay_url);

}  // namespace orvane::pairing
