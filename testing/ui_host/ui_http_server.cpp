/*
 * Accepts loopback connections and runs each as a coroutine on one I/O thread, where `serve` reads
 * requests in turn and either has `answer` produce a response or hands the connection over to
 * `events_session`. Calls leave through the caller's RPC handler and their replies are posted back
 * to the I/O context, so a handler may finish on another thread. An events connection has two
 * coroutines, a reader that starts calls and a writer that drains the client's queue, and they
 * meet through the client's `closed` flag and `wake` timer. Connection sets and queues carry no
 * lock because work from other threads is posted to the I/O thread before it touches them. The
 * constructor must finish binding and filling in its fields before that thread starts, and the
 * destructor stops the context and then joins.
 */
#include "testing/ui_host/ui_http_server.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "testing/ui_host/host_policy.hpp"

namespace orvane::testing::ui_host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// Bounds both an HTTP body and one WebSocket message. Base64 grows data by a third, so 32 MiB
// becomes about 42.7 MiB, which leaves some 5 MiB for the surrounding JSON.
constexpr std::size_t kBodyLimit = 48U * 1024U * 1024U;  // a 32 MiB photo as base64, and room
constexpr auto kReadTimeout = std::chrono::seconds(60);
constexpr std::string_view kTokenHeader = "x-orvane-host-token";
constexpr std::string_view kCallsProtocol = "orvane.calls";

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Compact output. Invalid UTF-8 is replaced rather than raising the exception that dump() throws
// by default, so odd bytes in an error text or a payload cannot break a reply.
std::string json_dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(std::string_view text) { return json_dump(nlohmann::json(std::string(text))); }

// The body must be in place before prepare_payload, which derives Content-Length from it.
// Keep-alive follows the request, and `serve` later reads it back from the response to decide
// whether to go on.
Response make_response(const Request& req, http::status status, std::string body, std::string_view type) {
  Response res{status, req.version()};
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response text_response(const Request& req, http::status status, std::string_view text) {
  return make_response(req, status, std::string(text), "text/plain; charset=utf-8");
}

// Gives nullopt only when the file cannot be opened; an empty file gives an empty string, which is
// still served with status 200.
std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr std::string_view kDeploymentScript = "/orvane-host-deployment.js";

// Settings given to the page before its scripts read them; the page's own
// (set by a test's init script) are kept under the host's.
std::string deployment_script(const std::string& settings_json) {
  return "window.__ORVANE_DEPLOYMENT__ = Object.assign({}, window.__ORVANE_DEPLOYMENT__, " + settings_json + ");\n";
}

// The page with the deployment script loaded first: before its first script element.
std::string with_deployment_script(std::string html) {
  // The leading dot makes the address relative to the page: "./orvane-host-deployment.js".
  const std::string tag = "<script src=\"." + std::string(kDeploymentScript) + "\"></script>";
  const std::size_t at = html.find("<script");
  // A page with no script element has nothing to read the settings, so it is returned unchanged.
  if (at == std::string::npos) return html;
  html.insert(at, tag);
  return html;
}

// The view points into `req`, so it lasts only as long as the request and that field do. An absent
// header gives nullopt, which stays distinct from one that is present but empty.
std::optional<std::string_view> header(const Request& req, std::string_view name) {
  auto it = req.find(name);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// Whether the upgrade's comma-separated Sec-WebSocket-Protocol list offers `name`.
bool offers_protocol(const Request& req, std::string_view name) {
  // Takes one item per round. For "a, orvane.calls" the first round compares "a" and leaves "
  // orvane.calls"; the second finds no comma, empties the list and compares the trimmed
  // "orvane.calls". The comparison is exact, including letter case.
  std::string_view list = header(req, "Sec-WebSocket-Protocol").value_or("");
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == name) return true;
  }
  return false;
}

