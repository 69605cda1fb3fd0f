#include "testing/relay/relay_server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/json/writer.hpp"
#include "testing/relay/relay_hub.hpp"
#include "testing/relay/ws_framing.hpp"

namespace orvane::testing::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Lines /debug/logs gives when the request names no limit.
constexpr std::size_t kDefaultLogLines = 300;

// Declared ahead because Impl holds a map of sessions, while the class body below reads Impl's
// members and so needs Impl complete first.
class WsSession;

}  // namespace

// The order of the members matters: `config` stands before the hub and the books, whose
// initializers read it, and `ioc` before the acceptor and the sessions, whose sockets run on it.
// Destruction goes the other way round.
struct RelayServer::Impl {
  explicit Impl(Config c)
      : config(std::move(c)),
        hub(config),
        pairing(config.clock ? config.clock : [] { return std::chrono::system_clock::now(); },
                [this](std::string_view line) {
                  // The log lives in the hub, so a line from the pairing book takes `mu`. The
                  // mutex is not recursive: code that holds `mu` must not call into the book.
                  std::lock_guard lock(mu);
                  hub.log(line);
                }),
        contacts(
            config.clock ? config.clock : [] { return std::chrono::system_clock::now(); },
            [this](std::string_view line) {
              std::lock_guard lock(mu);
              hub.log(line);
            },
            [this](const std::string& install_id, const std::string& event_id, const std::string& payload) {
              // Route handlers run on the network thread.
              HubActions actions;
              {
                std::lock_guard lock(mu);
                (void)hub.enqueue_device_inbox(install_id, event_id, payload, actions);
              }
              // Outside the block above, because execute() can end a session, and ending one locks
              // `mu` again.
              execute(actions);
            }),
        acceptor(ioc) {}

  void start();
  void stop();
  void accept();
  // Opens the acceptor on `port` (the configured one the first time); false with `ec` set when it cannot.
  bool listen(boost::system::error_code& ec);
  bool set_offline(bool offline);
  // Runs `fn` on the network thread and waits for it (at once when called
  // there, or when the server has stopped).
  void run_on_io(const std::function<void()>& fn);
  // Carries out what the hub asked for. Network thread only.
  void execute(HubActions& actions);
  void send(const Outgoing& frame);
  HttpPlan answer(HttpRequest& request);
  void notify() { changed.notify_all(); }

  Config config;
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  RelayHub hub;                         // guarded by mu
  BlobShelf blobs;                       // its own lock
  PairingBook pairing;                   // its own lock
  ContactBook contacts;                  // its own lock
  std::vector<RouteFault> route_faults;  // guarded by mu
  std::vector<HttpRecord> http_log;      // guarded by mu
  HttpRouter router;                    // network thread only

  asio::io_context ioc{1};
  // Keeps the network thread running while offline, with nothing to wait for.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  tcp::acceptor acceptor;
  int port = 0;
  // Besides this map, pending handlers hold a session through their `self` pointer, so an erased
  // session lives on until its last handler has run.
  std::map<ConnId, std::shared_ptr<WsSession>> sessions;  // network thread only
  std::thread thread;
  bool stopped = false;
  std::atomic<bool> offline{false};
  std::atomic<std::size_t> closes_read{0};
};

namespace {

// Turns off Nagle's algorithm, so a small frame is not held back until earlier data is
// acknowledged. A failure is ignored; the connection works without the option, only slower.
void set_no_delay(tcp::socket& s) {
  boost::system::error_code ec;
  s.set_option(tcp::no_delay(true), ec);
}

// One WebSocket connection after its handshake. Reads frames and hands every
// message to the hub; writes whatever is queued in one go, frames the relay
// builds itself (see ws_framing.hpp).
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(RelayServer::Impl& server, tcp::socket socket, std::string early_bytes)
      : server_(server),
        socket_(std::move(socket)),
        early_(std::move(early_bytes)),
        parser_(server.config.max_message_bytes),
        close_timer_(socket_.get_executor()) {}

  // Answers the handshake (`response`), then the welcome goes out and frames
  // are read.
  void start(std::string response) {
    HubActions actions;
    {
      std::lock_guard lock(server_.mu);
      id_ = server_.hub.open(actions);
    }
    // Must come before execute(): send() finds a session by its id in this map and drops a frame
    // whose id is missing.
    server_.sessions[id_] = shared_from_this();
    // The handshake answer goes first and without a frame header (no body, so the text is written
    // as it stands). Frames queued behind it wait until this write is done.
    push_out(std::move(response), nullptr);
    server_.execute(actions);
    // A device may send frames right behind its handshake request. The HTTP reader has already
    // taken those bytes off the socket, so they are handled here before the first read.
    if (!early_.empty()) {
      std::string bytes = std::move(early_);
      take(bytes);
    }
    if (!finished_) read_next();
  }

