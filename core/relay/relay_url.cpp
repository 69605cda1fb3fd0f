/*
 * Parses relay URLs, decides which may be used, and turns WebSocket URLs into HTTP bases.
 * parse_relay_url does the strict split into a RelayUrl; the two acceptance checks trim, parse,
 * and then apply the scheme and loopback rules to the parts. The two base converters work on the
 * text instead, and isolate the host with host_of only to hold plain URLs to loopback. All judge a
 * host by its spelling, with no name lookup.
 */
#include "core/relay/relay_url.hpp"

#include <fmt/format.h>

#include <charconv>

namespace orvane::relay {

namespace {

// substr shortens the count to what is there, so an `s` shorter than `p` compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::uint16_t default_port(std::string_view scheme) {
  return (scheme == "wss" || scheme == "https") ? 443 : 80;
}

bool is_ipv4_loopback(std::string_view host) {
  // Four dotted decimal parts, the first 127.
  int parts = 0;
  std::size_t i = 0;
  int first = -1;
  // With `<=` a trailing dot is seen: after "127.0.0.1." one more round starts at the end, finds
  // an empty part and refuses.
  while (i <= host.size()) {
    std::size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    std::string_view part = host.substr(i, j - i);
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec != std::errc() || p != part.data() + part.size() || v > 255) return false;
    if (parts == 0) first = v;
    ++parts;
    i = j + 1;
    if (j == host.size()) break;
  }
  return parts == 4 && first == 127;
}

// The host of a host part "[user@]host[:port]", lower-cased, brackets off.
std::string host_of(std::string_view host_part) {
  // The user part has to go before the search for a colon, as it may hold one itself:
  // "a:b@localhost:80" gives "localhost".
  if (auto at = host_part.rfind('@'); at != std::string_view::npos) host_part = host_part.substr(at + 1);
  std::string_view host = host_part;
  // Inside brackets colons belong to the address, so the closing bracket ends the host:
  // "[::1]:8080" gives "::1".
  if (starts_with(host, "[")) {
    auto close = host.find(']');
    host = close == std::string_view::npos ? host.substr(1) : host.substr(1, close - 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  std::string out(host);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// The result is a view into `text`, which must outlive it. Text of white space alone gives an
// empty view.
std::string_view trim_space(std::string_view text) {
  auto is_space_at = [&](std::size_t i, bool from_end) -> std::size_t {
    // Returns the byte length of a white-space character at i (or ending at
    // i when from_end), 0 when there is none.
    static constexpr std::string_view kMulti[] = {"\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                                  "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009",
                                                  "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
                                                  "\u0085"};
    const char c = from_end ? text[i - 1] : text[i];
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (std::string_view m : kMulti) {
      // At the end `i` lies one past the character; the size test keeps `i - m.size()` from
      // wrapping around on short text.
      if (from_end ? (i >= m.size() && text.substr(i - m.size(), m.size()) == m) : text.substr(i, m.size()) == m) {
        return m.size();
      }
    }
    return 0;
  };
  std::size_t b = 0;
  while (b < text.size()) {
    const std::size_t n = is_space_at(b, false);
    if (n == 0) break;
    b += n;
  }
  std::size_t e = text.size();
  while (e > b) {
    const std::size_t n = is_space_at(e, true);
    if (n == 0) break;
    e -= n;
  }
  return text.substr(b, e - b);
}

std::string RelayUrl::host_header() const {
  std::string h = ipv6_literal ? "[" + host + "]" : host;
  if (explicit_port && port != default_port(scheme)) h += ":" + std::to_string(port);
  return h;
}

Result<RelayUrl> parse_relay_url(std::string_view url) {
  auto invalid = [&] { return fail(fmt::format("invalid relay url: {}", url)); };
  RelayUrl out;
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return invalid();
  out.scheme = std::string(url.substr(0, sep));
  if (out.scheme != "ws" && out.scheme != "wss" && out.scheme != "http" && out.scheme != "https") return invalid();
  std::string_view rest = url.substr(sep + 3);
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  // A fragment is never sent to a server: "/a?b#c" becomes "/a?b".
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return invalid();
  std::string_view port_text;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return invalid();
    out.host = std::string(authority.substr(1, close - 1));
    out.ipv6_literal = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return invalid();
      port_text = after.substr(1);
      if (port_text.empty()) return invalid();
    }
  } else {
    // The first colon splits host from port, so an IPv6 address without brackets fails: "::1"
    // leaves an empty host.
    const auto colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return invalid();
    }
  }
  if (out.host.empty()) return invalid();
  // Colons pass only in a bracketed host. Blanks, line breaks and percent signs are refused, so
  // none reaches host_header from a parsed URL.
  for (char c : out.host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || (out.ipv6_literal && c == ':');
    if (!ok) return invalid();
  }
  out.port = default_port(out.scheme);
  if (!port_text.empty()) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), v);
    // The whole text must be a number from 1 to 65535: "0", "65536" and "80x" are refused, as is a
    // number too large for `v`.
    if (ec != std::errc() || p != port_text.data() + port_text.size() || v == 0 || v > 65535) return invalid();
    out.port = static_cast<std::uint16_t>(v);
    out.explicit_port = true;
  }
  if (!tail.empty()) {
    // An HTTP request target starts with a slash, so "?x=1" becomes "/?x=1".
    out.target = tail.front() == '?' ? "/" + std::string(tail) : std::string(tail);
  }
  return out;
}

