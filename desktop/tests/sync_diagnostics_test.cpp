// The sync diagnostics queries of a core composed by build_app_state, on a
// data directory of its own, against the test relay on loopback: the
// mailbox report and the event dump as the UI receives them, and the relay's
// own log lines fetched from its debug-log route.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/async/runtime.hpp"
#include "core/commands/handle_command.hpp"
#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/handle_query.hpp"
#include "core/relay/tests/relay_test_support.hpp"
#include "core/sync/sync_plugin.hpp"
#include "desktop/bootstrap/bootstrap.hpp"
#include "composed_device.hpp"
#include "testing/ipc/host/headless_host.hpp"
#include "testing/relay/relay_server.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
using relay::testkit::RecordingSink;
using relay::testkit::wait_until;
namespace tr = orvane::testing::relay;

class SyncDiagnostics : public ::testing::Test {
 protected:
  SyncDiagnostics() : relay(config()) {}
  static tr::Config config() {
    tr::Config c;
    c.rate_limit.enabled = false;
    return c;
  }
  void SetUp() override {
    ::setenv("ORVANE_REGISTRY_URL", "http://127.0.0.1:1", 1);
    async::Runtime::Enter entered(rt);
    auto paths = std::make_shared<testing::HeadlessRuntimePaths>(dir.path());
    auto built = build_app_state(paths, sink, std::make_shared<host::PathPlatformMedia>(paths));
    ASSERT_TRUE(built) << built.error().message;
    state = *built;
    for (const auto& e : state->command_engines) {
      if (auto p = std::dynamic_pointer_cast<sync::SyncPlugin>(e)) plugin = p;
    }
    ASSERT_TRUE(plugin);
  }
  void TearDown() override {
    if (!state) return;
    plugin->services().engine->shutdown();
    state->relay_client->disconnect();
    rt.block_on(state->thing_index->shutdown());
    auto client = plugin->services().relay_client;
    EXPECT_TRUE(wait_until([&] { return client->tasks_in_flight() == 0; }));
    EXPECT_TRUE(plugin->services().engine->tasks()->wait_ended(60s));
    plugin.reset();
    state.reset();
  }
  json::Tree command(const json::Tree& record) { return testkit::run_command(rt, state, record); }
  json::Tree query(const json::Tree& record) { return testkit::run_query(rt, *state, record); }
  void join(const std::string& room) {
    command({{"type", "JoinThingsCollection"}, {"relay_url", relay.ws_url()}, {"things_collection_thing_id", room}});
    ASSERT_TRUE(sink->wait_for_count("ws:connected", 1));
    ASSERT_TRUE(sink->wait_for_count("sync:catch-up-done", 1));
  }
  std::vector<std::string> log_requests() {
    std::vector<std::string> out;
    for (const auto& r : relay.http_requests()) {
      if (r.target.find("logs") != std::string::npos) out.push_back(r.target);
    }
    return out;
  }

  tr::RelayServer relay;
  async::Runtime rt{3, 2};
  testing::TempDir dir;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<sync::SyncPlugin> plugin;
};

TEST_F(SyncDiagnostics, RelayDebugLogsComeFromTheRelaysDebugLogRoute) {
  EXPECT_EQ(query({{"type", "GetRelayDebugLogs"}})["error"],
            "not connected to relay — connect to a relay first, then copy relay server logs");
  EXPECT_TRUE(log_requests().empty());

  const std::string room = command({{"type", "CreateThingsCollection"}, {"label", "Home"}})["thingId"];
  join(room);
  struct Case {
    json::Tree limit;
    std::string target;
  } cases[] = {
      {nullptr, "/debug/logs?limit=300"},
      {0, "/debug/logs?limit=1"},
      {5000, "/debug/logs?limit=800"},
      {799, "/debug/logs?limit=799"},
  };
  for (const auto& c : cases) {
    json::Tree ask{{"type", "GetRelayDebugLogs"}};
    if (!c.limit.is_null()) ask["limit"] = c.limit;
    const json::Tree logs = query(ask);
    ASSERT_FALSE(logs.contains("error")) << logs.dump();
    EXPECT_EQ(log_requests().back(), c.target);
    EXPECT_EQ(logs["relayUrl"], relay.ws_url());
    // The relay's own lines (it logged the join), as its route gives them.
    ASSERT_FALSE(logs["lines"].empty());
    EXPECT_TRUE(logs["fetchedAt"].get<std::string>().ends_with("Z"));
  }
  const json::Tree one = query({{"type", "GetRelayDebugLogs"}, {"limit", 1}});
  EXPECT_EQ(one["lines"], json::Tree(relay.log_lines(1)));

  // A relay that forwards neither path: the message names the second.
  tr::RouteFault gone;
  gone.path = "/debug/logs";
  gone.status = 404;
  relay.add_route_fault(gone);
  gone.path = "/api/debug/logs";
  relay.add_route_fault(gone);
  EXPECT_EQ(query({{"type", "GetRelayDebugLogs"}, {"limit", 2}})["error"],
            "GET " + relay.http_base() +
                "/api/debug/logs?limit=2 returned 404 Not Found — ensure the reverse proxy forwards /debug/logs (not "
                "only /ws) to the relay HTTP port");
}