  // The text is shared, not copied, so one frame can be queued on several sessions; the header is
  // built for each. Once a close is queued the frame is dropped, as nothing may follow a Close.
  void enqueue(std::shared_ptr<const std::string> text) {
    if (close_queued_) return;
    std::string head = ws_frame_header(WsOpcode::Text, text->size());
    push_out(std::move(head), std::move(text));
  }

  // Closes once the queued frames are written.
  void close_after_writes(CloseMode mode) {
    if (close_queued_ || finished_) return;
    if (mode == CloseMode::Abrupt) {
      // An abrupt end sends no Close frame. Frames queued so far still go out and write_next()
      // then cuts the socket; with no write running the queue is empty, so the cut can happen at
      // once.
      close_queued_ = true;
      cut_after_writes_ = true;
      if (!writing_) end_now();
      return;
    }
    // Code 1001 means "going away". When the close is held, the frame is sent but neither the
    // shutdown nor the timer is started until release_close().
    send_close(1001, mode == CloseMode::CloseFrameHeld);
  }

  // A close held open goes on as any other: the socket's sending side is
  // shut once written, and a peer that never ends it is cut off.
  void release_close() {
    if (!held_close_ || finished_) return;
    held_close_ = false;
    shutdown_after_writes_ = true;
    // With a write still running, write_next() does the shutdown once the queue is empty;
    // otherwise no later write would reach that step, so it is done here.
    if (!writing_) {
      boost::system::error_code ec;
      socket_.shutdown(tcp::socket::shutdown_send, ec);
    }
    start_close_timer();
  }

  // Closes the socket but does no bookkeeping. The pending read then fails and its handler calls
  // end_now(), which tells the hub and leaves the session map.
  void cut() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

 private:
  struct Out {
    std::string head;
    std::shared_ptr<const std::string> body;
  };

