// The reachability probe against the test relay and against sockets that
// refuse, never answer or answer the upgrade with an error; and the paths
// the relay's HTTP client is given.

#include "core/relay/relay_probe.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/async/runtime.hpp"
#include "core/relay/relay_http_client.hpp"
#include "testing/relay/relay_server.hpp"

namespace orvane::relay {
namespace {

using namespace std::chrono_literals;
namespace tr = orvane::testing::relay;

// Each probe gets a runtime of its own that ends with the call, while the network object is shared
// between them.
Result<void> probe(std::string url, Clock::duration timeout = kRelayProbeTimeout) {
  async::Runtime rt;
  return rt.block_on(check_relay_reachable(shared_relay_network(), std::move(url), timeout));
}

TEST(RelayProbe, ARelayThatCompletesTheHandshakeIsReachable) {
  tr::RelayServer relay;
  // The spaces on both sides must be trimmed before the URL is used.
  EXPECT_TRUE(probe(" " + relay.ws_url() + " "));
  // Opened and dropped: the relay saw the upgrade and no frame from the device.
  EXPECT_EQ(relay.http_requests().back().status, 101);
  for (const auto& f : relay.frames()) EXPECT_NE(f.direction, tr::Direction::In) << f.text;
}

TEST(RelayProbe, EachFailureHasItsText) {
  EXPECT_EQ(probe("  ").error().message, "relay URL is empty");
  tr::RelayServer relay;
  // An http URL is no WebSocket address, even though the relay is running behind it. Here and
  // below only the prefix is checked, since the rest of the text depends on the cause.
  const std::string refused_upgrade = probe(relay.http_base() + "/ws").error().message;
  EXPECT_TRUE(refused_upgrade.starts_with("relay unreachable: ")) << refused_upgrade;
  const std::string wrong_path = probe("ws://127.0.0.1:" + std::to_string(relay.port()) + "/elsewhere").error().message;
  EXPECT_TRUE(wrong_path.starts_with("relay unreachable: ")) << wrong_path;
  // Clear text to a host that is not loopback is reported with the same prefix.
  const std::string clear = probe("ws://relay.example/ws").error().message;
  EXPECT_TRUE(clear.starts_with("relay unreachable: ")) << clear;
  // From here on nothing listens on the relay's port, so the next probe is refused by the system.
  relay.stop();
  const std::string stopped = probe("ws://127.0.0.1:" + std::to_string(relay.port()) + "/ws").error().message;
  EXPECT_TRUE(stopped.starts_with("relay unreachable: ")) << stopped;

  // A socket that takes the connection and never answers.
  boost::asio::io_context io;
  // Port 0 lets the system pick a free one. The acceptor listens but accept is not called: the
  // system completes the TCP connection from the backlog, and the upgrade request then waits
  // without an answer.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = silent.local_endpoint().port();
  // The short timeout keeps the test quick, as this probe always runs until it expires.
  EXPECT_EQ(probe("ws://127.0.0.1:" + std::to_string(port) + "/ws", 300ms).error().message,
            "relay connection timed out");
}

TEST(RelayHttpPaths, SegmentsArePercentEncodedAndMayNotWalkThePath) {
  // The reserved characters are encoded so that the text stays one segment: "/" becomes %2F, "?"
  // %3F, "#" %23, the space %20 and "%" itself %25. In the next check ":" and "@" stay as they
  // are, because a path segment may contain them.
  EXPECT_EQ(relay_api_url("https://r", {"v1", "pair", "invites", "a/b?c#d e%"}).value(),
            "https://r/v1/pair/invites/a%2Fb%3Fc%23d%20e%25");
  EXPECT_EQ(relay_api_url("https://r", {"things-collections", "id:1@x", "blobs"}).value(),
            "https://r/things-collections/id:1@x/blobs");
  // "." and ".." would be resolved as steps along the path, and an empty segment would leave two
  // slashes in a row, so these are errors and are not encoded.
  for (std::string_view bad : {"", ".", ".."}) {
    EXPECT_EQ(relay_api_url("https://r", {"v1", bad}).error().message, "invalid relay path segment");
  }
}

TEST(RelayHttpClient, RefusesTheClearToAnotherHostAndAnythingButHttp) {
  RelayHttpClient client({.timeout = 2000ms});
  // All four must end with the kind Refused, which sets them apart from a request that was tried
  // and failed. The wss URL shows that a loopback host does not make up for the wrong scheme.
  for (const char* url : {"http://relay.example/v1", "ftp://127.0.0.1/", "not a url", "wss://127.0.0.1/ws"}) {
    auto r = client.get(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, RelayHttpError::Kind::Refused) << url;
  }
  tr::RelayServer relay;
  auto ok = client.get(relay.http_base() + "/api/healthz");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->status, 200);
  auto posted = client.post_json(relay.http_base() + "/v1/pair/redeem", R"({"token":"x"})");
  // An HTTP error status is still a completed exchange: the 404 arrives as a response with its
  // body, not as an error of the client.
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 404);
  EXPECT_EQ(posted->body, R"({"message":"pairing invite not found"})");
}

}  // namespace
}  // namespace orvane::relay
