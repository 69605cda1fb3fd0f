#pragma once
// A blocking HTTP GET client over libcurl, with explicit time-outs and TLS
// peer and host verification always on. Redirects are not followed (a 3xx is
// an answer like any other) and dot segments in a path are sent as written.
//
// Thread-safe: each request uses its own transfer handle, so one client may
// be shared by any number of threads.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/url_text.hpp"

namespace orvane {

struct HttpClientOptions {
  // Whole request, from the first connect attempt to the last body byte;
  // zero means none.
  std::chrono::milliseconds request_timeout{0};
  // Until the connection is made; zero means curl's own default.
  std::chrono::milliseconds connect_timeout{0};
  // Largest body read; a longer one is cut off and becomes a body error
  // ("response body exceeds the limit of N bytes"). Zero means no limit.
  std::size_t max_body_bytes = 0;
  // A transfer that moves no byte for this long (rounded up to whole
  // seconds) fails; zero means it may stall for ever.
  std::chrono::milliseconds read_timeout{0};
};

struct HttpResponse {
  long status = 0;
  std::string body;  // what arrived of the body
  // Set when the transfer broke after the status line and headers had
  // arrived: the body could not be read in full. Holds the client's error.
  std::optional<std::string> body_error;

  bool ok() const { return status >= 200 && status <= 299; }
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});

  // GET `url`. Fails with the client's error text when no response head
  // arrived (bad URL, refused or timed-out connection, TLS failure, time-out
  // before the head).
  Result<HttpResponse> get(const std::string& url) const;

  const HttpClientOptions& options() const { return options_; }

 private:
  HttpClientOptions options_;
};

// The status code and its reason phrase: "404 Not Found", "200 OK"; a code
// without a registered phrase is written alone ("599").
std::string status_text(long status);

// The registered reason phrase of a status code, or empty.
std::string_view reason_phrase(long status);

// True for an "https" URL, and for an "http" URL whose host is a loopback
// address (127.0.0.0/8, [::1] or "localhost"). False when it does not parse.
bool is_https_or_loopback_http(const std::string& url);

}  // namespace orvane
