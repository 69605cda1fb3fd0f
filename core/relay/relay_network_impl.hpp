#pragma once
// The network thread's insides, for the relay client's socket code only
// (Asio, Beast and OpenSSL stay out of every other header).

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include <memory>
#include <string>
#include <thread>

#include "core/relay/relay_network.hpp"
#include "core/relay/relay_url.hpp"

namespace orvane::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

class RelayNetwork {
 public:
  RelayNetwork();
  ~RelayNetwork();
  asio::io_context io{1};
  ssl::context tls{ssl::context::tls_client};

 private:
  asio::executor_work_guard<asio::io_context::executor_type> work_{io.get_executor()};
  std::thread thread_;
};

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Resolves and connects the stream's socket to the URL's host and port
// and, for a TLS stream, runs the handshake with the host name sent (SNI)
// and checked against the certificate. `done(error_code)` runs on the
// network thread; the caller keeps `stream` and `resolver` alive until then.
template <class Stream, class Done>
void open_transport(Stream& stream, tcp::resolver& resolver, const RelayUrl& url, Done done) {
  resolver.async_resolve(
      url.host, std::to_string(url.port),
      [&stream, url, done = std::move(done)](beast::error_code ec, tcp::resolver::results_type results) mutable {
        if (ec) return done(ec);
        beast::get_lowest_layer(stream).async_connect(
            results, [&stream, url, done = std::move(done)](beast::error_code ec, const tcp::endpoint&) mutable {
              if (ec) return done(ec);
              beast::error_code ignored;
              beast::get_lowest_layer(stream).socket().set_option(tcp::no_delay(true), ignored);
              if constexpr (std::is_same_v<Stream, TlsStream>) {
                if (!url.ipv6_literal && !SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
                  return done(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
                }
                stream.set_verify_mode(ssl::verify_peer);
                stream.set_verify_callback(ssl::host_name_verification(url.host));
                stream.async_handshake(ssl::stream_base::client,
                                       [done = std::move(done)](beast::error_code ec) mutable { done(ec); });
              } else {
                done(ec);
              }
            });
      });
}

}  // namespace orvane::relay