  // One read is pending at a time, since `read_buf_` is reused. The handler's `self` keeps the
  // session alive meanwhile, and the chain stops once the session has finished.
  void read_next() {
    socket_.async_read_some(asio::buffer(read_buf_), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
      if (ec) return self->end_now();
      self->take(std::string_view(self->read_buf_.data(), n));
      if (!self->finished_) self->read_next();
    });
  }

  // Acts on every message the bytes complete: data goes to the hub under one
  // lock, pings are answered (unless a fault says no), a Close is answered.
  void take(std::string_view bytes) {
    std::vector<WsMessage> messages;
    auto error = parser_.feed(bytes, messages);
    HubActions actions;
    bool pongs = true;
    {
      std::lock_guard lock(server_.mu);
      for (auto& m : messages) {
        // Messages after a Close are not handed to the hub, whether they came in the same bytes or
        // in a later read.
        if (closing_) break;
        if (m.opcode == WsOpcode::Text || m.opcode == WsOpcode::Binary) {
          server_.hub.on_frame(id_, std::move(m.data), m.opcode == WsOpcode::Binary, actions);
        } else if (m.opcode == WsOpcode::Close) {
          closing_ = true;
          ++server_.closes_read;
        }
      }
      // Asked after the data messages of this batch were handled, and once for the whole batch, so
      // the pings in it are all treated alike.
      pongs = server_.hub.answers_pings(id_);
    }
    for (const auto& m : messages) {
      if (m.opcode == WsOpcode::Ping && pongs && !close_queued_) {
        push_out(ws_frame_header(WsOpcode::Pong, m.data.size()), std::make_shared<const std::string>(m.data));
      } else if (m.opcode == WsOpcode::Close) {
        std::uint16_t code = ws_close_code(m.data);
        // 1005 stands for "no code given" and must not be sent on the wire, so such a Close is
        // answered with 1000; a peer that sent 1001 gets 1001 back.
        send_close(code == 1005 ? 1000 : code);
        break;
      }
    }
    server_.execute(actions);
    // Comes after execute(), so that undelayed answers to messages completed before the bad bytes
    // are queued ahead of the Close.
    if (error) send_close(error->code);
  }

  // Queues the one Close frame of this connection; `close_queued_` makes later calls do nothing.
  // Unless held, the sending side is shut after the last write, and the timer bounds the wait for
  // the peer to end its side.
  void send_close(std::uint16_t code, bool hold = false) {
    if (close_queued_) return;
    close_queued_ = true;
    auto payload = std::make_shared<const std::string>(ws_close_payload(code));
    std::string head = ws_frame_header(WsOpcode::Close, payload->size());
    push_out(std::move(head), std::move(payload));
    if (hold) {
      held_close_ = true;
      return;
    }
    shutdown_after_writes_ = true;
    start_close_timer();
  }

  void start_close_timer() {
    // A peer that never answers the Close is cut off.
    close_timer_.expires_after(std::chrono::seconds(2));
    close_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->end_now();
    });
  }

  // A write is started here if none is running, so a non-empty `queue_` outside write_next()
  // implies `writing_`. The close paths rely on this when they act at once.
  void push_out(std::string head, std::shared_ptr<const std::string> body) {
    if (finished_) return;
    queue_.push_back(Out{std::move(head), std::move(body)});
    if (!writing_) write_next();
  }

  // Sends all that is queued as one gathered write, then calls itself until the queue is empty.
  // Three frames queued during a write thus go out together in the next one.
  void write_next() {
    if (queue_.empty()) {
      writing_ = false;
      if (cut_after_writes_) return end_now();
      if (shutdown_after_writes_) {
        boost::system::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
      }
      return;
    }
    writing_ = true;
    batch_.clear();
    // `buffers_` points into the strings of `batch_`, which must stay untouched until the write
    // completes; new frames go to `queue_` meanwhile. Swapping also keeps the memory of both
    // vectors for reuse.
    batch_.swap(queue_);
    buffers_.clear();
    for (const auto& o : batch_) {
      buffers_.emplace_back(o.head.data(), o.head.size());
      if (o.body) buffers_.emplace_back(o.body->data(), o.body->size());
    }
    asio::async_write(socket_, buffers_, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      if (ec) return self->end_now();
      self->write_next();
    });
  }

  // The connection is over; the hub forgets it once.
  void end_now() {
    // A failed read, a failed write, the close timer and an abrupt close can all arrive here, and
    // cut() makes the pending operations fail too. The flag lets the first one through. The caller
    // must not hold `mu`.
    if (finished_) return;
    finished_ = true;
    close_timer_.cancel();
    cut();
    {
      std::lock_guard lock(server_.mu);
      server_.hub.close(id_);
    }
    server_.notify();
    server_.sessions.erase(id_);
  }

  RelayServer::Impl& server_;
  tcp::socket socket_;
  std::string early_;
  WsFrameParser parser_;
  asio::steady_timer close_timer_;
  std::array<char, 64 * 1024> read_buf_;
  ConnId id_ = 0;
  std::vector<Out> queue_;
  std::vector<Out> batch_;  // being written
  std::vector<asio::const_buffer> buffers_;
  bool writing_ = false;
  bool closing_ = false;        // the peer sent a Close
  bool close_queued_ = false;   // no more frames are queued
  bool shutdown_after_writes_ = false;
  bool cut_after_writes_ = false;
  bool held_close_ = false;     // CloseMode::CloseFrameHeld, not released yet
  bool finished_ = false;
};

// The answer to a WebSocket handshake, or none when the request is not one
// this relay takes.
std::optional<std::string> handshake_response(const http::request<http::string_body>& req) {
  auto version = req[http::field::sec_websocket_version];
  auto key = req[http::field::sec_websocket_key];
  if (req.method() != http::verb::get || version != "13" || key.empty() || key.size() > 64) return std::nullopt;
  websocket::detail::sec_ws_accept_type accept;
  websocket::detail::make_sec_ws_accept(accept, key);
  // The accept value is derived from the client's key and proves that the request was understood
  // as a handshake. No extension is named, so a peer that offered compression has to send plain
  // frames.
  return fmt::format(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: {}\r\nServer: orvane-test-relay\r\n\r\n",
      std::string_view(accept.data(), accept.size()));
}

