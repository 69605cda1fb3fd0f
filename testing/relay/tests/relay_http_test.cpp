/*
 * Checks the relay's HTTP side in two layers: path matching, target parsing and route dispatch are
 * called directly on plain values, and then a running server is asked over a real connection. The
 * fixture gives each of its tests a fresh server, so routes, faults and the request log start
 * anew. A route fault is set before the request it is meant for and lasts until its count is used
 * up or the faults are cleared. The last test builds its own server because the body limit is part
 * of the configuration.
 */
#include "testing/relay/relay_http.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "testing/relay/relay_server.hpp"
#include "testing/relay/relay_test_client.hpp"

namespace orvane::testing::relay {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(RelayHttpRouting, PatternsMatchWholeSegmentsAndDecodeTheirParameters) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
    const char* param;  // the value of {id}, when the pattern has one
  };
  // Segments are split before they are decoded: `a%2Fb%20c` stays one segment and gives "a/b c",
  // while a plain `a/b` is two and doesn't fit {id}. A trailing slash adds an empty segment, which
  // neither ends /healthz nor fills a parameter. A broken escape such as %zz is a mismatch.
  const Case cases[] = {
      {"/healthz", "/healthz", true, nullptr},
      {"/healthz", "/healthz/", false, nullptr},
      {"/healthz", "/api/healthz", false, nullptr},
      {"/v1/pair/invites/{id}", "/v1/pair/invites/abc", true, "abc"},
      {"/v1/pair/invites/{id}", "/v1/pair/invites/a%2Fb%20c", true, "a/b c"},
      {"/v1/pair/invites/{id}", "/v1/pair/invites/", false, nullptr},
      {"/v1/pair/invites/{id}", "/v1/pair/invites/a/b", false, nullptr},
      {"/v1/pair/invites/{id}", "/v1/pair/invites/%zz", false, nullptr},
      {"/v1/contact/pending/{id}/accept", "/v1/contact/pending/p1/accept", true, "p1"},
      {"/things-collections/{id}/blobs/{hash}", "/things-collections/c/blobs/h", true, "c"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> params;
    EXPECT_EQ(match_path(c.pattern, c.path, &params), c.matches) << c.pattern << " " << c.path;
    if (c.param) {
      EXPECT_EQ(params["id"], c.param) << c.path;
    }
  }

  HttpRequest r;
  // Covers a decoded value, an empty pair between the two ampersands and a bare name. `flag` gives
  // an empty value, which differs from the missing value of a name that isn't there.
  r.target = "/v1/contact/pending?hostInstallId=a%2Bb&limit=3&&flag";
  ASSERT_TRUE(parse_target(r));
  EXPECT_EQ(r.path, "/v1/contact/pending");
  EXPECT_EQ(r.query_value("hostInstallId"), "a+b");
  EXPECT_EQ(r.query_value("limit"), "3");
  EXPECT_EQ(r.query_value("flag"), "");
  EXPECT_FALSE(r.query_value("none"));
  // The escape is cut short after one digit, and that fails the whole target rather than just this
  // value.
  r.target = "/x?bad=%4";
  EXPECT_FALSE(parse_target(r));
}

TEST(RelayHttpRouting, TheRouterAnswersTheMatchingRouteElse405Or404) {
  HttpRouter router;
  router.add("GET", "/items/{id}", [](const HttpRequest& r) { return HttpResponse::json(200, r.params.at("id")); });
  // The same method and pattern again, with another status: the route added last wins, which is
  // why GET expects 201.
  router.add("GET", "/items/{id}", [](const HttpRequest& r) { return HttpResponse::json(201, r.params.at("id")); });
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  };
  // A path that matches under another method gives 405, a path without any match gives 404.
  const Case cases[] = {
      {"GET", "/items/7", 201, "7"},
      {"POST", "/items/7", 405, R"({"message":"method not allowed"})"},
      {"GET", "/nothing", 404, R"({"message":"page not found"})"},
  };
  for (const auto& c : cases) {
    HttpRequest r;
    r.method = c.method;
    r.target = c.path;
    ASSERT_TRUE(parse_target(r));
    auto answer = router.dispatch(r);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(answer.body, c.body);
  }
}

class RelayHttpTest : public ::testing::Test {
 protected:
  // Failures to connect or to finish in time show up in the result's `error`, which is why several
  // checks print it.
  HttpResult get(const std::string& target) { return http_request(server.port(), "GET", target); }
  RelayServer server;
};

TEST_F(RelayHttpTest, HealthOnBothPathsReportsTheCapabilities) {
  for (const char* path : {"/api/healthz", "/healthz"}) {
    auto r = get(path);
    ASSERT_EQ(r.status, 200) << path << " " << r.error;
    // The whole object is compared, so a field added to the health answer has to be added here as
    // well.
    EXPECT_EQ(json::parse(r.body), json({{"version", "0.1.0-test"},
                                         {"buildId", "orvane-test-relay"},
                                         {"wireProto", 5},
                                         {"syncApi", true},
                                         {"debugLogs", true}}));
  }
}

TEST_F(RelayHttpTest, DebugLogsGiveTheRelaysRecentLinesOnBothPaths) {
  {
    // The client lives in its own block: it leaves a join in the log and is disconnected before
    // the logs are read.
    RelayTestClient c(server.port());
    c.join("room", "ia");
    ASSERT_TRUE(c.next_of_type("joined"));
  }
  for (const char* path : {"/debug/logs?limit=300", "/api/debug/logs"}) {
    auto r = get(path);
    ASSERT_EQ(r.status, 200) << path;
    json body = json::parse(r.body);
    ASSERT_TRUE(body["lines"].is_array());
    bool saw_join = false;
    // The join is one line among others, so the flag gathers the result over the whole array.
    for (const auto& line : body["lines"]) saw_join |= line.get<std::string>().find("joined room=room install=ia") != std::string::npos;
    EXPECT_TRUE(saw_join) << r.body;
  }
  // There are more lines than one by now, so this shows that the limit cuts. A limit that isn't a
  // number is refused with 400.
  auto one = get("/debug/logs?limit=1");
  EXPECT_EQ(json::parse(one.body)["lines"].size(), 1u);
  EXPECT_EQ(get("/debug/logs?limit=many").status, 400);
}

