#pragma once
// One HTTP GET on a fresh connection, on the relay's network thread: TLS
// for "https://" (certificates and host name checked), the clear only to a
// loopback host. For the relay's small diagnostic routes (healthz).

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "core/async/task.hpp"
#include "core/relay/relay_network.hpp"

namespace orvane::relay {

struct HttpGetResponse {
  unsigned status = 0;
  std::string reason;  // the status's registered phrase, or empty
  std::string body;
};

struct HttpGetError {
  enum class Stage {
    Request,  // no answer: the URL, connection, TLS, the request or the head failed
    Body,     // the head came, reading the body failed
  };
  Stage stage = Stage::Request;
  std::string message;
};

// The whole request, head and body, within `timeout`; bodies above
// `max_body_bytes` fail the body read.
async::Task<std::expected<HttpGetResponse, HttpGetError>> http_get(std::shared_ptr<RelayNetwork> network,
                                                                   std::string url,
                                                                   std::chrono::nanoseconds timeout,
                                                                   std::size_t max_body_bytes = 1u << 20);

// "404 Not Found"; a status without a registered phrase alone ("599").
std::string status_with_reason(const HttpGetResponse& response);

}  // namespace orvane::relay
