#pragma once
// WsConnection: one WebSocket to the relay, opened by open_ws over TLS
// ("wss://", certificates and host name checked) or, to a loopback host
// only, in the clear ("ws://").
//
// Reading runs ahead on the network thread: frames queue in the inbound
// source (a wait source for async::WaitAny), at most kReadAhead of them,
// after which reading pauses until the owner takes some. Pings are answered
// with a pong of the same payload as they arrive, and surface as Ping items
// so the owner can count them as traffic. Writes go out one at a time, in
// the order they were asked for.
//
// Owned by one task; its methods are called from that task only (the
// inbound source's arm/disarm by WaitAny on its behalf). Destroying the
// connection cuts the socket at once, without a Close frame.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/async/oneshot.hpp"
#include "core/async/task.hpp"
#include "core/async/wait.hpp"
#include "core/base/error.hpp"
#include "core/relay/relay_clock.hpp"
#include "core/relay/relay_network.hpp"

namespace orvane::relay {

// One thing read from the socket.
struct WsInbound {
  enum class Kind {
    Text,
    Binary,
    Ping,
    Pong,
    Closed,  // the relay sent a Close frame
    Ended,   // the stream ended without one
    Failed,  // a read error; `data` holds its text
  };
  Kind kind = Kind::Text;
  std::string data;
};

class WsInboundSource {
 public:
  struct Queue;
  explicit WsInboundSource(std::shared_ptr<Queue> q) : q_(std::move(q)) {}

  // The next item; after Closed, Ended or Failed nothing more comes.
  std::optional<WsInbound> try_take();
  void arm(async::WaitStatePtr w);
  void disarm(const async::WaitState* w);

 private:
  std::shared_ptr<Queue> q_;
};

class WsConnection {
 public:
  static constexpr std::size_t kReadAhead = 64;
  // Largest message read; a larger one fails the read.
  static constexpr std::size_t kMaxMessageBytes = 32u << 20;

  struct Impl;
  WsConnection(std::shared_ptr<Impl> impl, std::shared_ptr<WsInboundSource::Queue> inbound);
  ~WsConnection();
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  WsInboundSource& inbound() { return inbound_; }

  // Each completes once the frame is written, or with the WebSocket
  // client's error text.
  async::Task<Result<void>> write_text(std::string text);
  // Several text frames queued together, written in order; one result each.
  async::Task<std::vector<Result<void>>> write_texts(std::vector<std::string> texts);
  async::Task<Result<void>> write_ping();
  // Writes a Close frame without code or reason and waits, at most `wait`
  // of `clock`, for the relay's answer. Errors are not reported.
  async::Task<void> close(std::shared_ptr<RelayClock> clock, Clock::duration wait);

 private:
  std::shared_ptr<Impl> impl_;
  WsInboundSource inbound_;
};

// An opening in progress: its outcome arrives on `result`; `cancel` aborts
// it (the outcome is then an error, or the connection is cut at once).
struct WsOpening {
  async::OneshotReceiver<Result<std::unique_ptr<WsConnection>>> result;
  std::function<void()> cancel;
};

// Starts opening `url` (no headers of our own). Fails at once with
// "invalid relay url: {url}" or the insecure-URL refusal (relay_url.hpp);
// later failures carry the WebSocket client's text.
WsOpening open_ws(std::shared_ptr<RelayNetwork> network, std::string url);

}  // namespace orvane::relay
