#include "testing/ui_host/host_policy.hpp"

#include <algorithm>
#include <array>
#include <random>
#include <system_error>

namespace orvane::testing::ui_host {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes `text`; none for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool plain_relative(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (const char c : part) {
      if (c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    start = end + 1;
  }
  return true;
}

bool regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::string make_token() {
  std::random_device rd;  // the kernel's generator on Linux
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (int i = 0; i < 8; ++i) {
    const unsigned v = rd();
    for (int b = 0; b < 4; ++b) {
      const unsigned byte = (v >> (b * 8)) & 0xffU;
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xfU]);
    }
  }
  return out;
}

bool same_token(std::string_view a, std::string_view b) {
  unsigned diff = a.size() == b.size() ? 0U : 1U;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(i < b.size() ? b[i] : 0);
  }
  return diff == 0;
}

bool Origins::host_ok(std::string_view host_header) const {
  const std::string p = std::to_string(port);
  return host_header == "127.0.0.1:" + p || host_header == "localhost:" + p;
}

bool Origins::origin_ok(std::string_view origin) const {
  const std::string p = std::to_string(port);
  return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
}

Verdict check_request(const Origins& origins, std::string_view host_header, std::optional<std::string_view> origin,
                      bool needs_token, std::string_view given_token, std::string_view token) {
  if (!origins.host_ok(host_header)) return Verdict::WrongHost;
  if (origin && !origins.origin_ok(*origin)) return Verdict::WrongOrigin;
  if (needs_token && (given_token.empty() || !same_token(given_token, token))) return Verdict::MissingToken;
  return Verdict::Allow;
}

int status_of(Verdict v) {
  switch (v) {
    case Verdict::Allow:
      return 200;
    case Verdict::WrongHost:
      return 421;
    case Verdict::WrongOrigin:
      return 403;
    case Verdict::MissingToken:
      return 401;
  }
  return 403;
}

std::string_view message_of(Verdict v) {
  switch (v) {
    case Verdict::Allow:
      return "";
    case Verdict::WrongHost:
      return "This host answers only requests addressed to its own loopback address";
    case Verdict::WrongOrigin:
      return "Requests from other origins are refused";
    case Verdict::MissingToken:
      return "Missing or wrong host token";
  }
  return "Refused";
}

std::string_view target_path(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve_static(const std::filesystem::path& root, std::string_view path) {
  auto decoded = percent_decode(path, false);
  if (!decoded) return std::nullopt;
  std::string_view p = *decoded;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  const std::string name = p.empty() ? std::string("index.html") : std::string(p);
  if (!plain_relative(name)) return std::nullopt;
  for (const std::string& candidate : {name, name + ".html", name + "/index.html", std::string("index.html")}) {
    const std::filesystem::path file = root / candidate;
    if (regular_file(file)) return file;
  }
  return std::nullopt;
}

std::string_view content_type_for(const std::filesystem::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".mp3", "audio/mpeg"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
  }};
  const std::string ext = file.extension().string();
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

bool content_named(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext != ".js" && ext != ".css") return false;
  const std::string stem = file.stem().string();
  constexpr std::size_t kHash = 8;
  if (stem.size() < kHash + 2 || stem[stem.size() - kHash - 1] != '-') return false;
  const auto base32 = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); };
  return std::all_of(stem.end() - kHash, stem.end(), base32);
}

}  // namespace orvane::testing::ui_host
