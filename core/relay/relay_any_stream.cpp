/*
 * KindOf wraps one concrete stream and answers the virtual calls of RelayStream::Kind by
 * forwarding them to it. The RelayStream constructor picks the TLS or the plain variant once, and
 * later operations go through that object with type-erased handlers.
 */
#include "core/relay/relay_any_stream.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace orvane::relay {

namespace {

template <class Stream>
struct KindOf final : RelayStream::Kind {
  template <class... A>
  explicit KindOf(A&&... args) : stream(std::forward<A>(args)...) {}

  Stream stream;

  // Completes on the stream's executor: Beast's socket code posts its
  // handlers, which the executor of a type-erased handler does not allow.
  template <class Handler>
  auto on_stream(Handler handler) {
    // The handler can be moved but not copied, so the lambda owns it, is mutable and calls it as
    // an rvalue, once.
    return asio::bind_executor(stream.get_executor(), [h = std::move(handler)](auto... args) mutable {
      std::move(h)(args...);
    });
  }

  asio::any_io_executor executor() override { return stream.get_executor(); }
  // For TLS this reaches through the encryption layer to the TCP stream below it.
  beast::tcp_stream& tcp() override { return beast::get_lowest_layer(stream); }
  void read_some(RelayStream::MutableBuffers buffers, RelayStream::IoHandler handler) override {
    stream.async_read_some(buffers, on_stream(std::move(handler)));
  }
  void write_some(RelayStream::ConstBuffers buffers, RelayStream::IoHandler handler) override {
    stream.async_write_some(buffers, on_stream(std::move(handler)));
  }
  void open(tcp::resolver& resolver, const RelayUrl& url, RelayStream::DoneHandler done) override {
    open_transport(stream, resolver, url, [done = std::move(done)](beast::error_code ec) mutable {
      std::move(done)(ec);
    });
  }
  void teardown(beast::role_type role, beast::error_code& ec) override {
    using beast::websocket::teardown;
    // The using declaration is needed: without it the name would find this member function, and
    // argument-dependent lookup for the stream's own overload would not take place.
    teardown(role, stream, ec);
  }
  void async_teardown(beast::role_type role, RelayStream::DoneHandler handler) override {
    using beast::websocket::async_teardown;
    async_teardown(role, stream, on_stream(std::move(handler)));
  }
};

}  // namespace

RelayStream::RelayStream(RelayNetwork& network, bool tls) {
  if (tls) {
    kind_ = std::make_unique<KindOf<TlsStream>>(network.io, network.tls);
  } else {
    kind_ = std::make_unique<KindOf<PlainStream>>(network.io);
  }
}

}  // namespace orvane::relay
