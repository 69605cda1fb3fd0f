#pragma once
// The test relay's HTTP side: requests and answers as plain records, a
// router of method and path patterns, and the faults a test puts on routes.
//
// Patterns are paths whose segments are either literal or "{name}", which
// matches one non-empty segment and hands it to the handler percent-decoded
// (`HttpRequest::params`). The relay's own routes (health, debug logs) and
// the ones later APIs add (pairing, contacts, blobs) register the same way.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::testing::relay {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query, undecoded
  std::string path;    // the target without its query, undecoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::map<std::string, std::string> params;              // from the pattern, decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first query parameter / header (case-insensitive) of this name.
  std::optional<std::string> query_value(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static HttpResponse json(int status, std::string body);
  // {"message": text}, the form the relay's error answers take.
  static HttpResponse message(int status, std::string_view text);
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// The string members of a JSON request body (nulls read as absent); none
// when the body is not an object of strings or names a member twice.
std::optional<std::map<std::string, std::string>> string_members(std::string_view body);

// Exactly 64 lower-case hex digits, the form of the token hashes routes take.
bool is_lower_hex_64(std::string_view s);

// A fault on the requests whose method (empty: any) and path match. It
// replaces the answer by `status` and `body` (status 0 keeps the route's own
// answer), waits `delay` before anything is sent, and with a `slow_chunk`
// sends the body `slow_chunk` bytes at a time, `slow_interval` apart.
// With `close_connection` the request is read and, after `delay`, the
// connection is closed without any answer (the route is not run).
// `times`: how many requests take the fault before it is spent (none: all).
struct RouteFault {
  std::string method;
  std::string path;  // a pattern, as for routes
  int status = 0;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::size_t slow_chunk = 0;
  std::chrono::milliseconds slow_interval{0};
  std::optional<std::uint32_t> times;
  bool close_connection = false;
};

// How one answer goes out: the response and the pacing of its bytes, or
// no answer at all (`close`).
struct HttpPlan {
  HttpResponse response;
  std::chrono::milliseconds delay{0};
  std::size_t slow_chunk = 0;
  std::chrono::milliseconds slow_interval{0};
  bool close = false;
};

class HttpRouter {
 public:
  // A later route for the same method and pattern replaces the earlier one.
  void add(std::string method, std::string pattern, HttpHandler handler);
  // Answers `request` (filling its params): the matching route, 405 when only
  // the method differs, else 404 {"message":"page not found"}.
  HttpResponse dispatch(HttpRequest& request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    HttpHandler handler;
  };
  std::vector<Route> routes_;
};

// Splits a path into its segments ("/a/b/" gives "a", "b", "").
std::vector<std::string_view> split_path(std::string_view path);
// True when `path` matches `pattern`; fills `params` when given.
bool match_path(std::string_view pattern, std::string_view path, std::map<std::string, std::string>* params);
// Percent-decoding ("+" stays "+"); nullopt for a malformed escape.
std::optional<std::string> percent_decode(std::string_view s);
// Fills path and query of a request from its target; false when the target
// cannot be decoded.
bool parse_target(HttpRequest& request);

// The status line's reason phrase for the statuses the relay uses.
std::string_view reason_phrase(int status);

}  // namespace orvane::testing::relay
