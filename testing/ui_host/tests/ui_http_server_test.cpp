#include "testing/ui_host/ui_http_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <mutex>
#include <thread>

#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace orvane::testing::ui_host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr const char* kToken = "0123456789abcdef";

struct Reply {
  int status = 0;
  std::string type;
  std::string body;
  std::string csp;
  std::string cache;
};

// One request on its own connection, with exactly the headers given.
Reply send(int port, http::verb verb, std::string target, std::vector<std::pair<std::string, std::string>> headers,
           std::string body = {}) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  http::request<http::string_body> req{verb, target, 11};
  for (auto& [k, v] : headers) req.set(k, v);
  req.body() = std::move(body);
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  return {static_cast<int>(res.result_int()), std::string(res[http::field::content_type]), res.body(),
          std::string(res["Content-Security-Policy"]), std::string(res[http::field::cache_control])};
}

class UiHttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dist_.write("index.html", "<!doctype html><title>Orvane</title>");
    dist_.write("pair.html", "pair page");
    dist_.write("index-AB12CD34.js", "export {};");
    dist_.write("chunk-NZKTFRD3.js", "export {};");
    dist_.write("orvane-logo.png", "png");
  }

  void start(bool test_endpoints = false) {
    ServerOptions options{dist_.path(), 0, kToken, test_endpoints, ""};
    server_ = std::make_unique<UiHttpServer>(
        options,
        [this](RpcKind kind, std::string record, RpcDone done) {
          {
            std::lock_guard lock(mu_);
            calls_.emplace_back(kind, record);
          }
          // Answered from another thread, as the core's runtime does.
          std::thread([record, done = std::move(done)]() mutable {
            if (record.find("Fail") != std::string::npos) {
              done({false, "Thing not found: t1"});
            } else {
              done({true, R"({"echo":)" + record + "}"});
            }
          }).detach();
        },
        [this](std::string name, std::string payload) { server_->broadcast(name, payload); });
    port_ = server_->port();
    host_ = "127.0.0.1:" + std::to_string(port_);
    origin_ = "http://" + host_;
  }

  Reply rpc(std::string path, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    return send(port_, http::verb::post, std::move(path), std::move(headers), std::move(body));
  }

  std::vector<std::pair<std::string, std::string>> good() const {
    return {{"Host", host_}, {"Origin", origin_}, {"Content-Type", "application/json"}, {"X-Orvane-Host-Token", kToken}};
  }

  TempDir dist_;
  std::unique_ptr<UiHttpServer> server_;
  int port_ = 0;
  std::string host_, origin_;
  std::mutex mu_;
  std::vector<std::pair<RpcKind, std::string>> calls_;
};

TEST_F(UiHttpServerTest, ServesTheBuildOutputWithTheAssetFallbacks) {
  start();
  const Reply root = send(port_, http::verb::get, "/", {{"Host", host_}});
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.type, "text/html; charset=utf-8");
  EXPECT_EQ(root.csp, "frame-ancestors 'none'");
  EXPECT_EQ(send(port_, http::verb::get, "/settings", {{"Host", host_}}).body, root.body);
  EXPECT_EQ(send(port_, http::verb::get, "/pair", {{"Host", host_}}).body, "pair page");
  const Reply js = send(port_, http::verb::get, "/index-AB12CD34.js", {{"Host", "localhost:" + std::to_string(port_)}});
  EXPECT_EQ(js.type, "text/javascript; charset=utf-8");
  // Only what is named after its content may be kept: a page, or a hashed name that falls back to the page, never.
  EXPECT_EQ(send(port_, http::verb::get, "/chunk-NZKTFRD3.js", {{"Host", host_}}).cache,
            "public, max-age=31536000, immutable");
  for (const char* page : {"/", "/settings", "/pair", "/index-ZZ99ZZ99.js", "/orvane-logo.png"}) {
    EXPECT_EQ(send(port_, http::verb::get, page, {{"Host", host_}}).cache, "no-store") << page;
  }
  EXPECT_EQ(send(port_, http::verb::get, "/%2e%2e/etc/passwd", {{"Host", host_}}).status, 404);
  EXPECT_EQ(send(port_, http::verb::get, "/", {{"Host", "attacker.example:" + std::to_string(port_)}}).status, 421);
  EXPECT_EQ(send(port_, http::verb::post, "/", {{"Host", host_}}).status, 405);
}