TEST_F(RelayHttpTest, UnknownRoutesAndOtherUpgradePathsAre404) {
  auto r = get("/v1/nothing/here");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"message":"page not found"})");
  // The upgrade is refused on this path, and the client's constructor reports that by throwing.
  EXPECT_THROW(RelayTestClient(server.port(), "/other"), std::runtime_error);
}

TEST_F(RelayHttpTest, RouteFaultsAnswerWithTheirStatusForAsManyRequestsAsAsked) {
  for (int status : {404, 410, 413, 429, 500}) {
    RouteFault f;
    f.path = "/healthz";
    f.status = status;
    f.body = R"({"message":"fault )" + std::to_string(status) + R"("})";
    // Each round's single request uses up its fault, so the next round meets its own fault and the
    // last request gets the normal answer.
    f.times = 1;
    server.add_route_fault(f);
    auto r = get("/healthz");
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(json::parse(r.body)["message"], "fault " + std::to_string(status));
  }
  EXPECT_EQ(get("/healthz").status, 200);

  // `times` is left at its default, which outlasts one request: both requests get 404 until the
  // faults are cleared. The path must match in full, so /healthz is untouched.
  RouteFault only_api;
  only_api.method = "GET";
  only_api.path = "/api/healthz";
  only_api.status = 404;
  server.add_route_fault(only_api);
  EXPECT_EQ(get("/api/healthz").status, 404);
  EXPECT_EQ(get("/api/healthz").status, 404);
  EXPECT_EQ(get("/healthz").status, 200);
  server.clear_route_faults();
  EXPECT_EQ(get("/api/healthz").status, 200);
}

TEST_F(RelayHttpTest, SlowBodiesAndDelaysStretchTheAnswerNotItsContent) {
  // No status is set, so the normal answer is sent, only in pieces of 10 bytes with 60ms between
  // them.
  RouteFault slow;
  slow.path = "/healthz";
  slow.slow_chunk = 10;
  slow.slow_interval = 60ms;
  server.add_route_fault(slow);
  auto r = get("/healthz");
  ASSERT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(json::parse(r.body)["syncApi"], true);
  // The head comes first; each further chunk waits its interval.
  std::size_t chunks = (r.body.size() + 9) / 10;
  // The first chunk needs no wait, hence one interval fewer than chunks. A body of 95 bytes would
  // make 10 chunks and take at least 540ms.
  EXPECT_GE(r.elapsed, (chunks - 1) * 60ms);
  EXPECT_LT(r.head_after, r.elapsed);

  server.clear_route_faults();
  RouteFault delayed;
  delayed.path = "/debug/logs";
  delayed.status = 500;
  delayed.delay = 200ms;
  server.add_route_fault(delayed);
  auto d = get("/debug/logs");
  EXPECT_EQ(d.status, 500);
  EXPECT_GE(d.head_after, 200ms);
  // The client gives up after 50ms, well before the 200ms delay ends, so the result carries an
  // error.
  auto late = http_request(server.port(), "GET", "/debug/logs", {}, 50ms);
  EXPECT_FALSE(late.error.empty());
}

TEST_F(RelayHttpTest, AddedRoutesServeWithTheirParametersAndBodies) {
  server.add_route("POST", "/v1/pair/invites/{id}", [](const HttpRequest& r) {
    return HttpResponse::json(200, json({{"id", r.params.at("id")}, {"body", r.body}}).dump());
  });
  auto r = http_request(server.port(), "POST", "/v1/pair/invites/p%201", R"({"a":1})");
  ASSERT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(json::parse(r.body), json({{"id", "p 1"}, {"body", R"({"a":1})"}}));
  EXPECT_EQ(http_request(server.port(), "GET", "/v1/pair/invites/p1").status, 405);

  // The return type is spelled out because a lambda that just throws would be deduced to return
  // void and wouldn't fit a handler.
  server.add_route("GET", "/broken", [](const HttpRequest&) -> HttpResponse { throw std::runtime_error("oops"); });
  auto broken = http_request(server.port(), "GET", "/broken");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(json::parse(broken.body)["message"], "route handler threw: oops");
  EXPECT_EQ(get("/healthz").status, 200);

  auto log = server.http_requests();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0].method, "POST");
  // The log keeps the target as it was sent, still escaped, while the handler saw the decoded "p
  // 1".
  EXPECT_EQ(log[0].target, "/v1/pair/invites/p%201");
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[1].status, 405);
}

TEST(RelayHttpLimits, BodiesOverTheLimitAre413) {
  Config config;
  config.max_http_body_bytes = 1000;
  RelayServer server(config);
  server.add_route("POST", "/upload", [](const HttpRequest&) { return HttpResponse::json(200, "{}"); });
  // The limit is inclusive: exactly 1000 bytes still pass.
  EXPECT_EQ(http_request(server.port(), "POST", "/upload", std::string(1000, 'x')).status, 200);
  auto r = http_request(server.port(), "POST", "/upload", std::string(5000, 'x'));
  EXPECT_EQ(r.status, 413) << r.error;
  EXPECT_EQ(r.body, R"({"message":"payload too large"})");
}

}  // namespace
}  // namespace orvane::testing::relay
