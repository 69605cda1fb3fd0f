#include "core/relay/relay_http_get.hpp"

#include <boost/beast/http.hpp>
#include <boost/beast/version.hpp>

#include "core/async/oneshot.hpp"
#include "core/relay/relay_any_stream.hpp"
#include "core/relay/relay_url.hpp"

namespace orvane::relay {

namespace http = beast::http;

namespace {

using Outcome = std::expected<HttpGetResponse, HttpGetError>;

HttpGetError request_error(std::string message) { return HttpGetError{HttpGetError::Stage::Request, std::move(message)}; }

// Over RelayStream, so Beast's HTTP code is compiled once for TLS and plain
// connections alike.
struct Get : std::enable_shared_from_this<Get> {
  Get(RelayNetwork& net, RelayUrl u, std::chrono::nanoseconds t, std::size_t max_body)
      : url(std::move(u)), timeout(t), resolver(net.io), stream(net, url.tls()) {
    parser.body_limit(max_body);
  }

  RelayUrl url;
  std::chrono::nanoseconds timeout;
  tcp::resolver resolver;
  RelayStream stream;
  beast::flat_buffer buffer;
  http::request<http::empty_body> request;
  http::response_parser<http::string_body> parser;
  async::OneshotSender<Outcome> done;

  void start() {
    stream.tcp().expires_after(timeout);
    stream.async_open(resolver, url, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return self->finish(std::unexpected(request_error(ec.message())));
      self->send();
    });
  }

  void send() {
    request = http::request<http::empty_body>(http::verb::get, url.target, 11);
    request.set(http::field::host, url.host_header());
    request.set(http::field::user_agent, "orvane");
    request.set(http::field::connection, "close");
    http::async_write(stream, request, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish(std::unexpected(request_error(ec.message())));
      http::async_read_header(self->stream, self->buffer, self->parser,
                              [self](beast::error_code ec, std::size_t) {
                                if (ec) return self->finish(std::unexpected(request_error(ec.message())));
                                self->read_body();
                              });
    });
  }

  void read_body() {
    http::async_read(stream, buffer, parser, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish(std::unexpected(HttpGetError{HttpGetError::Stage::Body, ec.message()}));
      const auto& res = self->parser.get();
      HttpGetResponse out;
      out.status = res.result_int();
      const auto reason = http::obsolete_reason(res.result());
      if (reason != "<unknown-status>") out.reason = std::string(reason);
      out.body = res.body();
      self->finish(std::move(out));
    });
  }

  void finish(Outcome outcome) {
    beast::error_code ignored;
    stream.tcp().socket().close(ignored);
    done.send(std::move(outcome));
  }
};

async::OneshotReceiver<Outcome> start_get(RelayNetwork& net, RelayUrl url, std::chrono::nanoseconds timeout,
                                          std::size_t max_body) {
  auto get = std::make_shared<Get>(net, std::move(url), timeout, max_body);
  auto [tx, rx] = async::oneshot<Outcome>();
  get->done = std::move(tx);
  asio::post(net.io, [get] { get->start(); });
  return std::move(rx);
}

}  // namespace

async::Task<std::expected<HttpGetResponse, HttpGetError>> http_get(std::shared_ptr<RelayNetwork> network,
                                                                   std::string url, std::chrono::nanoseconds timeout,
                                                                   std::size_t max_body_bytes) {
  auto parsed = parse_relay_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    co_return std::unexpected(request_error("invalid url: " + url));
  }
  if (!is_secure_or_loopback(*parsed)) {
    co_return std::unexpected(request_error("refused to fetch over plain http from a host that is not loopback"));
  }
  async::OneshotReceiver<Outcome> rx = start_get(*network, std::move(*parsed), timeout, max_body_bytes);
  auto wait = rx.recv();
  std::optional<Outcome> outcome = co_await std::move(wait);
  if (!outcome) co_return std::unexpected(request_error("request dropped"));
  co_return std::move(*outcome);
}

std::string status_with_reason(const HttpGetResponse& response) {
  if (response.reason.empty()) return std::to_string(response.status);
  return std::to_string(response.status) + " " + response.reason;
}

}  // namespace orvane::relay
