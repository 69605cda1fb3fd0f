#include "core/relay/ws_connection.hpp"

#include <boost/beast/websocket.hpp>

#include <deque>
#include <mutex>
#include <vector>

#include "core/relay/relay_any_stream.hpp"

namespace orvane::relay {

namespace websocket = beast::websocket;

struct WsInboundSource::Queue {
  std::mutex mu;
  std::deque<WsInbound> items;
  async::WaiterList waiters;
  bool paused = false;  // reading waits for room
  // Resumes reading on the network thread; set once the connection is up.
  std::function<void()> resume;

  // Network thread: queues an item; false when reading should pause.
  bool push(WsInbound item) {
    std::vector<async::WaitStatePtr> ws;
    bool more = true;
    {
      std::lock_guard lock(mu);
      items.push_back(std::move(item));
      ws = waiters.take_all();
      if (items.size() >= WsConnection::kReadAhead) {
        paused = true;
        more = false;
      }
    }
    async::wake_all(std::move(ws));
    return more;
  }
};

std::optional<WsInbound> WsInboundSource::try_take() {
  std::function<void()> resume;
  std::optional<WsInbound> out;
  {
    std::lock_guard lock(q_->mu);
    if (q_->items.empty()) return std::nullopt;
    out.emplace(std::move(q_->items.front()));
    q_->items.pop_front();
    if (q_->paused && q_->items.size() < WsConnection::kReadAhead / 2) {
      q_->paused = false;
      resume = q_->resume;
    }
  }
  if (resume) resume();
  return out;
}

void WsInboundSource::arm(async::WaitStatePtr w) {
  {
    std::lock_guard lock(q_->mu);
    if (q_->items.empty()) {
      q_->waiters.add(std::move(w));
      return;
    }
  }
  w->wake();
}

void WsInboundSource::disarm(const async::WaitState* w) {
  std::lock_guard lock(q_->mu);
  q_->waiters.remove(w);
}

namespace {

struct OutFrame {
  enum class Kind { Text, Ping, Close };
  Kind kind = Kind::Text;
  std::string text;
  async::OneshotSender<Result<void>> done;
};

bool is_plain_end(const beast::error_code& ec) {
  return ec == asio::error::eof || ec == ssl::error::stream_truncated || ec == beast::http::error::end_of_stream ||
         ec == websocket::error::closed;
}

}  // namespace

// The network side of a connection. Everything but the inbound queue is
// touched on the network thread only.
struct WsConnection::Impl : std::enable_shared_from_this<WsConnection::Impl> {
  virtual ~Impl() = default;
  virtual void start_reading() = 0;
  virtual void read_next() = 0;
  virtual void write(OutFrame frame) = 0;
  virtual void cut() = 0;

  RelayNetwork* network = nullptr;
  std::shared_ptr<WsInboundSource::Queue> inbound;
};

namespace {

// Over RelayStream, so Beast's WebSocket code is compiled once for TLS and
// plain connections alike.
using Ws = websocket::stream<RelayStream>;

struct Conn final : WsConnection::Impl {
  Conn(RelayNetwork& net, bool tls) : ws(RelayStream(net, tls)) {}

  Ws ws;
  beast::flat_buffer buffer;
  std::deque<OutFrame> out;
  bool writing = false;
  bool read_failed = false;

  void start_reading() override {
    ws.read_message_max(WsConnection::kMaxMessageBytes);
    ws.control_callback([q = inbound](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) {
        q->push(WsInbound{WsInbound::Kind::Ping, std::string(payload)});
      } else if (kind == websocket::frame_type::pong) {
        q->push(WsInbound{WsInbound::Kind::Pong, std::string(payload)});
      }
    });
    std::weak_ptr<WsConnection::Impl> weak = shared_from_this();
    RelayNetwork* net = network;
    {
      std::lock_guard lock(inbound->mu);
      inbound->resume = [weak, net] {
        asio::post(net->io, [weak] {
          if (auto self = weak.lock()) self->read_next();
        });
      };
    }
    read_next();
  }