TEST_F(UiHttpServerTest, CallsReachTheCoreOnlyFromItsOwnOriginWithTheToken) {
  start();
  const std::string record = R"({"type":"GetThings","parent_id":""})";
  const Reply ok = rpc("/rpc/query", record, good());
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.type, "application/json");
  EXPECT_EQ(ok.body, R"({"echo":)" + record + "}");

  auto without = [&](const std::string& name) {
    auto h = good();
    std::erase_if(h, [&](const auto& kv) { return kv.first == name; });
    return h;
  };
  auto with = [&](const std::string& name, const std::string& value) {
    auto h = without(name);
    h.emplace_back(name, value);
    return h;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const Case refused[] = {
      {"no token", without("X-Orvane-Host-Token"), 401},
      {"wrong token", with("X-Orvane-Host-Token", "nope"), 401},
      {"foreign origin", with("Origin", "http://evil.example"), 403},
      {"rebound host name", with("Host", "evil.example:" + std::to_string(port_)), 421},
      {"form post", with("Content-Type", "text/plain"), 415},
  };
  for (const Case& c : refused) EXPECT_EQ(rpc("/rpc/command", record, c.headers).status, c.status) << c.name;
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(calls_.size(), 1u) << "refused requests never reach the core";
    EXPECT_EQ(calls_[0].first, RpcKind::Query);
  }
  EXPECT_EQ(rpc("/rpc/command", record, without("Origin")).status, 200) << "a client that is no browser, with the token";

  const Reply failed = rpc("/rpc/command", R"({"type":"Fail"})", good());
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Thing not found: t1");
  EXPECT_EQ(send(port_, http::verb::get, "/rpc/query", good()).status, 405);
  EXPECT_EQ(rpc("/rpc/decode-qr", "{}", good()).status, 501);
  EXPECT_EQ(rpc("/test/emit", R"({"event":"x:y"})", good()).status, 404) << "test endpoints are off by default";
}

class EventsClient {
 public:
  EventsClient(int port, const std::string& target, const std::string& origin, const std::string& protocols = {})
      : ws_(io_) {
    ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    ws_.set_option(websocket::stream_base::decorator([origin, protocols](websocket::request_type& req) {
      req.set(http::field::origin, origin);
      if (!protocols.empty()) req.set(http::field::sec_websocket_protocol, protocols);
    }));
    websocket::response_type res;
    ws_.handshake(res, "127.0.0.1:" + std::to_string(port), target);
    protocol_ = std::string(res[http::field::sec_websocket_protocol]);
  }
  std::string read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
  void write(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }
  const std::string& protocol() const { return protocol_; }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  std::string protocol_;
};

TEST_F(UiHttpServerTest, EventsReachEveryClientThatShowedTheToken) {
  start(true);
  const std::string token_target = std::string("/events?token=") + kToken;
  EXPECT_THROW(EventsClient(port_, "/events", origin_), boost::system::system_error);
  EXPECT_THROW(EventsClient(port_, token_target, "http://evil.example"), boost::system::system_error);

  EventsClient a(port_, token_target, origin_);
  EventsClient b(port_, token_target, origin_);
  // The server counts a client once its upgrade has been handled, after the client saw the answer.
  ASSERT_TRUE(wait_until([&] { return server_->event_clients() >= 2; }));
  ASSERT_EQ(server_->event_clients(), 2u);

  server_->broadcast("sync:domain-imported", R"({"count":2})");
  EXPECT_EQ(a.read(), R"({"event":"sync:domain-imported","payload":{"count":2}})");
  EXPECT_EQ(b.read(), R"({"event":"sync:domain-imported","payload":{"count":2}})");

  // The test endpoint emits through the handler the host wires to its event sink.
  EXPECT_EQ(rpc("/test/emit", R"({"event":"sync:thing-index-ready","payload":null})", good()).status, 200);
  EXPECT_EQ(a.read(), R"({"event":"sync:thing-index-ready","payload":null})");
  EXPECT_EQ(rpc("/test/emit", R"({"payload":1})", good()).status, 400);

  // Any other test path is a Test call of the RPC handler, with its path beside its body.
  auto made = rpc("/test/listing-context", R"({"listing_id":"L"})", good());
  EXPECT_EQ(made.status, 200);
  EXPECT_EQ(made.body, R"({"echo":{"body":{"listing_id":"L"},"path":"/test/listing-context"}})");
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(calls_.back().first, RpcKind::Test);
  }
  EXPECT_EQ(rpc("/test/listing-context", "not json", good()).status, 400);
}