// Expects the host without brackets. Only these two spellings of the IPv6 loopback match; another
// spelling counts as a remote host.
bool is_loopback_host(std::string_view host) {
  std::string h(host);
  for (char& c : h) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return h == "localhost" || h == "::1" || h == "0:0:0:0:0:0:0:1" || is_ipv4_loopback(h);
}

bool is_secure_or_loopback(const RelayUrl& url) { return url.tls() || is_loopback_host(url.host); }

std::string insecure_relay_url_message(std::string_view url) {
  return fmt::format("relay url must use wss:// (ws:// only for a loopback host): {}", url);
}

// The yes-or-no form of check_relay_ws_url; a change to one rule belongs in both.
bool is_acceptable_relay_ws_url(std::string_view url) {
  auto parsed = parse_relay_url(trim_space(url));
  return parsed && (parsed->scheme == "ws" || parsed->scheme == "wss") && is_secure_or_loopback(*parsed);
}

Result<void> check_relay_ws_url(std::string_view url) {
  const std::string_view u = trim_space(url);
  auto parsed = parse_relay_url(u);
  if (!parsed) return fail(std::move(parsed.error()));
  if (parsed->scheme != "ws" && parsed->scheme != "wss") {
    return fail(fmt::format("relay url must be a WebSocket url (wss://): {}", u));
  }
  if (!is_secure_or_loopback(*parsed)) return fail(insecure_relay_url_message(u));
  return {};
}

std::optional<std::string> ws_url_to_http_base(std::string_view url) {
  const std::string_view u = trim_space(url);
  std::string_view scheme;
  std::string_view rest;
  if (starts_with(u, "wss://")) {
    scheme = "https://";
    rest = u.substr(6);
  } else if (starts_with(u, "ws://")) {
    scheme = "http://";
    rest = u.substr(5);
  } else {
    return std::nullopt;
  }
  const std::string_view host_part = rest.substr(0, rest.find_first_of("/?#"));
  if (host_part.empty()) return std::nullopt;
  // host_of serves the check only; the returned base keeps the host part as written, port
  // included.
  if (scheme == "http://" && !is_loopback_host(host_of(host_part))) return std::nullopt;
  return std::string(scheme) + std::string(host_part);
}

Result<std::string> relay_ws_to_http_base(std::string_view url) {
  const std::string_view u = trim_space(url);
  std::string out;
  bool plain = false;
  if (starts_with(u, "wss://")) {
    out = "https://" + std::string(u.substr(6));
  } else if (starts_with(u, "ws://")) {
    out = "http://" + std::string(u.substr(5));
    plain = true;
  } else if (starts_with(u, "https://")) {
    out = std::string(u);
  } else if (starts_with(u, "http://")) {
    out = std::string(u);
    plain = true;
  } else {
    return fail(fmt::format("unsupported relay url: {}", u));
  }
  auto strip_slashes = [&] {
    while (!out.empty() && out.back() == '/') out.pop_back();
  };
  // Slashes go first so that "/ws/" is recognised as "/ws", and again after the cut, because
  // "/x//ws" leaves "/x/". Callers append paths that begin with a slash.
  strip_slashes();
  if (out.size() >= 3 && std::string_view(out).substr(out.size() - 3) == "/ws") {
    out.resize(out.size() - 3);
    strip_slashes();
  }
  if (plain) {
    const std::string_view rest = std::string_view(out).substr(7);
    if (!is_loopback_host(host_of(rest.substr(0, rest.find_first_of("/?#"))))) {
      return fail(insecure_relay_url_message(u));
    }
  }
  return out;
}

}  // namespace orvane::relay