  void read_next() override {
    if (read_failed) return;
    ws.async_read(buffer, [self = std::static_pointer_cast<Conn>(shared_from_this())](beast::error_code ec,
                                                                                       std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      read_failed = true;
      if (ec == websocket::error::closed) {
        inbound->push(WsInbound{WsInbound::Kind::Closed, {}});
      } else if (is_plain_end(ec)) {
        inbound->push(WsInbound{WsInbound::Kind::Ended, {}});
      } else {
        inbound->push(WsInbound{WsInbound::Kind::Failed, ec.message()});
      }
      return;
    }
    WsInbound item{ws.got_text() ? WsInbound::Kind::Text : WsInbound::Kind::Binary,
                   beast::buffers_to_string(buffer.data())};
    buffer.consume(buffer.size());
    if (inbound->push(std::move(item))) read_next();
  }

  void write(OutFrame frame) override {
    out.push_back(std::move(frame));
    if (!writing) write_next();
  }

  void write_next() {
    if (out.empty()) {
      writing = false;
      return;
    }
    writing = true;
    auto done = [self = std::static_pointer_cast<Conn>(shared_from_this())](beast::error_code ec,
                                                                            std::size_t = 0) {
      OutFrame f = std::move(self->out.front());
      self->out.pop_front();
      if (ec) {
        f.done.send(fail(ec.message()));
      } else {
        f.done.send(Result<void>{});
      }
      self->write_next();
    };
    OutFrame& f = out.front();
    switch (f.kind) {
      case OutFrame::Kind::Text:
        ws.text(true);
        ws.async_write(asio::buffer(f.text), std::move(done));
        break;
      case OutFrame::Kind::Ping:
        ws.async_ping(websocket::ping_data(), [done = std::move(done)](beast::error_code ec) mutable { done(ec); });
        break;
      case OutFrame::Kind::Close:
        ws.async_close(websocket::close_reason(),
                       [done = std::move(done)](beast::error_code ec) mutable { done(ec); });
        break;
    }
  }

  void cut() override {
    beast::error_code ignored;
    ws.next_layer().tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
    ws.next_layer().tcp().close();
  }
};

struct Opener : std::enable_shared_from_this<Opener> {
  Opener(RelayNetwork& net, RelayUrl u, std::shared_ptr<Conn> c) : url(std::move(u)), resolver(net.io), conn(std::move(c)) {}

  RelayUrl url;
  tcp::resolver resolver;
  std::shared_ptr<Conn> conn;
  async::OneshotSender<Result<std::unique_ptr<WsConnection>>> done;
  bool cancelled = false;
  bool finished = false;

  void start() {
    conn->ws.next_layer().async_open(resolver, url, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec || self->cancelled) return self->finish(ec ? ec : asio::error::operation_aborted);
      self->conn->ws.async_handshake(self->url.host_header(), self->url.target,
                                     [self](beast::error_code ec) { self->finish(ec); });
    });
  }

  void finish(beast::error_code ec) {
    if (finished) return;
    finished = true;
    if (!ec && cancelled) ec = asio::error::operation_aborted;
    if (ec) {
      conn->cut();
      done.send(fail(ec.message()));
      return;
    }
    conn->inbound = std::make_shared<WsInboundSource::Queue>();
    conn->start_reading();
    auto connection = std::make_unique<WsConnection>(conn, conn->inbound);
    if (!done.send(std::move(connection))) {
      // Nobody waits any more (the opening timed out): the connection
      // was dropped with the value, which cut it.
    }
  }

  void cancel() {
    if (finished) return;
    cancelled = true;
    resolver.cancel();
    beast::error_code ignored;
    conn->ws.next_layer().tcp().socket().close(ignored);
  }
};

WsOpening start_opening(std::shared_ptr<RelayNetwork> network, RelayUrl url) {
  auto conn = std::make_shared<Conn>(*network, url.tls());
  conn->network = network.get();
  auto opener = std::make_shared<Opener>(*network, std::move(url), std::move(conn));
  auto [tx, rx] = async::oneshot<Result<std::unique_ptr<WsConnection>>>();
  opener->done = std::move(tx);
  asio::post(network->io, [opener] { opener->start(); });
  WsOpening opening;
  opening.result = std::move(rx);
  opening.cancel = [network, opener] { asio::post(network->io, [opener] { opener->cancel(); }); };
  return opening;
}