// A successful text is spliced in as it stands, so the handler must supply valid JSON; an error is
// plain text and gets quoted and escaped. With id 7 and an empty successful text the frame is
// {"reply":7,"ok":true,"value":null}.
std::string reply_frame(std::int64_t id, const RpcReply& reply) {
  std::string out = "{\"reply\":" + std::to_string(id);
  if (reply.ok) {
    out += ",\"ok\":true,\"value\":";
    out += reply.text.empty() ? std::string_view("null") : std::string_view(reply.text);
  } else {
    out += ",\"ok\":false,\"error\":";
    out += json_string(reply.text);
  }
  out += '}';
  return out;
}

}  // namespace

// One events client: frames wait in `queue` until the writer sends them.
struct EventClient {
  explicit EventClient(websocket::stream<beast::tcp_stream> s) : ws(std::move(s)), wake(ws.get_executor()) {
    // The timer is used as a signal, not a clock: it never expires by itself, so the writer's wait
    // ends only when someone cancels it.
    wake.expires_at(asio::steady_timer::time_point::max());
  }
  websocket::stream<beast::tcp_stream> ws;
  asio::steady_timer wake;
  std::deque<std::string> queue;
  // Once set, it is not reset. `send_to` then drops new frames and the writer leaves its loop.
  bool closed = false;
  bool calls = false;  // agreed to carry calls: the client offered kCallsProtocol
};

struct UiHttpServer::Impl : std::enable_shared_from_this<UiHttpServer::Impl> {
  ServerOptions options;
  RpcHandler rpc;
  EmitHandler emit;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  // Its port is written before the I/O thread starts and not changed afterwards, which lets
  // `port()` read it from other threads without a lock.
  Origins origins;
  std::set<std::shared_ptr<EventClient>> clients;  // touched on the I/O thread only
  // A copy of clients.size() that other threads can read, since the set itself belongs to the I/O
  // thread. It must be refreshed after each insert and erase.
  std::atomic<std::size_t> client_count{0};
  std::set<std::shared_ptr<beast::tcp_stream>> streams;  // open HTTP connections, closed on stop
  std::thread thread;

