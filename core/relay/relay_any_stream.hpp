#pragma once
// RelayStream: a connection to the relay over TCP or TLS behind one type, for
// the relay client's socket code only. The WebSocket and HTTP code above it
// (ws_connection.cpp, relay_http_get.cpp) is then compiled once instead of
// once for each kind, and the two kinds' own socket code once, in
// relay_any_stream.cpp.
//
// A read or write carries at most kMaxBuffers buffers of its sequence (a
// partial transfer, which read_some and write_some allow; Beast's buffer
// sequences rarely have more than a few).

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>

#include <array>
#include <cstddef>
#include <memory>

#include "core/relay/relay_network_impl.hpp"

namespace orvane::relay {

class RelayStream {
 public:
  static constexpr std::size_t kMaxBuffers = 16;

  // The first kMaxBuffers buffers of a sequence, by value.
  template <class Buffer>
  struct Buffers {
    std::array<Buffer, kMaxBuffers> items{};
    std::size_t count = 0;
    const Buffer* begin() const { return items.data(); }
    const Buffer* end() const { return items.data() + count; }
  };
  using MutableBuffers = Buffers<asio::mutable_buffer>;
  using ConstBuffers = Buffers<asio::const_buffer>;
  using IoHandler = asio::any_completion_handler<void(beast::error_code, std::size_t)>;
  using DoneHandler = asio::any_completion_handler<void(beast::error_code)>;

  // What each kind of stream does.
  struct Kind {
    virtual ~Kind() = default;
    virtual asio::any_io_executor executor() = 0;
    virtual beast::tcp_stream& tcp() = 0;
    virtual void read_some(MutableBuffers buffers, IoHandler handler) = 0;
    virtual void write_some(ConstBuffers buffers, IoHandler handler) = 0;
    // open_transport (relay_network_impl.hpp) for this kind.
    virtual void open(tcp::resolver& resolver, const RelayUrl& url, DoneHandler done) = 0;
    virtual void teardown(beast::role_type role, beast::error_code& ec) = 0;
    virtual void async_teardown(beast::role_type role, DoneHandler handler) = 0;
  };

  using executor_type = asio::any_io_executor;

  // A TLS stream (the network's TLS context) when `tls`, else plain TCP.
  RelayStream(RelayNetwork& network, bool tls);
  RelayStream(RelayStream&&) noexcept = default;
  RelayStream& operator=(RelayStream&&) noexcept = default;

  executor_type get_executor() { return kind_->executor(); }
  // The TCP stream underneath (its socket, its time limit).
  beast::tcp_stream& tcp() { return kind_->tcp(); }
  // Resolves, connects and for TLS runs the handshake; see open_transport.
  void async_open(tcp::resolver& resolver, const RelayUrl& url, DoneHandler done) {
    kind_->open(resolver, url, std::move(done));
  }

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [](auto handler, Kind* kind, MutableBuffers b) { kind->read_some(b, IoHandler(std::move(handler))); },
        token, kind_.get(), first_buffers<asio::mutable_buffer>(buffers));
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [](auto handler, Kind* kind, ConstBuffers b) { kind->write_some(b, IoHandler(std::move(handler))); },
        token, kind_.get(), first_buffers<asio::const_buffer>(buffers));
  }

  // Found by Beast's WebSocket stream (argument-dependent lookup).
  friend void teardown(beast::role_type role, RelayStream& s, beast::error_code& ec) { s.kind_->teardown(role, ec); }
  template <class Handler>
  friend void async_teardown(beast::role_type role, RelayStream& s, Handler&& handler) {
    s.kind_->async_teardown(role, DoneHandler(std::forward<Handler>(handler)));
  }
  friend void beast_close_socket(RelayStream& s) {
    beast::error_code ignored;
    s.tcp().socket().close(ignored);
  }

 private:
  template <class Buffer, class Sequence>
  static Buffers<Buffer> first_buffers(const Sequence& sequence) {
    Buffers<Buffer> out;
    for (auto it = asio::buffer_sequence_begin(sequence); it != asio::buffer_sequence_end(sequence); ++it) {
      if (out.count == kMaxBuffers) break;
      out.items[out.count++] = Buffer(*it);
    }
    return out;
  }

  std::unique_ptr<Kind> kind_;
};

}  // namespace orvane::relay