WsOpening failed_opening(std::string error) {
  auto [tx, rx] = async::oneshot<Result<std::unique_ptr<WsConnection>>>();
  tx.send(fail(std::move(error)));
  return WsOpening{std::move(rx), [] {}};
}

}  // namespace

WsConnection::WsConnection(std::shared_ptr<Impl> impl, std::shared_ptr<WsInboundSource::Queue> inbound)
    : impl_(std::move(impl)), inbound_(std::move(inbound)) {}

WsConnection::~WsConnection() {
  auto impl = std::move(impl_);
  asio::post(impl->network->io, [impl] { impl->cut(); });
}

namespace {
async::Task<Result<void>> write_frame(std::shared_ptr<WsConnection::Impl> impl, OutFrame::Kind kind,
                                      std::string text) {
  auto [tx, rx] = async::oneshot<Result<void>>();
  OutFrame frame{kind, std::move(text), std::move(tx)};
  asio::post(impl->network->io, [impl, frame = std::make_shared<OutFrame>(std::move(frame))]() mutable {
    impl->write(std::move(*frame));
  });
  auto wait = rx.recv();
  std::optional<Result<void>> r = co_await std::move(wait);
  if (!r) co_return fail("connection dropped");
  co_return std::move(*r);
}
}  // namespace

async::Task<Result<void>> WsConnection::write_text(std::string text) {
  return write_frame(impl_, OutFrame::Kind::Text, std::move(text));
}

async::Task<std::vector<Result<void>>> WsConnection::write_texts(std::vector<std::string> texts) {
  auto impl = impl_;
  std::vector<async::OneshotReceiver<Result<void>>> replies;
  auto frames = std::make_shared<std::vector<OutFrame>>();
  for (auto& text : texts) {
    auto [tx, rx] = async::oneshot<Result<void>>();
    frames->push_back(OutFrame{OutFrame::Kind::Text, std::move(text), std::move(tx)});
    replies.push_back(std::move(rx));
  }
  asio::post(impl->network->io, [impl, frames]() mutable {
    for (auto& f : *frames) impl->write(std::move(f));
  });
  std::vector<Result<void>> out;
  out.reserve(replies.size());
  for (auto& rx : replies) {
    auto wait = rx.recv();
    std::optional<Result<void>> r = co_await std::move(wait);
    out.push_back(r ? std::move(*r) : Result<void>(fail("connection dropped")));
  }
  co_return out;
}

async::Task<Result<void>> WsConnection::write_ping() { return write_frame(impl_, OutFrame::Kind::Ping, {}); }

async::Task<void> WsConnection::close(std::shared_ptr<RelayClock> clock, Clock::duration wait) {
  auto impl = impl_;
  auto [tx, rx] = async::oneshot<Result<void>>();
  OutFrame frame{OutFrame::Kind::Close, {}, std::move(tx)};
  asio::post(impl->network->io, [impl, frame = std::make_shared<OutFrame>(std::move(frame))]() mutable {
    impl->write(std::move(*frame));
  });
  Timer timer = clock->timer_after(wait);
  while (!rx.try_take() && !timer.try_take()) {
    co_await async::WaitAny<async::OneshotReceiver<Result<void>>, Timer>(rx, timer);
  }
}

WsOpening open_ws(std::shared_ptr<RelayNetwork> network, std::string url) {
  auto parsed = parse_relay_url(url);
  if (!parsed) return failed_opening(parsed.error().message);
  if (parsed->scheme != "ws" && parsed->scheme != "wss") return failed_opening("invalid relay url: " + url);
  if (!is_secure_or_loopback(*parsed)) return failed_opening(insecure_relay_url_message(url));
  return start_opening(std::move(network), std::move(*parsed));
}

}  // namespace orvane::relay
