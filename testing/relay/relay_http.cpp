/*
 * Turns a raw target into path and query, and a path into the handler that answers it.
 * parse_target has to run before dispatch, which matches on request.path and fills the params just
 * before it calls the handler. Paths are split while still encoded and each captured segment is
 * decoded by itself, so an escaped slash can't shift the segments.
 */
#include "testing/relay/relay_http.hpp"

#include <algorithm>
#include <string>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace orvane::testing::relay {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Captures gather in a local map and are handed over on a full match, so a failed try leaves
// `params` as it was.
bool matches(const std::vector<std::string>& pattern, std::string_view path,
             std::map<std::string, std::string>* params) {
  auto segs = split_path(path);
  if (segs.size() != pattern.size()) return false;
  std::map<std::string, std::string> found;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const std::string& p = pattern[i];
    // "{id}" has size 4, so the name is the 2 characters from position 1; "{}" is too short and
    // stands for itself.
    if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
      if (segs[i].empty()) return false;
      // "a%2Fb" arrives as one segment and becomes "a/b". A malformed escape is a mismatch, so
      // dispatch goes on to the other routes.
      auto decoded = percent_decode(segs[i]);
      if (!decoded) return false;
      found[p.substr(1, p.size() - 2)] = std::move(*decoded);
    } else if (p != segs[i]) {
      return false;
    }
  }
  if (params) *params = std::move(found);
  return true;
}

// Copies the segments, as the views from split_path point into the caller's text and a stored
// route can outlive it.
std::vector<std::string> pattern_segments(std::string_view pattern) {
  std::vector<std::string> out;
  for (auto s : split_path(pattern)) out.emplace_back(s);
  return out;
}

}  // namespace

std::optional<std::string> HttpRequest::query_value(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

HttpResponse HttpResponse::json(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

HttpResponse HttpResponse::message(int status, std::string_view text) {
  std::string body;
  json::ObjectWriter w(body);
  w.key("message");
  json::append_string(body, text);
  w.close();
  return json(status, std::move(body));
}

std::optional<std::map<std::string, std::string>> string_members(std::string_view body) {
  auto value = json::parse_buffered(body);
  if (!value || !value->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& m : value->as_object()) {
    if (m.value.is_null()) continue;
    if (!m.value.is_string()) return std::nullopt;
    if (!out.emplace(m.key, m.value.as_string()).second) return std::nullopt;
  }
  return out;
}

bool is_lower_hex_64(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Returns views into the caller's text, which must stay alive. There is at least one segment: ""
// and "/" both give a single empty one.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool match_path(std::string_view pattern, std::string_view path, std::map<std::string, std::string>* params) {
  return matches(pattern_segments(pattern), path, params);
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must be there: "%4" stops here, since 0 + 2 reaches its size of 2, while "%41"
    // gives 4 * 16 + 1 = 65, the letter A.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_digit(s[i + 1]);
    int lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Splits at the separators before decoding, so an escaped "&" or "=" stays inside its key or
// value. "?a=1&&b" gives a = "1" and b = ""; "a=b=c" splits at the first "=". On false, the path
// and the pairs before the bad one are already filled in.
bool parse_target(HttpRequest& request) {
  std::string_view t = request.target;
  auto q = t.find('?');
  request.path = std::string(t.substr(0, q));
  request.query.clear();
  if (q == std::string_view::npos) return true;
  std::string_view rest = t.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq));
    auto value = percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!key || !value) return false;
    request.query.emplace_back(std::move(*key), std::move(*value));
  }
  return true;
}

// A replacement keeps the old route's place, and place matters because dispatch takes the first
// match. Patterns are equal only by text: "{id}" and "{hash}" make two routes.
void HttpRouter::add(std::string method, std::string pattern, HttpHandler handler) {
  auto segments = pattern_segments(pattern);
  for (auto& r : routes_) {
    if (r.method == method && r.segments == segments) {
      r.handler = std::move(handler);
      return;
    }
  }
  routes_.push_back(Route{std::move(method), std::move(segments), std::move(handler)});
}

HttpResponse HttpRouter::dispatch(HttpRequest& request) const {
  bool path_known = false;
  for (const auto& r : routes_) {
    std::map<std::string, std::string> params;
    if (!matches(r.segments, request.path, &params)) continue;
    // Remembered across routes, so a path that fits under other methods ends in 405 and an unknown
    // one in 404.
    path_known = true;
    if (r.method != request.method) continue;
    request.params = std::move(params);
    return r.handler(request);
  }
  if (path_known) return HttpResponse::message(405, "method not allowed");
  return HttpResponse::message(404, "page not found");
}

// A status not listed still gets a phrase, so the result isn't empty.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace orvane::testing::relay