// One HTTP connection: answers requests until the peer or an answer closes
// it, and hands a WebSocket upgrade at "/ws" to a WsSession.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(RelayServer::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  void read_next() {
    // A parser reads one message, so each request gets a new one. `buffer_` is kept, because it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    parser_->body_limit(server_.config.max_http_body_bytes);
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

 private:
  void on_read(beast::error_code ec) {
    // The header has been read by then, so method and target can be logged. The rest of the body
    // is still unread, hence the connection cannot be used for another request.
    if (ec == http::error::body_limit) {
      keep_alive_ = false;
      HttpRequest request{std::string(parser_->get().method_string()), std::string(parser_->get().target()),
                          {}, {}, {}, {}, {}};
      return respond(request, HttpPlan{HttpResponse::message(413, "payload too large")});
    }
    // Covers the peer closing and the 30 second limit. No new operation is started, so the last
    // reference goes and the socket closes with the session.
    if (ec) return;
    http::request<http::string_body> req = parser_->release();
    keep_alive_ = req.keep_alive();
    HttpRequest request;
    request.method = std::string(req.method_string());
    request.target = std::string(req.target());
    for (const auto& field : req) request.headers.emplace_back(field.name_string(), field.value());
    request.body = std::move(req.body());
    bool readable = parse_target(request);

    // Upgrades are dealt with before answer(), so route faults do not apply to them. A refused
    // upgrade is answered over plain HTTP and the connection is then closed.
    if (websocket::is_upgrade(req)) {
      keep_alive_ = false;
      if (!readable || request.path != "/ws") {
        return respond(request, HttpPlan{HttpResponse::message(404, "page not found")});
      }
      auto response = handshake_response(req);
      if (!response) return respond(request, HttpPlan{HttpResponse::message(400, "bad websocket handshake")});
      {
        std::lock_guard lock(server_.mu);
        server_.http_log.push_back(HttpRecord{request.method, request.target, 101});
      }
      // Copied out before the socket is given away: bytes read past the handshake request exist
      // only in this buffer.
      std::string early = beast::buffers_to_string(buffer_.data());
      stream_.expires_never();
      std::make_shared<WsSession>(server_, stream_.release_socket(), std::move(early))->start(std::move(*response));
      return;
    }
    if (!readable) return respond(request, HttpPlan{HttpResponse::message(400, "bad request target")});
    respond(request, server_.answer(request));
  }

  void respond(const HttpRequest& request, HttpPlan plan) {
    {
      std::lock_guard lock(server_.mu);
      // Logged before a byte is written, so a test that has received its answer also finds the
      // request in http_requests(). A connection cut by a fault is logged with status 0.
      server_.http_log.push_back(HttpRecord{request.method, request.target, plan.close ? 0 : plan.response.status});
    }
    server_.notify();
    if (plan.close) return close_after(plan.delay);
    const HttpResponse& r = plan.response;
    std::string head = fmt::format("HTTP/1.1 {} {}\r\nServer: orvane-test-relay\r\n", r.status, reason_phrase(r.status));
    if (!r.content_type.empty()) head += fmt::format("Content-Type: {}\r\n", r.content_type);
    for (const auto& [k, v] : r.headers) head += fmt::format("{}: {}\r\n", k, v);
    head += fmt::format("Content-Length: {}\r\n", r.body.size());
    if (!keep_alive_) head += "Connection: close\r\n";
    head += "\r\n";
    pieces_.clear();
    pieces_.push_back(std::move(head));
    // The answer to a HEAD request keeps the Content-Length of the full body but carries none of
    // it.
    std::string body = request.method == "HEAD" ? std::string() : r.body;
    if (plan.slow_chunk == 0) {
      pieces_.back() += body;
    } else {
      // The head is a piece of its own here. With slow_chunk 4 a body of 10 bytes is sent as
      // pieces of 4, 4 and 2, with the interval before each.
      for (std::size_t i = 0; i < body.size(); i += plan.slow_chunk) pieces_.push_back(body.substr(i, plan.slow_chunk));
    }
    interval_ = plan.slow_interval;
    // Lifts the 30 second limit set for reading, which a long planned delay or a slow body would
    // otherwise run into.
    stream_.expires_never();
    wait_then_write(plan.delay);
  }

  // Cuts the connection without an answer, as a relay that goes away does.
  void close_after(std::chrono::milliseconds delay) {
    timer_.expires_after(delay);
    timer_.async_wait([self = shared_from_this()](beast::error_code) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      self->stream_.socket().close(ignored);
    });
  }

  void wait_then_write(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return write_piece();
    timer_.expires_after(delay);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->write_piece();
    });
  }

  void write_piece() {
    // The buffer refers to the front string, so that piece is removed only after its write is
    // done. After the last piece the connection either reads the next request or is shut and
    // drained.
    asio::async_write(stream_, asio::buffer(pieces_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->pieces_.pop_front();
      if (!self->pieces_.empty()) return self->wait_then_write(self->interval_);
      if (!self->keep_alive_) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return self->drain();
      }
      self->read_next();
    });
  }

  // Reads what the peer still sends (an unread body) until it closes, so that
  // closing does not reset the connection before the answer is read.
  void drain() {
    // The two seconds start anew with every read. The bytes are not committed to the buffer, so
    // they are thrown away; an error or the end of the stream lets go of the session, which closes
    // the socket.
    stream_.expires_after(std::chrono::seconds(2));
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(64 * 1024), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->drain();
    });
  }

  RelayServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::deque<std::string> pieces_;
  std::chrono::milliseconds interval_{0};
  asio::steady_timer timer_{stream_.get_executor()};
  bool keep_alive_ = true;
};