  awaitable<void> accept_loop() {
    while (acceptor.is_open()) {
      beast::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
      if (ec) continue;  // closed (the loop ends) or a passing shortage of descriptors
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  // Starts one call; completes on the I/O thread with the reply.
  struct CallInitiation {
    std::shared_ptr<Impl> self;
    RpcKind kind;
    std::string body;
    template <class Handler>
    void operator()(Handler&& handler) {
      auto ex = asio::get_associated_executor(handler, self->io.get_executor());
      // Counts as outstanding work, so the I/O context does not run dry while the handler still
      // holds the reply callback.
      auto work = asio::make_work_guard(ex);
      // The reply may come after the server stopped; `keep` holds the I/O context it posts to.
      self->rpc(kind, std::move(body),
                [keep = self, handler = std::forward<Handler>(handler), work = std::move(work), ex](RpcReply reply) mutable {
                  // The handler may call back from another thread, or at once from within the call
                  // itself. Posting makes the coroutine resume on its own executor in both cases,
                  // never inside the handler's stack.
                  asio::post(ex, [handler = std::move(handler), reply = std::move(reply)]() mutable {
                    std::move(handler)(std::move(reply));
                  });
                });
    }
  };

  // The returned awaitable is lazy: the RPC handler runs only when it is awaited. The body is
  // moved in beforehand, so it need not outlive this call.
  auto call(RpcKind kind, std::string body) {
    return asio::async_initiate<decltype(use_awaitable), void(RpcReply)>(
        CallInitiation{shared_from_this(), kind, std::move(body)}, use_awaitable);
  }

  awaitable<Response> answer(const Request& req) {
    const std::string_view target(req.target().data(), req.target().size());
    const std::string_view path = target_path(target);
    const bool rpc_path = path.starts_with("/rpc/");
    const bool test_path = path.starts_with("/test/");
    // Page files are served without a token, but they still go through check_request with their
    // Host and Origin.
    const bool needs_token = rpc_path || test_path;
    const std::string_view given = header(req, kTokenHeader).value_or("");
    const Verdict verdict = check_request(origins, header(req, "Host").value_or(""),
                                          header(req, "Origin"), needs_token, given, options.token);
    if (verdict != Verdict::Allow) {
      co_return text_response(req, static_cast<http::status>(status_of(verdict)), message_of(verdict));
    }
    if (rpc_path || test_path) {
      if (req.method() != http::verb::post) co_return text_response(req, http::status::method_not_allowed, "POST only");
      // A JSON content type: a page of another origin cannot send one without a preflight.
      const std::string_view type = header(req, "Content-Type").value_or("");
      // A prefix match, so "application/json; charset=utf-8" passes too.
      if (!type.starts_with("application/json")) {
        co_return text_response(req, http::status::unsupported_media_type, "Expected an application/json body");
      }
    }
    if (path == "/rpc/query" || path == "/rpc/command") {
      // Arguments go through named objects: g++ 12 may destroy temporaries of a co_await operand twice.
      auto pending = call(path == "/rpc/query" ? RpcKind::Query : RpcKind::Command, std::string(req.body()));
      RpcReply reply = co_await std::move(pending);
      if (reply.ok) co_return make_response(req, http::status::ok, std::move(reply.text), "application/json");
      co_return text_response(req, http::status::internal_server_error, reply.text);
    }
    if (path == "/rpc/decode-qr") {
      co_return text_response(req, http::status::not_implemented, "QR decoding is not available in this host");
    }
    // Without an emit handler this branch is skipped, and "/test/emit" goes to the RPC handler as
    // a Test call like other test paths.
    if (path == "/test/emit" && options.test_endpoints && emit) {
      // The last argument turns parse exceptions off: malformed text gives a discarded value,
      // which is not an object and so ends in the 400 below.
      const nlohmann::json frame = nlohmann::json::parse(req.body(), nullptr, false);
      if (!frame.is_object() || !frame.contains("event") || !frame["event"].is_string()) {
        co_return text_response(req, http::status::bad_request, "Expected {\"event\": name, \"payload\": value}");
      }
      // A missing payload is emitted as null. The emit handler runs right here on the I/O thread,
      // so a slow one holds up every connection.
      emit(frame["event"].get<std::string>(), json_dump(frame.value("payload", nlohmann::json())));
      co_return make_response(req, http::status::ok, "null", "application/json");
    }
    if (test_path && options.test_endpoints) {
      const nlohmann::json body = nlohmann::json::parse(req.body(), nullptr, false);
      // Any valid JSON value is accepted, null included; an empty body does not parse and is
      // refused.
      if (body.is_discarded()) co_return text_response(req, http::status::bad_request, "Expected a JSON body");
      auto pending = call(RpcKind::Test, json_dump(nlohmann::json{{"path", std::string(path)}, {"body", body}}));
      RpcReply reply = co_await std::move(pending);
      if (reply.ok) co_return make_response(req, http::status::ok, std::move(reply.text), "application/json");
      // The handler signals an unknown test path by this exact text, so changing the wording on
      // either side turns the 404 into a 500.
      const auto status = reply.text == "No such call" ? http::status::not_found : http::status::internal_server_error;
      co_return text_response(req, status, reply.text);
    }
    // Catches unknown RPC paths, and all test paths when test endpoints are off, so neither falls
    // through to the static files.
    if (rpc_path || test_path) co_return text_response(req, http::status::not_found, "No such call");
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      co_return text_response(req, http::status::method_not_allowed, "GET only");
    }
    const bool deployed = !options.page_deployment_json.empty();
    if (deployed && path == kDeploymentScript) {
      Response res = make_response(req, http::status::ok, deployment_script(options.page_deployment_json),
                                   "text/javascript; charset=utf-8");
      // Cleared after prepare_payload has run, so a HEAD reply still carries the Content-Length
      // that GET would give.
      if (req.method() == http::verb::head) res.body().clear();
      co_return res;
    }
    const auto file = resolve_static(options.ui_dir, path);
    // A path that does not resolve and a file that cannot be opened end in the same 404.
    std::optional<std::string> bytes = file ? read_file(*file) : std::nullopt;
    if (!bytes) co_return text_response(req, http::status::not_found, "Not found");
    // Must come before make_response, so that Content-Length counts the inserted tag.
    if (deployed && file->filename() == "index.html") *bytes = with_deployment_script(std::move(*bytes));
    Response res = make_response(req, http::status::ok, std::move(*bytes), content_type_for(*file));
    // A page load then reads the scripts from the browser's cache (and their compiled code from its code
    // cache) instead of asking this host for every chunk again; the page itself is fetched every time, so a
    // new build is always seen.
    if (content_named(*file)) res.set(http::field::cache_control, "public, max-age=31536000, immutable");
    // The page's own policy travels in its meta element; framing can only be refused by a header.
    if (file->extension() == ".html") res.set("Content-Security-Policy", "frame-ancestors 'none'");
    if (req.method() == http::verb::head) res.body().clear();
    co_return res;
  }

  // Failures of the peer (gone, timed out, unreadable) arrive as error codes:
  // an exception leaving an awaited operation is not reliably caught inside
  // a coroutine in optimised g++ 12 builds.
  awaitable<void> serve(tcp::socket socket) {
    beast::error_code ec;
    // Replies and frames are written whole; none should wait for the peer's acknowledgement of the last.
    socket.set_option(tcp::no_delay(true), ec);
    // Shared so that `stop` can close the socket through `streams` while this coroutine is
    // suspended on it.
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    streams.insert(stream);
    // Lives across requests because a read may take in bytes of the next one; a buffer per request
    // would lose them.
    beast::flat_buffer buffer;
    for (;;) {
      // A parser handles a single message, so each round needs a new one.
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      // Set afresh each round, so a kept-alive connection that sends nothing for 60 seconds ends
      // here as a read error.
      stream->expires_after(kReadTimeout);
      co_await http::async_read(*stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      Request req = parser.release();
      const std::string_view target(req.target().data(), req.target().size());
      // Only an upgrade of "/events" is taken here; an upgrade request for another path is
      // answered like an ordinary request.
      if (websocket::is_upgrade(req) && target_path(target) == "/events") {
        // The token travels in the query because a browser's WebSocket API cannot set request
        // headers.
        const std::string token = query_param(target, "token").value_or("");
        const Verdict v = check_request(origins, header(req, "Host").value_or(""),
                                        header(req, "Origin"), true, token, options.token);
        if (v != Verdict::Allow) {
          Response res = text_response(req, static_cast<http::status>(status_of(v)), message_of(v));
          res.keep_alive(false);
          co_await http::async_write(*stream, res, asio::redirect_error(use_awaitable, ec));
          break;
        }
        // The stream is about to be moved from, so it must leave the set first. After the
        // handshake `stop` reaches this connection through `clients` instead.
        streams.erase(stream);
        // The WebSocket layer has its own timeouts; the HTTP read deadline left running would cut
        // off an events connection that is meant to stay open.
        stream->expires_never();
        auto session = events_session(std::move(*stream), std::move(req));
        co_await std::move(session);
        co_return;
      }
      Response res = co_await answer(req);
      const bool keep = res.keep_alive();
      co_await http::async_write(*stream, res, asio::redirect_error(use_awaitable, ec));
      if (ec || !keep) break;
    }
    // Ends the sending side after the last reply. The socket itself closes when the last shared
    // pointer to the stream goes.
    stream->socket().shutdown(tcp::socket::shutdown_send, ec);
    streams.erase(stream);
  }

  awaitable<void> events_session(beast::tcp_stream stream, Request req) {
    auto client = std::make_shared<EventClient>(websocket::stream<beast::tcp_stream>(std::move(stream)));
    beast::error_code ec;
    // These options, the decorator included, must be set before async_accept, since the handshake
    // already uses them.
    client->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    client->ws.read_message_max(kBodyLimit);
    client->calls = offers_protocol(req, kCallsProtocol);
    // The subprotocol is named in the handshake response only if the client offered it, because a
    // client must fail the connection over one it did not ask for.
    if (client->calls) {
      client->ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
        res.set(http::field::sec_websocket_protocol, kCallsProtocol);
      }));
    }
    co_await client->ws.async_accept(req, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    // Added only after the handshake succeeded, so the count leaves out half-open connections and
    // no event is queued for them.
    clients.insert(client);
    client_count = clients.size();
    // Reading runs beside the writing loop below. Beast allows one read and one write in flight at
    // once, and this loop is the only place that writes frames, so frames go out whole and in
    // queue order.
    asio::co_spawn(io, read_until_closed(client), asio::detached);
    while (!client->closed) {
      while (!client->queue.empty() && !client->closed) {
        // Moved into the coroutine's own frame because async_write only refers to the bytes, which
        // must stay alive until it completes.
        std::string frame = std::move(client->queue.front());
        client->queue.pop_front();
        client->ws.text(true);
        co_await client->ws.async_write(asio::buffer(frame), asio::redirect_error(use_awaitable, ec));
        if (ec) client->closed = true;
      }
      // Checked again before waiting: a cancel that came during the write found no wait to end, so
      // without this the writer would sleep on after the close.
      if (client->closed) break;
      // No frame can slip in between the empty-queue check and this wait, since both run on the
      // I/O thread with no suspension between them. The error code is ignored, as cancellation is
      // the normal way to wake.
      co_await client->wake.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    clients.erase(client);
    client_count = clients.size();
  }

  // Reads calls from a client that agreed to send them (other frames are
  // dropped) and notices the close.
  awaitable<void> read_until_closed(std::shared_ptr<EventClient> client) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    while (!ec) {
      // Reading is needed even from clients that send no calls, because Beast handles pings and
      // close frames during a read.
      co_await client->ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
      if (!ec && client->calls && client->ws.got_text()) start_call(client, beast::buffers_to_string(buffer.data()));
      // async_read appends to the buffer, so without this the next message would arrive joined to
      // the previous one.
      buffer.consume(buffer.size());
    }
    client->closed = true;
    client->wake.cancel();
  }