TEST_F(SyncDiagnostics, TheMailboxReportAndTheEventDumpShowTheConnectedDevice) {
  const json::Tree before = query({{"type", "GetSyncMailboxDebug"}});
  ASSERT_FALSE(before.contains("error")) << before.dump();
  EXPECT_EQ(before["connection"]["wsTaskRunning"], false);
  EXPECT_TRUE(before["connection"]["relayUrl"].is_null());
  EXPECT_FALSE(before["connection"].contains("wireProto"));
  EXPECT_FALSE(before.contains("wireProtoMismatchHint"));
  EXPECT_FALSE(before.contains("filterThingsCollectionId"));
  EXPECT_EQ(before["localInstallId"], state->install_id);

  const std::string room = command({{"type", "CreateThingsCollection"}, {"label", "Home"}})["thingId"];
  join(room);
  const std::string message = command({{"type", "SendChat"}, {"text", "hello"}, {"thing_id", room}})["messageId"];
  ASSERT_TRUE(sink->wait_for_count("chat:ack", 1));

  const json::Tree report = query({{"type", "GetSyncMailboxDebug"}, {"things_collection_id", room}});
  ASSERT_FALSE(report.contains("error")) << report.dump();
  EXPECT_EQ(report["filterThingsCollectionId"], room);
  EXPECT_EQ(report["connection"]["wsTaskRunning"], true);
  EXPECT_EQ(report["connection"]["relayUrl"], relay.ws_url());
  EXPECT_EQ(report["connection"]["wireProto"], 5);
  EXPECT_EQ(report["connection"]["catchUpApi"], "getThingsCollectionStreamEvents+getInboxStreamEvents");
  EXPECT_EQ(report["engine"]["joinedThingsCollectionId"], room);
  EXPECT_FALSE(report.contains("wireProtoMismatchHint"));
  EXPECT_FALSE(report.contains("thingsCollectionJoinMismatchHint"));
  EXPECT_EQ(report["outboxStats"]["pending"], 0);
  bool listed = false;
  for (const auto& row : report["outboxRecent"]) {
    if (row["envelopeId"] != message) continue;
    listed = true;
    EXPECT_EQ(row["state"], "relay_acked");
    EXPECT_EQ(row["eventType"], "ChatMessageSent");
    EXPECT_EQ(row["thingsCollectionLabel"], "Home");
  }
  EXPECT_TRUE(listed) << report["outboxRecent"].dump();

  const json::Tree dump = query({{"type", "GetSyncEventDump"}, {"thing_id", room}});
  ASSERT_FALSE(dump.contains("error")) << dump.dump();
  EXPECT_EQ(dump["receiptEventCount"], 1);
  EXPECT_GE(dump["totalEventCount"].get<int>(), 2);
  EXPECT_EQ(dump["receiptEvents"][0]["messageId"], message);
  EXPECT_EQ(dump["exportReceiptRows"][0]["exportState"], "relay_acked");
  EXPECT_EQ(dump["connectionDebug"]["catchUpApi"], "getInboxStreamEvents");
  EXPECT_EQ(dump["connectionDebug"]["syncJoinedThingsCollectionId"], room);
  EXPECT_EQ(dump["thingDebug"]["thingId"], room);
  EXPECT_EQ(dump["thingDebug"]["ownMessageDeliveryStates"][0]["relayAcked"], true);
  EXPECT_LE(dump["deviceLogs"].size(), 200u);
  EXPECT_FALSE(dump["deviceLogs"].empty());
  EXPECT_FALSE(query({{"type", "GetSyncEventDump"}}).contains("thingDebug"));
}

}  // namespace
}  // namespace orvane::desktop