// An unset build id or wire protocol leaves its key out instead of writing null, so a client sees
// a relay that does not report it.
std::string capabilities_json(const Config& config, bool sync_api) {
  std::string out;
  json::ObjectWriter w(out);
  w.key("version");
  json::append_string(out, config.version);
  if (config.build_id) {
    w.key("buildId");
    json::append_string(out, *config.build_id);
  }
  if (config.wire_proto) {
    w.key("wireProto");
    json::append_u64(out, *config.wire_proto);
  }
  w.key("syncApi");
  json::append_bool(out, sync_api);
  w.key("debugLogs");
  json::append_bool(out, true);
  w.close();
  return out;
}

}  // namespace

bool RelayServer::Impl::listen(boost::system::error_code& ec) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol(), ec);
  // Lets the relay bind its old port again after going offline, while connections it has just cut
  // still linger in the kernel.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return false;
  }
  // With a configured port of 0 the system picks one, say 40123. Storing it makes the next call,
  // after an offline spell, bind 40123 again, so the URLs given to devices stay right.
  port = acceptor.local_endpoint().port();
  return true;
}

// Returns false only when listening again failed; asking for the state the relay is already in
// does nothing and returns true. `ok` may be captured by reference because run_on_io() waits.
bool RelayServer::Impl::set_offline(bool down) {
  bool ok = true;
  run_on_io([this, down, &ok] {
    if (down == offline.load()) return;
    boost::system::error_code ec;
    if (down) {
      acceptor.close(ec);
      auto open = sessions;
      for (auto& [id, s] : open) s->cut();
      offline = true;
      return;
    }
    // The port was this server's a moment ago; another process taking it
    // meanwhile leaves the relay offline.
    ok = listen(ec);
    if (!ok) {
      std::fprintf(stderr, "test relay: cannot listen on 127.0.0.1:%d again: %s\n", port, ec.message().c_str());
      return;
    }
    offline = false;
    // Closing the acceptor ended the chain of accepts, so it has to be started again.
    accept();
  });
  return ok;
}

// Routes are added and the first accept is queued before the thread exists, so none of this needs
// run_on_io(). A failure to listen throws while there is no thread to join.
void RelayServer::Impl::start() {
  port = config.port;
  boost::system::error_code ec;
  if (!listen(ec)) {
    throw std::runtime_error("test relay cannot listen on 127.0.0.1:" + std::to_string(config.port) + ": " + ec.message());
  }

  auto capabilities = [this](const HttpRequest&) {
    bool sync_api;
    {
      std::lock_guard lock(mu);
      sync_api = !hub.sync_api_refused();
    }
    return HttpResponse::json(200, capabilities_json(config, sync_api));
  };
  router.add("GET", "/api/healthz", capabilities);
  router.add("GET", "/healthz", capabilities);
  auto logs = [this](const HttpRequest& request) {
    std::size_t limit = kDefaultLogLines;
    if (auto text = request.query_value("limit")) {
      std::size_t n = 0;
      auto [end, err] = std::from_chars(text->data(), text->data() + text->size(), n);
      // The whole text must be a number that fits: "50" gives 50, while "50x", "-1", an empty
      // value and one too large for size_t are answered with 400.
      if (err != std::errc() || end != text->data() + text->size()) return HttpResponse::message(400, "invalid limit");
      limit = n;
    }
    std::vector<std::string> lines;
    {
      std::lock_guard lock(mu);
      lines = hub.log_lines(limit);
    }
    std::string out;
    json::ObjectWriter w(out);
    w.key("lines");
    out.push_back('[');
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) out.push_back(',');
      json::append_string(out, lines[i]);
    }
    out.push_back(']');
    w.close();
    return HttpResponse::json(200, std::move(out));
  };
  router.add("GET", "/debug/logs", logs);
  router.add("GET", "/api/debug/logs", logs);
  blobs.add_routes(router);
  pairing.add_routes(router);
  contacts.add_routes(router);

  accept();
  thread = std::thread([this] { ioc.run(); });
}