  // For the I/O thread only. A reply that arrives after its client closed is dropped here.
  void send_to(const std::shared_ptr<EventClient>& client, std::string frame) {
    if (client->closed) return;
    client->queue.push_back(std::move(frame));
    client->wake.cancel();
  }

  // {"call": id, "kind": "query" | "command", "record": {...}}, answered on
  // the same socket by {"reply": id, "ok": true, "value": ...} or
  // {"reply": id, "ok": false, "error": text}. The socket passed the token
  // and origin checks when it was opened; a frame without a whole-number id
  // has no one to answer and is dropped.
  void start_call(const std::shared_ptr<EventClient>& client, const std::string& text) {
    const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
    if (!frame.is_object()) return;
    const auto id_it = frame.find("call");
    // An id such as 1.5 or "7" is not an integer and is dropped; negative integers are accepted.
    if (id_it == frame.end() || !id_it->is_number_integer()) return;
    const std::int64_t id = id_it->get<std::int64_t>();
    const auto kind_it = frame.find("kind");
    const auto record_it = frame.find("record");
    const bool known_kind = kind_it != frame.end() && kind_it->is_string() &&
                            (*kind_it == "query" || *kind_it == "command");
    // The id is known by now, so a bad kind or record gets an error reply instead of silence. A
    // "test" kind is refused here too, which keeps Test calls to the HTTP endpoints.
    if (!known_kind || record_it == frame.end() || !record_it->is_object()) {
      send_to(client, reply_frame(id, {false, R"(Expected {"call": id, "kind": "query" or "command", "record": object})"}));
      return;
    }
    const RpcKind kind = *kind_it == "query" ? RpcKind::Query : RpcKind::Command;
    // The reply may come after the server stopped; `keep` holds the I/O context it posts to.
    rpc(kind, json_dump(*record_it), [keep = shared_from_this(), client, id](RpcReply reply) mutable {
      // `send_to` belongs to the I/O thread while the reply may come on another, hence the post.
      // Replies go out in the order calls finish, not the order they were sent, and the client
      // matches them by id.
      asio::post(keep->io, [keep, client = std::move(client), frame = reply_frame(id, reply)]() mutable {
        keep->send_to(client, std::move(frame));
      });
    });
  }

