/*
 * Sends one request to a port on this machine and blocks until the answer, an error or the
 * timeout. The steps are async and chained, each started by the one before, because the stream's
 * timeout acts on async operations only; a private io_context drives them inside the call. A
 * failure ends the chain and leaves the name of its step in the error.
 */
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "testing/relay/relay_test_client.hpp"

namespace orvane::testing::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

HttpResult http_request(int port, std::string_view method, std::string_view target, std::string body,
                        std::chrono::milliseconds timeout) {
  HttpResult result;
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!body.empty()) req.set(http::field::content_type, "application/json");
  req.body() = std::move(body);
  // Sets the length header from the body, so it has to follow the line that fills it.
  req.prepare_payload();
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 << 20);
  const auto start = std::chrono::steady_clock::now();
  auto since = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };

  // Set once, so it bounds the whole exchange and not each step.
  stream.expires_after(timeout);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  stream.async_connect(endpoint, [&](beast::error_code ec) {
    if (ec) {
      result.error = "connect: " + ec.message();
      return;
    }
    http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
      if (ec) {
        result.error = "write: " + ec.message();
        return;
      }
      http::async_read_header(stream, buffer, parser, [&](beast::error_code ec, std::size_t) {
        if (ec) {
          result.error = "read head: " + ec.message();
          return;
        }
        result.head_after = since();
        http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) {
          result.elapsed = since();
          if (ec) result.error = "read body: " + ec.message();
        });
      });
    });
  });
  // Returns once no step is pending, so the locals that the callbacks hold by reference outlive
  // them.
  ioc.run();
  // When the body fails after the head was read, the status, headers and bytes so far are still
  // returned beside the error.
  if (parser.is_header_done()) {
    const auto& res = parser.get();
    result.status = static_cast<int>(res.result_int());
    for (const auto& field : res) result.headers.emplace_back(field.name_string(), field.value());
    result.body = res.body();
  }
  return result;
}

}  // namespace orvane::testing::relay