void RelayServer::Impl::accept() {
  acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;  // the acceptor was closed
    set_no_delay(socket);
    std::make_shared<HttpSession>(*this, std::move(socket))->read_next();
    accept();
  });
}

// A second call finds no thread to join and returns. Stopping the context may leave the handlers
// of the cut sockets unrun, so end_now() is not sure to empty the map; it is cleared here, once
// the network thread is gone.
void RelayServer::Impl::stop() {
  if (!thread.joinable()) return;
  run_on_io([this] {
    boost::system::error_code ec;
    acceptor.close(ec);
    auto open = sessions;
    for (auto& [id, s] : open) s->cut();
  });
  ioc.stop();
  thread.join();
  sessions.clear();
  std::lock_guard lock(mu);
  stopped = true;
}

void RelayServer::Impl::run_on_io(const std::function<void()>& fn) {
  bool here;
  {
    std::lock_guard lock(mu);
    // Waiting on the network thread for itself would never end, so there `fn` runs directly, as it
    // does when no network thread exists. The caller must not hold `mu`, which is taken here and
    // by most of the functions passed in.
    here = stopped || !thread.joinable() || ioc.get_executor().running_in_this_thread();
  }
  if (here) return fn();
  std::promise<void> done;
  // Capturing by reference works because this call does not return before the posted function has
  // run.
  asio::post(ioc, [&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

void RelayServer::Impl::send(const Outgoing& frame) {
  // The connection may have ended since the hub made the frame, above all when the frame was
  // delayed; it is then dropped.
  auto it = sessions.find(frame.to);
  if (it != sessions.end()) it->second->enqueue(frame.text);
}

// Must be called without `mu`: ending a session locks it. Closes come last, so undelayed frames of
// the same actions are queued ahead of the Close, while delayed ones that come due after it are
// dropped by enqueue().
void RelayServer::Impl::execute(HubActions& actions) {
  for (auto& f : actions.frames) {
    if (f.delay.count() <= 0) {
      send(f);
      continue;
    }
    // The handler holds the timer's own pointer, since destroying the timer would cancel the wait.
    // The frame is recorded when it comes due, not when it was asked for.
    auto timer = std::make_shared<asio::steady_timer>(ioc, f.delay);
    timer->async_wait([this, timer, frame = f](boost::system::error_code ec) {
      if (ec) return;
      {
        std::lock_guard lock(mu);
        hub.record_sent(frame);
      }
      send(frame);
      notify();
    });
  }
  for (auto& fl : actions.flushes) {
    auto timer = std::make_shared<asio::steady_timer>(ioc, fl.after);
    timer->async_wait([this, timer, fl](boost::system::error_code ec) {
      if (ec) return;
      HubActions later;
      {
        std::lock_guard lock(mu);
        hub.flush_held(fl.conn, fl.token, later);
      }
      // Flushed frames take the same path as others, so they may bring delays, further flushes or
      // closes of their own.
      execute(later);
    });
  }
  for (auto& [conn, mode] : actions.closes) {
    auto it = sessions.find(conn);
    if (it != sessions.end()) it->second->close_after_writes(mode);
  }
  notify();
}

HttpPlan RelayServer::Impl::answer(HttpRequest& request) {
  std::optional<RouteFault> fault;
  {
    std::lock_guard lock(mu);
    // The first fault that matches wins, in the order added. An empty method matches all methods,
    // and an unset `times` does not run out. With `times` 2 two matching requests are hit; the
    // third goes on to later faults or the router.
    for (auto& f : route_faults) {
      if (f.times && *f.times == 0) continue;
      if (!f.method.empty() && f.method != request.method) continue;
      if (!match_path(f.path, request.path, nullptr)) continue;
      if (f.times) --*f.times;
      fault = f;
      break;
    }
  }
  HttpPlan plan;
  if (fault && fault->close_connection) {
    plan.close = true;
  } else if (fault && fault->status != 0) {
    plan.response = fault->body.empty() ? HttpResponse::message(fault->status, "injected fault")
                                        : HttpResponse::json(fault->status, fault->body);
  } else {
    // A handler's exception is a bug of the test that added it; it must not
    // end the relay for every other test of the process.
    try {
      // `mu` is free again at this point, as it must be: handlers such as the one for /debug/logs
      // lock it. A fault with status 0 also ends up here, and changes just the timing of the real
      // answer.
      plan.response = router.dispatch(request);
    } catch (const std::exception& e) {
      plan.response = HttpResponse::message(500, std::string("route handler threw: ") + e.what());
    }
  }
  if (fault) {
    plan.delay = fault->delay;
    plan.slow_chunk = fault->slow_chunk;
    plan.slow_interval = fault->slow_interval;
  }
  return plan;
}

RelayServer::RelayServer(Config config) : impl_(std::make_unique<Impl>(std::move(config))) { impl_->start(); }

// The thread has to be joined before Impl goes, because destroying a joinable std::thread ends the
// process.
RelayServer::~RelayServer() { stop(); }

void RelayServer::stop() { impl_->stop(); }

bool RelayServer::set_offline(bool offline) { return impl_->set_offline(offline); }
bool RelayServer::offline() const { return impl_->offline.load(); }

int RelayServer::port() const { return impl_->port; }
std::string RelayServer::ws_url() const { return fmt::format("ws://127.0.0.1:{}/ws", impl_->port); }
std::string RelayServer::http_base() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }

namespace {

// A change of the faults, on the network thread: what the old ones held
// back goes out.
void change_faults(RelayServer::Impl& impl, const std::function<void(RelayHub&)>& change) {
  impl.run_on_io([&] {
    HubActions actions;
    {
      std::lock_guard lock(impl.mu);
      change(impl.hub);
      impl.hub.release_held_pages(actions);
    }
    impl.execute(actions);
  });
}

}  // namespace

void RelayServer::set_faults(Faults faults) {
  change_faults(*impl_, [&](RelayHub& hub) { hub.set_faults(faults); });
}

void RelayServer::set_install_faults(const std::string& install_id, Faults faults) {
  change_faults(*impl_, [&](RelayHub& hub) { hub.set_install_faults(install_id, faults); });
}

void RelayServer::clear_install_faults() {
  change_faults(*impl_, [](RelayHub& hub) { hub.clear_install_faults(); });
}

// Needs just the lock, not the network thread: the hub's state changes but no actions come out
// that would touch a session.
void RelayServer::set_rate_limit(RateLimit limit) {
  std::lock_guard lock(impl_->mu);
  impl_->hub.set_rate_limit(limit);
}

void RelayServer::add_route_fault(RouteFault fault) {
  std::lock_guard lock(impl_->mu);
  impl_->route_faults.push_back(std::move(fault));
}

BlobShelf& RelayServer::blobs() { return impl_->blobs; }

void RelayServer::clear_route_faults() {
  std::lock_guard lock(impl_->mu);
  impl_->route_faults.clear();
}

void RelayServer::set_pairing_limits(PairingLimits limits) { impl_->pairing.set_limits(limits); }

std::vector<PairingInvite> RelayServer::pairing_invites() const { return impl_->pairing.invites(); }

std::vector<ContactCapability> RelayServer::contact_capabilities() const { return impl_->contacts.capabilities(); }

std::vector<ContactRelationship> RelayServer::contact_relationships() const {
  return impl_->contacts.relationships();
}

std::vector<PendingContact> RelayServer::pending_contacts() const { return impl_->contacts.pending(); }

void RelayServer::add_route(std::string method, std::string pattern, HttpHandler handler) {
  // Requests read the router on the network thread without a lock, so a route added by a test has
  // to be added on that thread.
  impl_->run_on_io([&] { impl_->router.add(std::move(method), std::move(pattern), std::move(handler)); });
}

FiledPush RelayServer::inject_push(InjectedPush push) {
  FiledPush filed;
  impl_->run_on_io([&] {
    HubActions actions;
    {
      // The result is taken under the lock and the actions run after it. On return, undelayed
      // frames are queued on their sessions but may not yet have been written.
      std::lock_guard lock(impl_->mu);
      filed = impl_->hub.inject_push(push, actions);
    }
    impl_->execute(actions);
  });
  return filed;
}

FiledPush RelayServer::enqueue_device_inbox(const std::string& install_id, const std::string& event_id,
                                            const std::string& payload) {
  FiledPush filed;
  impl_->run_on_io([&] {
    HubActions actions;
    {
      std::lock_guard lock(impl_->mu);
      filed = impl_->hub.enqueue_device_inbox(install_id, event_id, payload, actions);
    }
    impl_->execute(actions);
  });
  return filed;
}

std::vector<StreamEntry> RelayServer::room_stream(const std::string& things_collection_id) const {
  std::lock_guard lock(impl_->mu);
  return impl_->hub.room_stream(things_collection_id);
}

std::vector<StreamEntry> RelayServer::inbox_stream(const std::string& things_collection_id,
                                                   const std::string& install_id) const {
  std::lock_guard lock(impl_->mu);
  return impl_->hub.inbox_stream(things_collection_id, install_id);
}

std::vector<StreamEntry> RelayServer::device_inbox(const std::string& install_id) const {
  std::lock_guard lock(impl_->mu);
  return impl_->hub.device_inbox(install_id);
}

std::vector<ConnectionInfo> RelayServer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->hub.connections();
}

std::size_t RelayServer::send_raw(const std::string& install_id, const std::string& text) {
  std::size_t sent = 0;
  impl_->run_on_io([&] {
    HubActions actions;
    {
      std::lock_guard lock(impl_->mu);
      sent = impl_->hub.send_raw(install_id, text, actions);
    }
    impl_->execute(actions);
  });
  return sent;
}

void RelayServer::close_connections(const std::optional<std::string>& install_id, CloseMode mode) {
  impl_->run_on_io([&] {
    HubActions actions;
    {
      std::lock_guard lock(impl_->mu);
      impl_->hub.close_connections(install_id, mode, actions);
    }
    impl_->execute(actions);
  });
}

void RelayServer::release_held_closes() {
  impl_->run_on_io([&] {
    // The map can be walked directly, as release_close() erases nothing from it; sessions end
    // later, in their own handlers.
    for (auto& [id, session] : impl_->sessions) session->release_close();
  });
}

std::size_t RelayServer::closes_read() const { return impl_->closes_read.load(); }

std::vector<FrameRecord> RelayServer::frames() const {
  std::lock_guard lock(impl_->mu);
  std::vector<FrameRecord> out;
  impl_->hub.copy_frames(0, out);
  return out;
}

void RelayServer::clear_frames() {
  std::lock_guard lock(impl_->mu);
  impl_->hub.clear_frames();
}

// Finds the earliest match among all recorded frames, old ones included. `match` can be called
// more than once for a frame, because each wake-up goes through the list from the start.
std::optional<FrameRecord> RelayServer::wait_for_frame(const std::function<bool(const FrameRecord&)>& match,
                                                       std::chrono::milliseconds timeout) const {
  std::optional<FrameRecord> found;
  wait_for_frames(
      [&](const std::vector<FrameRecord>& frames) {
        for (const auto& f : frames) {
          if (match(f)) {
            found = f;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

// The condition is checked before waiting, so frames already there can satisfy it. `done` runs
// with `mu` held and must not call back into methods of the server that lock it. On timeout the
// last check decides the result.
bool RelayServer::wait_for_frames(const std::function<bool(const std::vector<FrameRecord>&)>& done,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // Frames are copied out once each, as they come.
  std::vector<FrameRecord> seen;
  std::uint64_t clears = impl_->hub.frame_clears();
  return impl_->changed.wait_for(lock, timeout, [&] {
    // seen.size() serves as the index of the next frame to copy: with 5 seen and 7 recorded, two
    // are fetched. After a clear the hub counts from 0 again, so keeping the old 5 would skip the
    // first five new frames.
    if (impl_->hub.frame_clears() != clears) {
      seen.clear();
      clears = impl_->hub.frame_clears();
    }
    impl_->hub.copy_frames(seen.size(), seen);
    return done(seen);
  });
}

std::vector<HttpRecord> RelayServer::http_requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->http_log;
}

// Processor time used by the network thread, not elapsed time, so the difference between two calls
// shows how much work lay between them. Gives zero once the thread has been joined or when the
// clock cannot be read.
std::chrono::nanoseconds RelayServer::network_cpu_time() const {
  clockid_t clock;
  timespec ts{};
  if (!impl_->thread.joinable() || pthread_getcpuclockid(impl_->thread.native_handle(), &clock) != 0 ||
      clock_gettime(clock, &ts) != 0) {
    return std::chrono::nanoseconds(0);
  }
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::vector<std::string> RelayServer::log_lines(std::size_t limit) const {
  std::lock_guard lock(impl_->mu);
  return impl_->hub.log_lines(limit);
}

}  // namespace orvane::testing::relay
