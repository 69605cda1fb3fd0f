// The relay capability probe against the test relay's healthz routes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/json/reader.hpp"
#include "core/relay/capability_probe.hpp"
#include "core/relay/tests/relay_test_support.hpp"
#include "testing/relay/relay_server.hpp"

using namespace orvane;
using namespace orvane::relay;
using namespace std::chrono_literals;
using orvane::relay::testkit::DeviceLogMark;
namespace tr = orvane::testing::relay;

namespace {

// A route fault answering `status` with `body`, every time.
tr::RouteFault answer(std::string path, int status, std::string body) {
  tr::RouteFault f;
  f.method = "GET";
  f.path = std::move(path);
  f.status = status;
  f.body = std::move(body);
  return f;
}

// GoogleTest builds a new fixture for each test, so route faults and recorded requests do not
// carry over from one test to another.
class ProbeTest : public ::testing::Test {
 protected:
  // The mark is made before the probe runs, so the lines it picks out are those of this run.
  // block_on returns only when the probe has finished, so no waiting for the log is needed.
  std::vector<std::string> probe(std::string url) {
    DeviceLogMark mark;
    rt.block_on(run_capability_probe(shared_relay_network(), std::move(url), 5s));
    return mark.matching("[relay-cap] ");
  }
  // 12 is the length of "[relay-cap] " with its trailing space. The line must contain that marker,
  // as the lines returned by probe() do.
  static std::string tail(const std::string& line) { return line.substr(line.find("[relay-cap] ") + 12); }

  async::Runtime rt{1};
  tr::RelayServer relay;
};

TEST(RelayCapabilities, TakeEachKeyOnlyWhenOfItsType) {
  struct Case {
    std::string body;
    std::optional<std::string> version;
    std::optional<std::uint32_t> wire_proto;
    bool sync_api;
  };
  // A key of the wrong type counts as absent and does not spoil the others: 5.0 and "5" are no
  // integers here, and -1 is refused. 4294967301 is 4294967296 + 5, so 5 remains. A body that is
  // not an object gives the defaults.
  const std::vector<Case> cases = {
      {R"({"version":"1.2","wireProto":5,"syncApi":true,"debugLogs":false})", "1.2", 5, true},
      {R"({})", std::nullopt, std::nullopt, false},
      {R"({"version":3,"wireProto":"5","syncApi":"yes"})", std::nullopt, std::nullopt, false},
      {R"({"wireProto":-1})", std::nullopt, std::nullopt, false},
      {R"({"wireProto":5.0})", std::nullopt, std::nullopt, false},
      {R"({"wireProto":4294967301})", std::nullopt, 5, false},  // the low 32 bits
      {R"([1,2])", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced unchecked, so each body in the table has to be valid JSON.
    auto caps = relay_capabilities_from(*json::parse_buffered(c.body));
    EXPECT_EQ(caps.version, c.version) << c.body;
    EXPECT_EQ(caps.wire_proto, c.wire_proto) << c.body;
    EXPECT_EQ(caps.sync_api, c.sync_api) << c.body;
  }
}

TEST_F(ProbeTest, AHealthyRelayLogsOneValuesLine) {
  auto lines = probe(relay.ws_url());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(tail(lines[0]), "version=0.1.0-test buildId=orvane-test-relay wireProto=5 syncApi=true debugLogs=true");
  auto requests = relay.http_requests();
  // One request shows that a good answer from the first path ends the probe without trying the
  // second.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/healthz");
}

TEST_F(ProbeTest, TheSecondPathIsTriedAndTheFirstFailureNotMentioned) {
  relay.add_route_fault(answer("/api/healthz", 404, R"({"message":"page not found"})"));
  auto lines = probe(relay.ws_url());
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(tail(lines[0]).rfind("version=0.1.0-test", 0), 0u);
}

TEST_F(ProbeTest, EveryFailureEndsInOneLineNamingTheLastOne) {
  const std::string base = relay.http_base();
  struct Case {
    std::vector<tr::RouteFault> faults;
    std::string error;
  };
  const std::string long_body(300, 'x');
  // In the first three cases both paths fail and only /healthz is named. A blank body counts as a
  // failure even with status 200, 532 has no reason phrase to print, and 300 characters of body
  // are cut to 200. In the last case only the first path has a fault: text that is not JSON ends
  // the probe there, though the second path would answer.
  const std::vector<Case> cases = {
      {{answer("/api/healthz", 404, "no"), answer("/healthz", 404, R"({"message":"page not found"})")},
       "GET " + base + R"(/healthz returned 404 Not Found body={"message":"page not found"})"},
      {{answer("/api/healthz", 500, "no"), answer("/healthz", 200, "  \n")},
       "GET " + base + "/healthz returned 200 OK body=  \n"},
      {{answer("/api/healthz", 532, long_body), answer("/healthz", 532, long_body)},
       "GET " + base + "/healthz returned 532 body=" + std::string(200, 'x')},
      {{answer("/api/healthz", 200, "not json")}, "healthz json: expected ident at line 1 column 2 | body=not json"},
  };
  for (const auto& c : cases) {
    // All cases share one relay, so the faults of the case before must go first.
    relay.clear_route_faults();
    for (const auto& f : c.faults) relay.add_route_fault(f);
    auto lines = probe(relay.ws_url());
    ASSERT_EQ(lines.size(), 1u) << c.error;
    EXPECT_EQ(tail(lines[0]), "healthz probe failed: " + c.error +
                                  " — configure Traefik to route /healthz to relay (see deploy/relay-traefik.md)");
  }
}

TEST_F(ProbeTest, ARelayWithoutTheSyncApiGetsASecondLine) {
  // An empty object is a valid answer, so the values line still appears with its placeholders; the
  // absent syncApi reads as false and brings the second line.
  relay.add_route_fault(answer("/api/healthz", 200, "{}"));
  auto lines = probe(relay.ws_url());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(tail(lines[0]), "version=unknown buildId=? wireProto=? syncApi=false debugLogs=false");
  EXPECT_EQ(tail(lines[1]),
            "relay missing sync API — redeploy relay-server from this repo; catch-up will fail with invalid json");
}

TEST_F(ProbeTest, UnreachableAndUnsupportedRelaysFail) {
  auto lines = probe("ftp://relay.example");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(tail(lines[0]).find("healthz probe failed: unsupported relay url: ftp://relay.example"), std::string::npos);
  // Both addresses are taken while the relay still runs, then used once nothing answers there.
  const std::string url = relay.ws_url();
  const std::string base = relay.http_base();
  relay.stop();
  lines = probe(url);
  ASSERT_EQ(lines.size(), 1u);
  // The check ends at "failed: ", which leaves the wording of the connection error open.
  EXPECT_NE(tail(lines[0]).find("healthz probe failed: GET " + base + "/healthz failed: "), std::string::npos);
}

}  // namespace
