// The relay debug log fetch against the test relay's debug-log routes, with
// route faults and replaced answers.

#include "core/relay/relay_logs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/manual_env.hpp"
#include "core/async/runtime.hpp"
#include "testing/relay/relay_server.hpp"

using namespace orvane;
using namespace orvane::relay;
namespace tr = orvane::testing::relay;

namespace {

// The path is given without a query, so one fault applies whatever limit the request carries. An
// empty body is enough where only the status matters.
tr::RouteFault logs_fault(std::string path, int status, std::string body = "") {
  tr::RouteFault f;
  f.method = "GET";
  f.path = std::move(path);
  f.status = status;
  f.body = std::move(body);
  return f;
}

class RelayLogsTest : public ::testing::Test {
 protected:
  // Runs the fetch to its end on the fixture's runtime. The network is the shared one, while the
  // time stamp comes from the manual environment.
  Result<RelayDebugLogsDto> fetch(std::string url, std::uint32_t limit = 300) {
    return rt.block_on(fetch_relay_debug_logs(shared_relay_network(), env, std::move(url), limit));
  }
  // Lists what reached the relay, in order and with the query. Requests answered by a fault are
  // included, which is how a test sees both paths being tried.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : relay.http_requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  async::Runtime rt{1};
  // The manual environment's time does not move by itself, so fetched_at can be compared as an
  // exact string.
  std::shared_ptr<ManualEnv> env = std::make_shared<ManualEnv>();
  tr::RelayServer relay;
};

TEST(RelayLogsLimit, AbsentIs300ZeroIs1AndAtMost800) {
  EXPECT_EQ(relay_debug_logs_limit(std::nullopt), 300u);
  // Zero is raised to 1 and is not treated like an absent limit, which would give 300.
  EXPECT_EQ(relay_debug_logs_limit(0), 1u);
  // 799 and 800 pass unchanged and mark where the cap begins; 5000 is cut down to it.
  EXPECT_EQ(relay_debug_logs_limit(799), 799u);
  EXPECT_EQ(relay_debug_logs_limit(800), 800u);
  EXPECT_EQ(relay_debug_logs_limit(5000), 800u);
}

TEST_F(RelayLogsTest, FetchesTheRelaysOwnLinesWithTheLimitAsked) {
  const auto logs = fetch(relay.ws_url(), 5);
  ASSERT_TRUE(logs.has_value()) << logs.error().message;
  // The result carries the WebSocket URL as it was asked for, not the HTTP base that the requests
  // went to.
  EXPECT_EQ(logs->relay_url, relay.ws_url());
  EXPECT_EQ(logs->fetched_at, "2026-03-01T09:00:00Z");
  EXPECT_EQ(logs->lines, relay.log_lines(5));
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /debug/logs?limit=5"});
  // The expected lines go through the same JSON writer, so any escaping in them agrees. The keys
  // stand in alphabetical order.
  EXPECT_EQ(json::write_tree(to_json_tree(*logs)), R"({"fetchedAt":"2026-03-01T09:00:00Z","lines":)" +
                                                       json::write_tree(json::Tree(logs->lines)) + R"(,"relayUrl":")" +
                                                       relay.ws_url() + R"("})");
}

TEST_F(RelayLogsTest, TheSecondPathAnswersWhenTheFirstIsNotForwarded) {
  // A 404 on the first path is not final: the same limit is asked for again under /api, and that
  // answer is the result.
  relay.add_route_fault(logs_fault("/debug/logs", 404, R"({"message":"page not found"})"));
  const auto logs = fetch(relay.ws_url(), 7);
  ASSERT_TRUE(logs.has_value()) << logs.error().message;
  EXPECT_EQ(logs->lines, relay.log_lines(7));
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /debug/logs?limit=7", "GET /api/debug/logs?limit=7"}));
}

TEST_F(RelayLogsTest, FailuresNameTheLastPathTried) {
  // The error texts contain the address the test relay listens on, so the expected ones are put
  // together at run time.
  const std::string base = relay.http_base();
  struct Case {
    std::vector<tr::RouteFault> faults;
    std::string error;
  };
  // The proxy hint appears when both paths give 404, but not when the second gives 503. A 200
  // whose body is not JSON fails right there with the parser's message and is not followed by a
  // try of the second path. In "not json" the "n" could begin null, so the parser stops at the "o"
  // in column 2.
  const Case cases[] = {
      {{logs_fault("/debug/logs", 404), logs_fault("/api/debug/logs", 404)},
       "GET " + base +
           "/api/debug/logs?limit=300 returned 404 Not Found — ensure the reverse proxy forwards "
           "/debug/logs (not only /ws) to the relay HTTP port"},
      {{logs_fault("/debug/logs", 404), logs_fault("/api/debug/logs", 503)},
       "GET " + base + "/api/debug/logs?limit=300 returned 503 Service Unavailable"},
      {{logs_fault("/debug/logs", 200, "not json")}, "relay logs json: expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) {
    // Faults stay until they are removed, so those of the previous case would otherwise affect
    // this one.
    relay.clear_route_faults();
    for (const auto& f : c.faults) relay.add_route_fault(f);
    const auto logs = fetch(relay.ws_url());
    ASSERT_FALSE(logs.has_value());
    EXPECT_EQ(logs.error().message, c.error);
  }
}

TEST_F(RelayLogsTest, OnlyTheStringEntriesOfLinesAreKept) {
  struct Case {
    std::string body;
    // Entries that are not strings are skipped without an error. A missing "lines", one that is
    // not an array, and a root that is not an object all give an empty list, and the fetch still
    // succeeds.
    std::vector<std::string> lines;
  } cases[] = {
      {R"({"lines":["first",1,null,"second",{"x":"y"}]})", {"first", "second"}},
      {R"({})", {}},
      {R"({"lines":"one"})", {}},
      {R"(["a"])", {}},
  };
  for (const auto& c : cases) {
    // The same path is registered again on each turn, so the test relies on the newest route being
    // the one that answers. The handler owns a copy of the body and does not depend on the loop's
    // variable.
    relay.add_route("GET", "/debug/logs",
                    [body = c.body](const tr::HttpRequest&) { return tr::HttpResponse::json(200, body); });
    const auto logs = fetch(relay.ws_url());
    ASSERT_TRUE(logs.has_value()) << c.body << ": " << logs.error().message;
    EXPECT_EQ(logs->lines, c.lines) << c.body;
  }
}

TEST_F(RelayLogsTest, UrlsTheFetchCannotUse) {
  // The scheme is compared with its case, so "WSS" is as unsupported as "ftp".
  EXPECT_EQ(fetch("ftp://127.0.0.1/ws").error().message, "unsupported relay url: ftp://127.0.0.1/ws");
  EXPECT_EQ(fetch("WSS://relay.example/ws").error().message, "unsupported relay url: WSS://relay.example/ws");
  // Nothing listens there any more: both requests fail, the second is named.
  const std::string url = relay.ws_url();
  const std::string base = relay.http_base();
  relay.stop();
  const auto logs = fetch(url, 1);
  ASSERT_FALSE(logs.has_value());
  // Only the beginning is compared, because what follows is the network's own error text and can
  // differ between systems.
  EXPECT_TRUE(logs.error().message.starts_with("GET " + base + "/api/debug/logs?limit=1 failed: "))
      << logs.error().message;
}

}  // namespace
