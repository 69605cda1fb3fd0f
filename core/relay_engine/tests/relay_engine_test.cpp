// The collection membership commands and the connection status, through
// handle_command, handle_query and the relay engine in AppState, against the
// test relay on loopback.

#include "core/relay_engine/relay_engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/app_query_context.hpp"
#include "core/async/runtime.hpp"
#include "core/commands/handle_command.hpp"
#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/queries/handle_query.hpp"
#include "core/relay/relay_config.hpp"
#include "core/relay/tests/relay_test_support.hpp"
#include "core/store/event_store.hpp"
#include "testing/relay/relay_server.hpp"
#include "testing/temp_dir.hpp"

using namespace orvane;
using namespace orvane::relay;
using namespace std::chrono_literals;
using orvane::relay::testkit::DeviceLogMark;
namespace tr = orvane::testing::relay;

namespace {

tr::Config relay_config() {
  tr::Config c;
  c.rate_limit.enabled = false;
  return c;
}

class RelayEngineTest : public ::testing::Test {
 protected:
  RelayEngineTest() : relay(relay_config()) {
    state->install_id = "me";
    state->runtime_paths = std::make_shared<testkit::TestPaths>(dir.path());
    state->event_sink = sink;
    // The query side's context reads the (empty) event store.
    auto store = SqliteDomainEventStore::open(dir.file("eventstore.sqlite3"));
    EXPECT_TRUE(store.has_value());
    if (store) state->event_store = *store;
    install();
  }

  ~RelayEngineTest() override { stop(); }

  void stop() {
    if (!engine) return;
    engine->client()->disconnect();
    testkit::wait_before_teardown([&] { return engine->client()->tasks_in_flight() == 0; }, "a relay client task");
  }

  void install() {
    stop();
    state->command_engines.clear();
    state->query_engines.clear();
    WsClientOptions options;
    options.services.sync_engine = sync;
    options.services.catch_up = catch_up;
    options.timings.backoff_second = 2ms;
    options.timings.close_wait = 1s;
    // A probe cut off by a stopped relay gives up soon.
    options.timings.probe_timeout = 1s;
    options.runtime = &rt;
    engine = install_relay_engine(*state, options);
  }

  // handle_command's answer as JSON text, or "error: {message}".
  std::string command(const std::string& record) {
    auto read = read_command(json::from_tree(json::Tree::parse(record)));
    if (!read) return "error: " + read.error().message;
    auto answer = rt.block_on(commands::handle_command(state, std::move(*read)));
    if (!answer) return "error: " + answer.error().message;
    return json::write_tree(*answer);
  }

  std::string connection_status() {
    auto query = read_query(json::from_tree(json::Tree::parse(R"({"type":"GetConnectionStatus"})")));
    auto ctx = make_app_query_context(*state);
    auto answer = rt.block_on(handle_query(*ctx, std::move(*query)));
    if (!answer) return "error: " + answer.error().message;
    return json::write_tree(*answer);
  }

  std::string join(const std::string& collection) {
    return command(R"({"type":"JoinThingsCollection","relay_url":")" + relay.ws_url() +
                   R"(","things_collection_thing_id":")" + collection + R"("})");
  }

  std::vector<std::string> frames_in(std::string_view type) const {
    std::vector<std::string> out;
    for (const auto& f : relay.frames()) {
      if (f.direction == tr::Direction::In && f.type == type) out.push_back(f.text);
    }
    return out;
  }

  tr::RelayServer relay;
  async::Runtime rt{2};
  orvane::testing::TempDir dir;
  std::shared_ptr<testkit::RecordingSink> sink = std::make_shared<testkit::RecordingSink>();
  std::shared_ptr<testkit::RecordingSyncEngine> sync = std::make_shared<testkit::RecordingSyncEngine>();
  std::shared_ptr<testkit::RecordingCatchUp> catch_up = std::make_shared<testkit::RecordingCatchUp>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<RelayEngine> engine;
};

TEST_F(RelayEngineTest, JoinConnectsTheSessionAndAnswersTheRoot) {
  DeviceLogMark mark;
  EXPECT_EQ(join("c1"), R"({"thingId":"c1"})");
  ASSERT_TRUE(sink->wait_for_count("ws:connected", 1));
  EXPECT_EQ(sink->events_of("ws:").front().name, "ws:connecting");
  EXPECT_TRUE(state->relay_client->is_connected());
  EXPECT_EQ(load_last_relay_url(relay_config_path(dir.path())), relay.ws_url());
  // The collection is subscribed in the sync engine before the session starts.
  const auto calls = sync->calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
            (std::vector<std::string>{"subscribed c1 true", "wake", "clear_subscribed"}));
  // The catch-up the command asked for reached the new session.
  EXPECT_TRUE(catch_up->wait_for_call("collection c1"));
  EXPECT_TRUE(mark.matching("[catch-up] join schedule deferred").empty());
}