TEST_F(UiHttpServerTest, CallsTravelOnTheEventsSocketOfAClientThatOfferedThem) {
  start();
  const std::string token_target = std::string("/events?token=") + kToken;
  EventsClient calls(port_, token_target, origin_, "orvane.events, orvane.calls");
  EXPECT_EQ(calls.protocol(), "orvane.calls");
  EventsClient plain(port_, token_target, origin_);
  EXPECT_EQ(plain.protocol(), "");
  ASSERT_TRUE(wait_until([&] { return server_->event_clients() >= 2; }));

  struct Case {
    const char* name;
    std::string frame;
    std::string reply;
  };
  const std::string record = R"({"parent_id":"","type":"GetThings"})";
  const std::string bad = R"({"reply":%,"ok":false,"error":"Expected {\"call\": id, \"kind\": \"query\" or \"command\", \"record\": object}"})";
  auto expected_bad = [&](int id) {
    std::string out = bad;
    out.replace(out.find('%'), 1, std::to_string(id));
    return out;
  };
  const Case cases[] = {
      {"query", R"({"call":1,"kind":"query","record":)" + record + "}", R"({"reply":1,"ok":true,"value":{"echo":)" + record + "}}"},
      {"failed command", R"({"call":2,"kind":"command","record":{"type":"Fail"}})",
       R"({"reply":2,"ok":false,"error":"Thing not found: t1"})"},
      {"unknown kind", R"({"call":3,"kind":"emit","record":{}})", expected_bad(3)},
      {"record not an object", R"({"call":4,"kind":"query","record":"GetThings"})", expected_bad(4)},
  };
  for (const Case& c : cases) {
    calls.write(c.frame);
    EXPECT_EQ(calls.read(), c.reply) << c.name;
  }
  // Frames no one can be answered for are dropped; the socket goes on.
  for (const char* dropped : {"not json", "[1]", R"({"call":"5","kind":"query","record":{}})"}) calls.write(dropped);
  calls.write(R"({"call":6,"kind":"command","record":{"type":"RenameThing"}})");
  EXPECT_EQ(calls.read(), R"({"reply":6,"ok":true,"value":{"echo":{"type":"RenameThing"}}})");

  // A client that did not offer calls sends none to the core.
  plain.write(R"({"call":7,"kind":"command","record":{"type":"RenameThing"}})");
  server_->broadcast("x:y", "1");
  EXPECT_EQ(plain.read(), R"({"event":"x:y","payload":1})");
  EXPECT_EQ(calls.read(), R"({"event":"x:y","payload":1})");
  std::lock_guard lock(mu_);
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].first, RpcKind::Query);
  EXPECT_EQ(calls_[1].first, RpcKind::Command);
  EXPECT_EQ(calls_[2].second, R"({"type":"RenameThing"})");
}

TEST(EventFrame, WritesTheNameAsAJsonString) {
  EXPECT_EQ(event_frame("a\"b", "[1]"), R"({"event":"a\"b","payload":[1]})");
  EXPECT_EQ(event_frame("x", ""), R"({"event":"x","payload":null})");
}

}  // namespace
}  // namespace orvane::testing::ui_host