  void push(const std::string& frame) {
    // Cancelling a wait only schedules the writer's resumption, so no client is erased from the
    // set during this loop.
    for (const auto& client : clients) send_to(client, frame);
  }

  // Posted because the sockets and sets belong to the I/O thread; the function returns before
  // anything is closed.
  void stop() {
    asio::post(io, [self = shared_from_this()] {
      beast::error_code ec;
      self->acceptor.close(ec);
      for (const auto& s : self->streams) s->socket().close(ec);
      for (const auto& c : self->clients) {
        c->closed = true;
        // Closes the TCP socket directly, with no WebSocket close handshake to wait for.
        beast::get_lowest_layer(c->ws).socket().close(ec);
        c->wake.cancel();
      }
      // Makes run() return even if calls are still unanswered; their work guards would otherwise
      // keep it going.
      self->io.stop();
    });
  }
};

// The payload is spliced in unparsed, so it must be valid JSON text. event_frame("seen", "") gives
// {"event":"seen","payload":null}.
std::string event_frame(std::string_view name, std::string_view payload_json) {
  std::string out = "{\"event\":";
  out += json_string(name);
  out += ",\"payload\":";
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  out += '}';
  return out;
}

UiHttpServer::UiHttpServer(ServerOptions options, RpcHandler rpc, EmitHandler emit)
    : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  impl_->rpc = std::move(rpc);
  impl_->emit = std::move(emit);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(impl_->options.port));
  impl_->acceptor.open(endpoint.protocol(), ec);
  // Lets a fixed port be bound again soon after an earlier server on it closed. Each step runs
  // only if the ones before succeeded, so `ec` keeps the first failure.
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Thrown before the thread exists, so there is nothing to join, and the destructor does not run
  // for an object that failed to construct.
  if (ec) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(impl_->options.port) + ": " + ec.message());
  // Asks the socket instead of the options, because with port 0 the system has just picked the
  // number.
  impl_->origins.port = impl_->acceptor.local_endpoint().port();
  // Must be spawned before run() starts, as a context with no work would return at once and end
  // the thread.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  // The thread holds its own reference, so the state outlives run().
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

// `stop` only queues the shutdown; the join waits until it has taken effect. It must not run on
// the I/O thread, for example from within a handler, because a thread cannot join itself.
UiHttpServer::~UiHttpServer() {
  impl_->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int UiHttpServer::port() const { return impl_->origins.port; }

std::string UiHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }

void UiHttpServer::broadcast(std::string_view name, std::string_view payload_json) {
  // The frame is built on the calling thread, so the two views need not outlive the call. Only
  // clients connected when the posted work runs receive it.
  asio::post(impl_->io, [impl = impl_, frame = event_frame(name, payload_json)]() mutable { impl->push(std::move(frame)); });
}

std::size_t UiHttpServer::event_clients() const { return impl_->client_count.load(); }

}  // namespace orvane::testing::ui_host