TEST_F(RelayEngineTest, JoinRefusesAnInsecureOrMalformedRelayUrlAndStartsNothing) {
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"ws://relay.example/ws", "relay url must use wss:// (ws:// only for a loopback host): ws://relay.example/ws"},
      {"wss://", "invalid relay url: wss://"},
      {"relay.example", "invalid relay url: relay.example"},
      {"https://relay.example", "relay url must be a WebSocket url (wss://): https://relay.example"},
      {"", "invalid relay url: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        command(R"({"type":"JoinThingsCollection","relay_url":")" + c.url + R"(","things_collection_thing_id":"c1"})"),
        "error: " + c.error);
  }
  // Nothing was subscribed, saved or connected.
  EXPECT_TRUE(sync->calls().empty());
  EXPECT_FALSE(engine->client()->debug_snapshot().ws_task_running);
  EXPECT_EQ(load_last_relay_url(relay_config_path(dir.path())), std::nullopt);
  EXPECT_TRUE(sink->events_of("ws:").empty());
}

TEST_F(RelayEngineTest, SubscribeAndUnsubscribeReachTheRelayOnlyWhileConnected) {
  DeviceLogMark mark;
  // Not connected: answered, nothing recorded or sent.
  EXPECT_EQ(command(R"({"type":"SubscribeThingsCollection","things_collection_thing_id":"c2"})"),
            R"({"thingId":"c2"})");
  EXPECT_EQ(command(R"({"type":"UnsubscribeThingsCollection","things_collection_thing_id":"c2"})"), "null");
  EXPECT_EQ(sync->calls(), (std::vector<std::string>{"subscribed c2 false"}));

  ASSERT_EQ(join("c1"), R"({"thingId":"c1"})");
  ASSERT_TRUE(sink->wait_for_count("ws:connected", 1));
  EXPECT_EQ(command(R"({"type":"SubscribeThingsCollection","things_collection_thing_id":"c2","label":"L"})"),
            R"({"thingId":"c2"})");
  ASSERT_TRUE(relay.wait_for_frame([](const tr::FrameRecord& f) { return f.type == "subscribe"; }, 5s));
  EXPECT_EQ(frames_in("subscribe"), (std::vector<std::string>{R"({"type":"subscribe","thingsCollectionId":"c2"})"}));
  EXPECT_TRUE(catch_up->wait_for_call("collection c2"));

  EXPECT_EQ(command(R"({"type":"UnsubscribeThingsCollection","things_collection_thing_id":"c2"})"), "null");
  ASSERT_TRUE(relay.wait_for_frame([](const tr::FrameRecord& f) { return f.type == "unsubscribe"; }, 5s));
  EXPECT_EQ(frames_in("unsubscribe"),
            (std::vector<std::string>{R"({"type":"unsubscribe","thingsCollectionId":"c2"})"}));
  // Both commands, then the relay's "unsubscribed" answer.
  EXPECT_TRUE(testkit::wait_until([&] { return sync->count("subscribed c2 false") == 3u; }));
  EXPECT_TRUE(mark.matching("[catch-up]").empty());
}

TEST_F(RelayEngineTest, TheConnectionStatusFollowsTheJoinAndNamesTheLastRelay) {
  EXPECT_EQ(connection_status(), R"({"connected":false,"lastRelayUrl":null})");
  ASSERT_EQ(join("c1"), R"({"thingId":"c1"})");
  ASSERT_TRUE(sink->wait_for_count("ws:connected", 1));
  const std::string url = relay.ws_url();
  EXPECT_EQ(connection_status(), R"({"connected":true,"lastRelayUrl":")" + url + R"("})");
  relay.stop();
  // Offline, and after a restart of the process, the relay the collections live on is still named.
  const std::string offline = R"({"connected":false,"lastRelayUrl":")" + url + R"("})";
  EXPECT_TRUE(testkit::wait_until([&] { return connection_status() == offline; }));
  install();
  EXPECT_EQ(connection_status(), offline);
}

TEST_F(RelayEngineTest, LeaveEndsTheSessionWithoutAUiEvent) {
  ASSERT_EQ(join("c1"), R"({"thingId":"c1"})");
  ASSERT_TRUE(sink->wait_for_count("ws:connected", 1));
  sync->clear();
  EXPECT_EQ(command(R"({"type":"LeaveThingsCollection"})"), "null");
  EXPECT_EQ(sync->calls().front(), "clear_subscribed");
  EXPECT_FALSE(state->relay_client->is_connected());
  EXPECT_TRUE(testkit::wait_until([&] { return relay.connections().empty(); }));
  EXPECT_TRUE(testkit::wait_until([&] { return engine->client()->tasks_in_flight() == 0; }));
  EXPECT_TRUE(sink->events_of("ws:disconnected").empty());
  // The last relay is still known after leaving.
  EXPECT_EQ(state->relay_client->current_relay_url(), relay.ws_url());
}

TEST_F(RelayEngineTest, OnlyTheMembershipKindsAreTakenAndTheSavedRelaySeedsTheHttpBase) {
  const auto names = command_kind_names();
  std::vector<std::string> handled;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (engine->handles(k)) handled.emplace_back(names[k]);
  }
  EXPECT_EQ(handled, (std::vector<std::string>{"JoinThingsCollection", "SubscribeThingsCollection",
                                               "LeaveThingsCollection", "UnsubscribeThingsCollection"}));
  EXPECT_FALSE(engine->handles(names.size()));

  EXPECT_FALSE(state->relay_http_base.get());
  ASSERT_TRUE(save_last_relay_url(relay_config_path(dir.path()), "wss://relay.example/ws"));
  install();
  EXPECT_EQ(state->relay_http_base.get(), "https://relay.example");
  EXPECT_EQ(state->command_engines.size(), 1u);
  EXPECT_EQ(state->query_engines.size(), 1u);
}

}  // namespace
