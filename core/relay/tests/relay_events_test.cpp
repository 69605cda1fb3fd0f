/*
 * Feeds relay messages one at a time to handle_relay_event and checks what each does to the
 * client, the sync engine, the UI sink and the device log. No connection is opened for this: the
 * client's command channel and connect parameters are put in by hand. The fixture owns the
 * connection id, the pending set and the resubscribe list and lends them to a fresh context for
 * each message, so their contents carry over from one message to the next within a test.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/relay/relay_events.hpp"
#include "core/relay/tests/relay_test_support.hpp"

using namespace orvane;
using namespace orvane::relay;
using R = RelayToClient;
using testkit::DeviceLogMark;

namespace {

class RelayEventsTest : public ::testing::Test {
 protected:
  RelayEventsTest() {
    RelayServices services;
    services.sync_engine = engine;
    WsClientOptions options;
    options.services = services;
    client = WsClient::create(std::make_shared<WsRelayTransport>(), options);
    auto [tx, rx] = async::bounded_channel<WsCommand>(32);
    // The receiving end is kept for the whole test so that the channel the client sends into stays
    // open; nothing here reads from it.
    commands = std::move(rx);
    client->with_inner([&](WsClientInner& in) {
      in.command_tx = std::move(tx);
      in.connect_params = ConnectParams{url, "join", "me"};
    });
    state->install_id = "me";
  }
  ~RelayEventsTest() override {
    // A join answer starts a detached probe that can still be running when the test body ends. The
    // runtime is declared before the client and is therefore destroyed after it, so without this
    // wait a task could go on while the members are being torn down.
    testkit::wait_before_teardown([&] { return client->tasks_in_flight() == 0; }, "a relay client task");
  }

  RelayEventContext context() {
    RelayEventContext ctx;
    ctx.client = client;
    // The generation is taken when the context is built. A context made before the session was
    // replaced keeps the old number, and that is how its messages are recognized as stale.
    ctx.session_generation = client->debug_snapshot().session_generation;
    ctx.params = ConnectParams{url, "join", "me"};
    ctx.event_sink = sink;
    ctx.state = state;
    ctx.connection_id = &connection_id;
    ctx.pending_catch_up = &pending;
    ctx.resubscribe = &resubscribe;
    return ctx;
  }

  void handle(RelayToClient message) {
    RelayEventContext ctx = context();
    // The coroutine gets a pointer to the local ctx, which is valid because block_on returns only
    // when the coroutine has finished.
    rt.block_on([](RelayEventContext* ctx, RelayToClient m) -> async::Task<void> {
      auto t = handle_relay_event(*ctx, std::move(m));
      co_await std::move(t);
    }(&ctx, std::move(message)));
  }

  // A sync call waiting in the client's pending slot.
  std::future<Result<RelaySyncToClient>> waiting_sync_call() {
    auto [tx, rx] = async::bounded_channel<ClientSyncToRelay>(32);
    sync_rx = std::move(rx);
    client->sync_rpc()->set_request_tx(std::move(tx));
    // The promise is shared with the task because this function returns while the call is still
    // waiting for its answer.
    auto p = std::make_shared<std::promise<Result<RelaySyncToClient>>>();
    auto f = p->get_future();
    // The lambda takes its data as parameters instead of captures. Parameters live in the
    // coroutine's frame, whereas the lambda object is gone at the end of this statement, long
    // before the call completes.
    rt.spawn([](std::shared_ptr<SyncRpcState> rpc,
                std::shared_ptr<std::promise<Result<RelaySyncToClient>>> p) -> async::Task<void> {
      auto call = rpc->call_once({SyncExpect::Kind::DeviceInboxHead, {}}, {ClientSyncToRelay::DeviceInboxHead{}});
      p->set_value(co_await std::move(call));
    }(client->sync_rpc(), p));
    // The call registers itself on a runtime thread. Returning earlier would let a test deliver an
    // error before there is anything pending for it to end.
    EXPECT_TRUE(testkit::wait_until([&] { return client->sync_rpc()->has_pending(); }));
    return f;
  }

  // context() reads this anew for each message, so a test can replace it before calling handle().
  std::string url = "ws://127.0.0.1:9/ws";
  async::Runtime rt{2};
  std::shared_ptr<testkit::RecordingSyncEngine> engine = std::make_shared<testkit::RecordingSyncEngine>();
  std::shared_ptr<testkit::RecordingSink> sink = std::make_shared<testkit::RecordingSink>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<WsClient> client;
  WsCommandReceiver commands;
  async::BoundedReceiver<ClientSyncToRelay> sync_rx;
  std::string connection_id;
  std::set<std::string> pending;
  std::vector<std::string> resubscribe;
};

TEST_F(RelayEventsTest, AMessageOfAReplacedSessionChangesNothing) {
  // The context is built before the disconnect and so belongs to the old session. handle() cannot
  // be used here, since it would build a context with the current generation.
  RelayEventContext ctx = context();
  client->disconnect_inner();
  DeviceLogMark mark;
  rt.block_on([](RelayEventContext* ctx) -> async::Task<void> {
    auto t = handle_relay_event(*ctx, R{R::Welcome{"conn-9", "b", 5}});
    co_await std::move(t);
  }(&ctx));
  EXPECT_EQ(connection_id, "");
  EXPECT_FALSE(client->debug_snapshot().connection_id);
  EXPECT_TRUE(mark.lines().empty());
}

TEST_F(RelayEventsTest, AWelcomeRecordsItsFieldsAndLogsMissingOnesAsQuestionMarks) {
  DeviceLogMark mark;
  handle(R{R::Welcome{"conn-1", std::nullopt, std::nullopt}});
  EXPECT_EQ(connection_id, "conn-1");
  auto snap = client->debug_snapshot();
  EXPECT_EQ(snap.connection_id, "conn-1");
  EXPECT_FALSE(snap.relay_build_id);
  EXPECT_FALSE(snap.wire_proto);
  // A later welcome replaces the values of the earlier one. The question marks exist only in the
  // log line; in the snapshot a missing field stays empty.
  handle(R{R::Welcome{"conn-2", "b7", 5}});
  snap = client->debug_snapshot();
  EXPECT_EQ(snap.relay_build_id, "b7");
  EXPECT_EQ(snap.wire_proto, 5u);
  EXPECT_EQ(mark.matching("[ws] welcome connectionId=conn-1 buildId=? wireProto=?").size(), 1u);
  EXPECT_EQ(mark.matching("[ws] welcome connectionId=conn-2 buildId=b7 wireProto=5").size(), 1u);
}

TEST_F(RelayEventsTest, AJoinAnswerForAnotherCollectionIsOnlyLogged) {
  DeviceLogMark mark;
  handle(R{R::Joined{"other"}});
  EXPECT_EQ(mark.matching("[ws] ignored Joined relay_room=other local_join_room=join").size(), 1u);
  EXPECT_FALSE(client->is_connected());
  EXPECT_TRUE(client->debug_snapshot().subscribed_things_collection_ids.empty());
  EXPECT_TRUE(pending.empty());
  EXPECT_TRUE(sink->events().empty());
  EXPECT_TRUE(engine->calls().empty());
}

TEST_F(RelayEventsTest, TheJoinAnswerResubscribesTheOthersAndReportsConnected) {
  // The joined collection is in the set as well, but must not be subscribed again. The others come
  // back sorted, "a" before "b", although they are given the other way round.
  client->with_inner([](WsClientInner& in) { in.subscribed_things_collection_ids = {"join", "b", "a"}; });
  DeviceLogMark mark;
  handle(R{R::Joined{"join"}});
  EXPECT_TRUE(client->is_connected());
  EXPECT_EQ(mark.matching("[ws] joined relay room=join local_join_room=join").size(), 1u);
  EXPECT_EQ(mark.matching("[ws] re-subscribe room=").size(), 2u);
  EXPECT_EQ(resubscribe, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(pending, (std::set<std::string>{"join"}));
  // The engine hears only about the joined collection at this point. The others are reported when
  // their own Subscribed answers arrive, as the subscription test below shows.
  EXPECT_EQ(engine->calls(), (std::vector<std::string>{"subscribed join true", "wake"}));
  EXPECT_EQ(state->relay_http_base.get(), "http://127.0.0.1:9");
  auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "ws:connected");
  // Before any welcome the connection id is the session's empty one.
  EXPECT_EQ(json::write_tree(events[0].payload), R"({"connectionId":"","installId":"me","thingsCollectionId":"join"})");
  // The probe of the relay's capabilities runs detached and reports failure
  // for a relay that is not there, naming the last path tried.
  EXPECT_TRUE(mark.wait_for("[relay-cap] healthz probe failed: GET http://127.0.0.1:9/healthz failed: "));
}

TEST_F(RelayEventsTest, AJoinAnswerLeavesTheHttpBaseOfAnotherSchemeAlone) {
  // No HTTP base can be derived from this scheme. The value set earlier has to survive that, and
  // the join itself still succeeds.
  url = "wss-nope://relay.example";
  state->relay_http_base.set("https://before.example");
  handle(R{R::Joined{"join"}});
  EXPECT_EQ(state->relay_http_base.get(), "https://before.example");
  EXPECT_TRUE(client->is_connected());
}

TEST_F(RelayEventsTest, SubscriptionAnswersKeepTheSetAndTheEngineInStep) {
  handle(R{R::Subscribed{"c1"}});
  EXPECT_EQ(client->debug_snapshot().subscribed_things_collection_ids, (std::vector<std::string>{"c1"}));
  EXPECT_EQ(pending, (std::set<std::string>{"c1"}));
  handle(R{R::Unsubscribed{"c1"}});
  EXPECT_TRUE(client->debug_snapshot().subscribed_things_collection_ids.empty());
  EXPECT_EQ(pending, (std::set<std::string>{"c1"}));  // not taken out again
  // Unlike the join answer, neither of these wakes the engine.
  EXPECT_EQ(engine->calls(), (std::vector<std::string>{"subscribed c1 true", "subscribed c1 false"}));
}

TEST_F(RelayEventsTest, RelayErrorsAreFiledByWhetherTheyNameAnEnvelope) {
  struct Case {
    R::Error error;
    std::string log_line;
    std::vector<std::string> engine_calls;
    std::optional<std::string> pending_error;  // what a waiting sync call ends with
    std::string ui;
  };
  // An error without an envelope id cannot be tied to a push, so it ends the waiting sync call;
  // one with an id goes to the engine as a push error and leaves that call alone. The rate limit
  // notice and the redeploy hint likewise belong to the bare form only. The limit text is
  // recognized in spite of its capitals, and the UI gets an event in all four cases.
  const std::vector<Case> cases = {
      {{"invalid json", std::nullopt},
       "[relay] error: invalid json (bare) — production relay image is missing sync API; redeploy with "
       "./scripts/deploy-relay.sh",
       {},
       "relay error: invalid json",
       R"({"envelopeId":null,"message":"invalid json"})"},
      {{"Rate Limit exceeded", std::nullopt},
       "[relay] error: Rate Limit exceeded",
       {"rate_limited"},
       "relay error: Rate Limit exceeded",
       R"({"envelopeId":null,"message":"Rate Limit exceeded"})"},
      {{"rate limit exceeded", "e1"},
       "[relay] error envelopeId=e1: rate limit exceeded",
       {"push_error e1 rate limit exceeded"},
       std::nullopt,
       R"({"envelopeId":"e1","message":"rate limit exceeded"})"},
      {{"invalid json", "e2"},
       "[relay] error envelopeId=e2: invalid json",
       {"push_error e2 invalid json"},
       std::nullopt,
       R"({"envelopeId":"e2","message":"invalid json"})"},
  };
  for (const auto& c : cases) {
    engine->clear();
    sink->clear();
    // Each case needs a call of its own, and both branches below end it, so the pending slot is
    // free again for the next turn.
    auto call = waiting_sync_call();
    DeviceLogMark mark;
    handle(R{c.error});
    EXPECT_EQ(mark.matching(c.log_line).size(), 1u) << c.log_line;
    // matching() looks for a substring, so the check above would not notice a second relay line;
    // this one does.
    EXPECT_EQ(mark.matching("[relay]").size(), 1u) << c.log_line;
    EXPECT_EQ(engine->calls(), c.engine_calls) << c.error.message;
    if (c.pending_error) {
      EXPECT_EQ(call.get().error().message, *c.pending_error);
    } else {
      // The call must still be pending after the error. It is then failed by hand so that the
      // future becomes ready and get() cannot block for good.
      EXPECT_TRUE(client->sync_rpc()->has_pending());
      client->sync_rpc()->fail_pending("done");
      // Waited for: a call still on its way out when the runtime ends is
      // abandoned there.
      EXPECT_EQ(call.get().error().message, "done");
    }
    auto events = sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "chat:error");
    EXPECT_EQ(json::write_tree(events[0].payload), c.ui);
  }
}

TEST_F(RelayEventsTest, PushesWithoutAnImportPipelineAreDroppedWithALine) {
  DeviceLogMark mark;
  handle(R{R::Push{"c1", "peer", "e1", "t1", "{}", "", 0, "r"}});
  EXPECT_EQ(mark.matching("[push-in] dropped envelope=e1 room=c1: no import pipeline in this build").size(), 1u);
  handle(R{R::PushAck{"c1", "e1", "i", 1, "r1"}});
  EXPECT_EQ(mark.matching("[push-out] pushAck envelope=e1").size(), 1u);
  // The engine call need not have been made by the time handle() returns, so it is waited for
  // instead of being read from calls() at once.
  EXPECT_TRUE(engine->wait_for_call("mark e1 r1"));
}

TEST(RelayEventPayloads, WriteTheirKeysAsTheUiReadsThem) {
  EXPECT_EQ(json::write_tree(*to_json_tree(WsConnectingPayload{0})), R"({"attempt":0})");
  EXPECT_EQ(json::write_tree(*to_json_tree(WsReconnectingPayload{1, 2})), R"({"attempt":1,"nextRetryInSecs":2})");
  EXPECT_EQ(json::write_tree(*to_json_tree(WsDisconnectedPayload{"x"})), R"({"reason":"x"})");
  EXPECT_EQ(json::write_tree(*to_json_tree(ChatAckPayload{"m", ""})), R"({"messageId":"m","relayTs":""})");
  ChatReceivedPayload received{"id", "c", "t", "f", "hi", "c1", "r1", true, std::nullopt};
  // Keys are written in alphabetical order whatever the order of the fields. An absent attached
  // thing leaves its key out altogether, whereas the error event above writes a missing envelope
  // id as null.
  EXPECT_EQ(json::write_tree(*to_json_tree(received)),
            R"({"createdTs":"c1","from":"f","id":"id","isMine":true,"relayTs":"r1","text":"hi","thingId":"t","thingsCollectionId":"c"})");
  received.attached_thing_id = "a";
  EXPECT_TRUE(to_json_tree(received)->contains("attachedThingId"));
}

}  // namespace
