// The drain loop and the engine's bookkeeping, one pass at a time, over a
// real outbox file, a fake push transport and a manual clock.

#include "core/sync/sync_engine.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>

#include "core/async/manual_env.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/runtime.hpp"
#include "core/relay/push_ack.hpp"
#include "core/relay/tests/relay_test_support.hpp"
#include "core/store/event_store.hpp"
#include "core/sync/delivery_engine.hpp"
#include "testing/temp_dir.hpp"

using namespace orvane;
using namespace orvane::sync;
using namespace std::chrono_literals;
using relay::testkit::DeviceLogMark;
using relay::testkit::RecordingSink;

namespace {

class FakeTransport final : public RelayTransport {
 public:
  async::Task<Result<void>> send_push(const SyncEnvelope& envelope) override {
    std::lock_guard lock(mu);
    pushed.push_back(envelope);
    if (!fail_with.empty()) co_return fail(fail_with);
    co_return Result<void>{};
  }
  std::vector<std::string> ids() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& e : pushed) out.push_back(e.envelope_id);
    return out;
  }
  std::mutex mu;
  std::vector<SyncEnvelope> pushed;
  std::string fail_with;
};

class SyncEngineTest : public ::testing::Test {
 protected:
  SyncEngineTest() {
    outbox = *ExportProjection::open(dir.file("eventstore.sqlite3"));
    SyncEngineOptions o;
    o.outbox = outbox;
    o.transport = transport;
    o.env = env;
    o.event_sink = sink;
    o.delivery_engine = std::make_shared<DeliveryEngine>(sink);
    engine = SyncEngine::create(std::move(o));
  }
  template <class T>
  T run(async::Task<T> t) {
    return rt.block_on(std::move(t));
  }
  void pass() { run(engine->drain_once()); }
  void subscribe(const std::string& tc) { run(engine->set_things_collection_subscribed(tc, true)); }
  void add(const std::string& id, const std::string& tc = "c1", const std::string& type = "ThingLabelSet") {
    SyncEnvelope e{id, tc, "t-" + id, "me", "2026-03-01T09:00:00Z", type, "{}", 1};
    ASSERT_EQ(run(outbox->insert_pending(id, e.thing_id, tc, *e.to_json())), InsertPendingResult::Inserted);
  }
  void add_rows(int n) {
    for (int i = 0; i < n; ++i) add(fmt::format("e{:02}", i));
  }
  ExportRow row(const std::string& id) { return **run(outbox->get_by_envelope_id(id)); }

  async::Runtime rt{2};
  orvane::testing::TempDir dir;
  std::shared_ptr<ManualEnv> env = std::make_shared<ManualEnv>();
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<ExportProjection> outbox;
  std::shared_ptr<SyncEngine> engine;
};

TEST(SyncEnginePure, BackoffAttemptTimingConnectionErrorsAndIds) {
  struct B {
    std::int64_t attempts;
    std::optional<std::string> error;
    std::uint64_t secs;
  };
  for (const B& b : std::vector<B>{{0, {}, 1},
                                   {3, {}, 8},
                                   {8, {}, 256},
                                   {20, {}, 256},
                                   {-5, {}, 1},
                                   {7, "WebSocket task closed", 0},
                                   {7, "not connected to relay", 0},
                                   {7, "Rate Limit exceeded", 1},
                                   {3, "pushAck timeout", 8}}) {
    EXPECT_EQ(backoff_secs(b.attempts, b.error), b.secs) << b.attempts << " " << b.error.value_or("-");
  }
  const Timestamp now = ManualEnv::kStart;
  ExportRow r;
  EXPECT_TRUE(should_attempt_now(r, now));
  r.last_attempt_at = "not a time";
  EXPECT_TRUE(should_attempt_now(r, now));
  r.attempt_count = 3;  // 8 s
  r.last_attempt_at = "2026-03-01T08:59:53Z";
  EXPECT_FALSE(should_attempt_now(r, now));
  r.last_attempt_at = "2026-03-01T08:59:52Z";
  EXPECT_TRUE(should_attempt_now(r, now));
  r.last_attempt_at = "2026-03-01T10:00:00Z";  // in the future
  EXPECT_FALSE(should_attempt_now(r, now));
  r.last_error = "websocket task closed";
  EXPECT_TRUE(should_attempt_now(r, now));
  EXPECT_EQ(relay::normalize_envelope_id("  AbC-\xC3\x89 \n"), "abc-\xC3\x89");
}

TEST_F(SyncEngineTest, NothingIsPushedWhileNoCollectionIsSubscribed) {
  add("e1");
  pass();
  EXPECT_TRUE(transport->ids().empty());
}

// Queues every push and answers its outcome only when the test says so.
class GatedTransport final : public RelayTransport {
 public:
  async::Task<Result<void>> send_push(const SyncEnvelope&) override { co_return fail("not used"); }
  async::Task<async::Task<Result<void>>> queue_push(const SyncEnvelope& envelope) override {
    auto [tx, rx] = async::oneshot<Result<void>>();
    {
      std::lock_guard lock(mu);
      queued.push_back(envelope.envelope_id);
      replies.push_back(std::move(tx));
    }
    co_return outcome(std::move(rx));
  }
  static async::Task<Result<void>> outcome(async::OneshotReceiver<Result<void>> rx) {
    auto got = rx.recv();
    auto r = co_await std::move(got);
    if (!r) co_return fail("websocket task closed before push frame sent");
    co_return std::move(*r);
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return queued.size();
  }
  std::mutex mu;
  std::vector<std::string> queued;
  std::vector<async::OneshotSender<Result<void>>> replies;
};

TEST_F(SyncEngineTest, APassQueuesItsPushesInOrderBeforeItsFirstOutcome) {
  auto gated = std::make_shared<GatedTransport>();
  SyncEngineOptions o;
  o.outbox = outbox;
  o.transport = gated;
  o.env = env;
  auto pipelined = SyncEngine::create(std::move(o));
  add_rows(12);
  run(pipelined->set_things_collection_subscribed("c1", true));
  std::promise<void> done;
  rt.spawn([](std::shared_ptr<SyncEngine> e, std::promise<void>* done) -> async::Task<void> {
    auto pass = e->drain_once();
    co_await std::move(pass);
    done->set_value();
  }(pipelined, &done));
  // The whole pass is on its way before any push was answered.
  ASSERT_TRUE(relay::testkit::wait_until([&] { return gated->count() == 10; }));
  auto finished = done.get_future();
  EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  EXPECT_EQ(pipelined->debug_snapshot().awaiting_push_ack_keys.size(), 10u);
  {
    std::lock_guard lock(gated->mu);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(gated->queued[i], fmt::format("e{:02}", i));
    for (int i = 0; i < 10; ++i) {
      if (i == 5) {
        gated->replies[i].send(fail("relay said no"));
      } else {
        gated->replies[i].send(Result<void>{});
      }
    }
  }
  finished.get();
  // The push that was not written is no longer awaited and has its attempt.
  const auto keys = pipelined->debug_snapshot().awaiting_push_ack_keys;
  EXPECT_EQ(keys.size(), 9u);
  EXPECT_EQ(std::ranges::count(keys, "e05"), 0);
  EXPECT_EQ(row("e05").attempt_count, 1);
  EXPECT_EQ(row("e05").last_error, "relay said no");
  EXPECT_EQ(row("e04").attempt_count, 0);
}

TEST_F(SyncEngineTest, TwelveRowsGoOutAsTenThenTwo) {
  add_rows(12);
  subscribe("c1");
  const auto wakes = engine->wakes_sent();
  pass();
  EXPECT_EQ(transport->ids().size(), 10u);
  EXPECT_EQ(engine->wakes_sent(), wakes + 1);  // woke itself for the rest
  pass();
  EXPECT_EQ(transport->ids().size(), 12u);
  EXPECT_EQ(transport->ids().back(), "e11");
  pass();  // all awaiting their acknowledgement: nothing again
  EXPECT_EQ(transport->ids().size(), 12u);
  EXPECT_EQ(engine->debug_snapshot().awaiting_push_ack_keys.size(), 12u);
}

TEST_F(SyncEngineTest, RowsPastALongRunOfRowsThatCannotGoStillFillAPass) {
  // More waiting rows of an unsubscribed collection than the first read
  // takes, then rows that can go.
  for (int i = 0; i < 100; ++i) add(fmt::format("w{:03}", i), "c2");
  add_rows(12);
  subscribe("c1");
  pass();
  ASSERT_EQ(transport->ids().size(), 10u);
  EXPECT_EQ(transport->ids().front(), "e00");
  pass();
  EXPECT_EQ(transport->ids().size(), 12u);
  EXPECT_EQ(row("w000").state, ExportState::Pending);
}

TEST_F(SyncEngineTest, APushIsNotSentAgainWhileItsAcknowledgementIsBeingRecorded) {
  add("e1");
  add("e2");
  subscribe("c1");
  pass();
  ASSERT_EQ(transport->ids().size(), 2u);
  // The pushAck came; the outbox row is not marked yet.
  run(engine->forget_awaiting_ack("e1"));
  EXPECT_EQ(engine->debug_snapshot().awaiting_push_ack_keys, (std::vector<std::string>{"e2"}));
  pass();
  EXPECT_EQ(transport->ids().size(), 2u);
  ASSERT_TRUE(run(engine->mark_relay_acked("e1", "R1")));
  EXPECT_EQ(row("e1").state, ExportState::RelayAcked);
  pass();
  EXPECT_EQ(transport->ids().size(), 2u);
}

TEST_F(SyncEngineTest, TheThirtyFirstSendInAWindowWaitsAndThePaceLineIsWrittenOncePerWindow) {
  DeviceLogMark mark;
  add_rows(40);
  subscribe("c1");
  for (int i = 0; i < 5; ++i) pass();
  EXPECT_EQ(transport->ids().size(), 30u);
  EXPECT_EQ(mark.matching("[outbox-pace] deferring push-out (sent 0 this round, 40 pending): ThingLabelSet=40").size(),
            1u);
  env->advance(5s);  // exactly 5 s: still the same window
  pass();
  EXPECT_EQ(transport->ids().size(), 30u);
  env->advance(1ms);
  pass();
  EXPECT_EQ(transport->ids().size(), 40u);
  EXPECT_EQ(mark.matching("[outbox-pace]").size(), 2u);
}

TEST(SyncEnginePure, TheRelaysRateLimitAnswerIsReadWithinBounds) {
  struct Case {
    std::string message;
    RelayRateLimit limit;
  };
  using ms = std::chrono::milliseconds;
  for (const Case& c : std::vector<Case>{
           {"rate limit exceeded: at most 60 frames per 5000 ms", {ms(5000), 60}},
           {"Rate Limit exceeded", {ms(1000), std::nullopt}},
           {"rate limit: at most 4 frames per 2 s", {ms(2000), 4}},
           {"rate limit: at most 4 frames per 2 seconds", {ms(2000), 4}},
           {"rate limit per 99999999999999999999 ms", {ms(60000), std::nullopt}},
           {"rate limit: at most 0 frames per 10 ms", {ms(100), 1}},
           {"rate limit per 5 minutes", {ms(1000), std::nullopt}},
           {"rate limit per ms, at most frames", {ms(1000), std::nullopt}},
       }) {
    EXPECT_EQ(read_relay_rate_limit(c.message), c.limit) << c.message;
  }
}

TEST_F(SyncEngineTest, ARateLimitHoldsThePushesForTheRelaysWindowThenSendsHalfItsLimitPerWindow) {
  add_rows(20);
  subscribe("c1");
  pass();
  ASSERT_EQ(transport->ids().size(), 10u);
  DeviceLogMark mark;
  const std::string limited = "rate limit exceeded: at most 4 frames per 1000 ms";
  run(engine->on_relay_rate_limited(limited));
  run(engine->on_relay_rate_limited(limited));  // the same burst's next refusal
  EXPECT_EQ(mark.matching("[sync-out] relay rate limit: pushes held 1000 ms, then at most 2 per 1000 ms").size(), 1u);
  EXPECT_TRUE(engine->debug_snapshot().awaiting_push_ack_keys.empty());
  pass();
  env->advance(999ms);
  pass();
  EXPECT_EQ(transport->ids().size(), 10u);
  env->advance(1ms);
  pass();
  pass();
  EXPECT_EQ(transport->ids().size(), 12u);
  env->advance(1001ms);
  pass();
  EXPECT_EQ(transport->ids().size(), 14u);
  // Four windows without a limit: full passes again.
  env->advance(3s);
  pass();
  EXPECT_EQ(transport->ids().size(), 24u);
}

TEST_F(SyncEngineTest, RateLimitsRightAfterAHoldDoubleItUpToHalfAMinuteUntilTheConnectionEnds) {
  struct Case {
    std::string message;
    std::vector<int> held_ms;  // each limit coming as the hold before it ends
  };
  for (const Case& c : std::vector<Case>{
           {"rate limit exceeded: at most 4 frames per 1000 ms", {1000, 2000, 4000, 8000}},
           {"rate limit exceeded: at most 60 frames per 20000 ms", {20000, 30000, 30000}},
           {"rate limit", {1000, 2000}},
       }) {
    for (int held : c.held_ms) {
      DeviceLogMark mark;
      run(engine->on_relay_rate_limited(c.message));
      EXPECT_EQ(mark.matching(fmt::format("pushes held {} ms,", held)).size(), 1u) << c.message << " " << held;
      env->advance(std::chrono::milliseconds(held));
    }
    // Calm again: the next limit starts over.
    env->advance(10min);
  }
  // A new connection starts with the relay's whole allowance.
  run(engine->on_relay_rate_limited("rate limit"));
  env->advance(1s);
  run(engine->on_transport_disconnected());
  DeviceLogMark mark;
  run(engine->on_relay_rate_limited("rate limit"));
  EXPECT_EQ(mark.matching("pushes held 1000 ms,").size(), 1u);
}

TEST_F(SyncEngineTest, AnUnacknowledgedPushExpiresAfterFortyFiveSeconds) {
  add("e1");
  subscribe("c1");
  pass();
  ASSERT_EQ(transport->ids().size(), 1u);
  env->advance(44900ms);
  pass();
  EXPECT_EQ(row("e1").attempt_count, 0);
  env->advance(100ms);
  pass();  // expired, attempt recorded; backoff 2 s keeps it back this pass
  EXPECT_EQ(row("e1").attempt_count, 1);
  EXPECT_EQ(row("e1").last_error, "pushAck timeout");
  EXPECT_EQ(transport->ids().size(), 1u);
  env->advance(2s);
  pass();
  EXPECT_EQ(transport->ids().size(), 2u);
}

TEST_F(SyncEngineTest, FailedPushesBackOffAndAreMarkedFailedAtFiftyAttempts) {
  add("e1");
  subscribe("c1");
  transport->fail_with = "relay said no";
  pass();
  EXPECT_EQ(row("e1").attempt_count, 1);
  EXPECT_EQ(row("e1").last_error, "relay said no");
  pass();  // 2 s backoff
  EXPECT_EQ(transport->ids().size(), 1u);
  env->advance(2s);
  pass();
  EXPECT_EQ(row("e1").attempt_count, 2);
  // A connection error has no backoff, wakes the loop and counts no attempt:
  // sixty of them (past the limit) leave the row pending, and it goes out
  // once the link carries it.
  transport->fail_with = "not connected to relay";
  env->advance(4s);
  const auto wakes = engine->wakes_sent();
  const auto sends = transport->ids().size();
  pass();
  EXPECT_EQ(engine->wakes_sent(), wakes + 1);
  for (int i = 0; i < 59; ++i) {
    env->advance(200ms);  // within the pace limit of 30 per 5 s
    pass();
  }
  EXPECT_EQ(transport->ids().size(), sends + 60);
  EXPECT_EQ(row("e1").attempt_count, 2);
  EXPECT_EQ(row("e1").state, ExportState::Pending);
  EXPECT_EQ(row("e1").last_error, "not connected to relay");
  transport->fail_with.clear();
  pass();
  EXPECT_EQ(transport->ids().size(), sends + 61);
  EXPECT_EQ(row("e1").attempt_count, 2);
  // Its pushAck never comes: that counts.
  transport->fail_with = "relay said no";
  env->advance(45s);
  pass();
  EXPECT_EQ(row("e1").attempt_count, 3);
  EXPECT_EQ(row("e1").last_error, "pushAck timeout");
  // 49 attempts still go out; 50 end the row.
  for (int i = row("e1").attempt_count; i < 49; ++i) {
    ASSERT_TRUE(run(outbox->record_attempt("e1", "not connected to relay", "2026-03-01T00:00:00Z")));
  }
  pass();
  EXPECT_EQ(row("e1").attempt_count, 50);
  EXPECT_EQ(row("e1").state, ExportState::Pending);
  pass();
  EXPECT_EQ(row("e1").state, ExportState::Failed);
  EXPECT_EQ(row("e1").last_error, "max send attempts (50)");
  const auto failed = sink->events_of("sync:export-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].payload, (json::Tree{{"envelopeId", "e1"}, {"message", "max send attempts (50)"}}));
}

TEST_F(SyncEngineTest, UnreadableRowsFailAndRowsOfOtherCollectionsWait) {
  ASSERT_TRUE(run(outbox->insert_pending("bad", "t", "c1", "not json")));
  add("other", "c2");
  subscribe("c1");
  pass();
  EXPECT_EQ(row("bad").state, ExportState::Failed);
  EXPECT_EQ(row("bad").last_error->rfind("invalid envelope: ", 0), 0u);
  EXPECT_EQ(sink->events_of("sync:export-failed").size(), 1u);
  EXPECT_EQ(row("other").state, ExportState::Pending);
  EXPECT_EQ(row("other").attempt_count, 0);
  EXPECT_TRUE(transport->ids().empty());
}

TEST_F(SyncEngineTest, AcknowledgementsMarkRowsEmitChatAckAndNormaliseIds) {
  add("m1", "c1", "ChatMessageSent");
  add("e2");
  subscribe("c1");
  pass();
  run(relay::on_push_ack(engine, "M1 ", "R1"));  // only found after normalising
  run(relay::on_push_ack(engine, "e2", "R2"));
  EXPECT_EQ(row("m1").state, ExportState::RelayAcked);
  EXPECT_EQ(row("m1").relay_acked_at, "R1");
  EXPECT_EQ(row("e2").state, ExportState::RelayAcked);
  EXPECT_TRUE(engine->debug_snapshot().awaiting_push_ack_keys.empty());
  const auto acks = sink->events_of("chat:ack");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].payload, (json::Tree{{"messageId", "m1"}, {"relayTs", "R1"}}));
  EXPECT_EQ(sink->events_of("sync:delivery-updated").size(), 2u);
  pass();
  EXPECT_EQ(transport->ids().size(), 2u);
}

TEST_F(SyncEngineTest, RelayEventsClearTheAwaitedPushes) {
  add_rows(3);
  subscribe("c1");
  subscribe("c2");
  pass();
  ASSERT_EQ(engine->debug_snapshot().awaiting_push_ack_keys.size(), 3u);
  // A relay error names one push: one attempt, recorded under the id as sent.
  run(engine->on_push_error("E00", "bad push"));
  EXPECT_EQ(engine->debug_snapshot().awaiting_push_ack_keys.size(), 2u);
  EXPECT_EQ(row("e00").attempt_count, 0);  // "E00" names no row
  run(engine->on_push_error("e01", "bad push"));
  EXPECT_EQ(row("e01").attempt_count, 1);
  // Unsubscribing any collection forgets every awaited push.
  run(engine->set_things_collection_subscribed("c2", false));
  EXPECT_TRUE(engine->debug_snapshot().awaiting_push_ack_keys.empty());
  EXPECT_EQ(engine->joined_things_collection_id(), "c1");
  pass();
  EXPECT_EQ(transport->ids().size(), 5u);  // e00 and e02 again; e01 waits out its backoff
  auto wakes = engine->wakes_sent();
  run(engine->on_relay_rate_limited("rate limit exceeded"));
  EXPECT_EQ(engine->wakes_sent(), wakes + 1);
  wakes = engine->wakes_sent();
  run(engine->on_transport_disconnected());  // nothing awaited: no wake
  EXPECT_EQ(engine->wakes_sent(), wakes);
  EXPECT_EQ(engine->joined_things_collection_id(), std::nullopt);
  // Retrying resets the attempts of pending rows.
  EXPECT_EQ(*run(engine->retry_pending_for_things_collection(std::nullopt)), 3u);
  EXPECT_EQ(row("e01").attempt_count, 0);
}

TEST_F(SyncEngineTest, AnOwnPushFiledDirectlyAfterTheValidatedRoomCursorMovesIt) {
  constexpr std::string_view kRoom = "00000000-0000-0000-0000-000000000000";
  struct Case {
    std::string name;
    bool validated;
    std::uint64_t last;
    std::string inbox;
    std::uint64_t seq;
    std::uint64_t expect_last;
    bool expect_validated;
  };
  const std::vector<Case> cases = {
      {"directly after", true, 4, std::string(kRoom), 5, 5, true},
      {"a gap", true, 4, std::string(kRoom), 7, 4, true},
      {"behind", true, 4, std::string(kRoom), 3, 4, true},
      {"same position", true, 4, std::string(kRoom), 4, 4, true},
      {"not validated", false, 4, std::string(kRoom), 5, 4, false},
      {"an inbox stream", true, 4, "me", 5, 4, true},
      {"no stream", true, 4, "", 5, 4, true},
  };
  auto cursors = *StreamCursorStore::open(dir.file("cursors.sqlite3"));
  SyncEngineOptions o;
  o.outbox = outbox;
  o.transport = transport;
  o.env = env;
  o.stream_cursors = cursors;
  auto with_cursors = SyncEngine::create(std::move(o));
  int n = 0;
  for (const auto& c : cases) {
    const std::string room = "c" + std::to_string(n++);
    ASSERT_TRUE(cursors->mark_validated_tuple(room, ROOM_STREAM_INSTALL_ID, c.last, "prev"));
    if (!c.validated) {
      ASSERT_TRUE(cursors->mark_unvalidated(room, ROOM_STREAM_INSTALL_ID));
    }
    run(with_cursors->on_own_push_filed(room, c.inbox, c.seq, "own"));
    auto state = cursors->get_cursor_state(room, ROOM_STREAM_INSTALL_ID);
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ(state->last_sequence_id, c.expect_last) << c.name;
    EXPECT_EQ(state->is_validated, c.expect_validated) << c.name;
    if (c.expect_last == c.seq && c.seq != c.last) {
      EXPECT_EQ(state->last_validated_event_id, "own") << c.name;
    }
  }
  // Without a cursor store an acknowledgement moves nothing and fails nothing.
  run(engine->on_own_push_filed("c0", std::string(kRoom), 6, "own"));
}

TEST_F(SyncEngineTest, AnOwnPushStoredBeforeTheRoomCursorsEventOrFiledPastAGapAsksForACatchUp) {
  constexpr std::string_view kRoom = "00000000-0000-0000-0000-000000000000";
  std::shared_ptr<EventStore> store = *SqliteDomainEventStore::open(dir.file("events.sqlite3"));
  auto cursors = *StreamCursorStore::open(dir.file("cursors.sqlite3"));
  SyncEngineOptions o;
  o.outbox = outbox;
  o.transport = transport;
  o.env = env;
  o.stream_cursors = cursors;
  o.event_store = store;
  auto ordered = SyncEngine::create(std::move(o));
  auto label = [](const std::string& id) -> DomainEvent {
    return ThingLabelSet{id, "t", "L", "me", "2026-03-01T09:00:00Z"};
  };
  // In store order: own-early, peer-5 (the cursor's event), own-late.
  ASSERT_TRUE(run(store->append(label("own-early"))));
  ASSERT_TRUE(run(store->import(label("peer-5"))));
  ASSERT_TRUE(run(store->append(label("own-late"))));
  ASSERT_TRUE(run(store->append(label("own-later"))));
  struct Case {
    std::string name;
    bool validated;
    std::vector<std::pair<std::string, std::uint64_t>> acks;
    CursorState cursor;
    bool catch_up;
  };
  const std::vector<Case> cases = {
      {"stored after the cursor's event", true, {{"own-late", 6}, {"own-later", 7}}, {7, true, 7, "own-later"}, false},
      // Others' events came in while it waited for its turn.
      {"stored before it", true, {{"own-early", 6}, {"own-late", 7}}, {5, true, 5, "peer-5"}, true},
      {"in the wrong order", true, {{"own-later", 6}, {"own-late", 7}}, {6, true, 6, "own-later"}, true},
      {"past a gap", true, {{"own-late", 7}}, {5, true, 5, "peer-5"}, true},
      {"while not validated", false, {{"own-late", 6}}, {5, false, 5, "peer-5"}, true},
      {"already covered", true, {{"own-early", 4}}, {5, true, 5, "peer-5"}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string room = "o" + std::to_string(n++);
    ASSERT_TRUE(cursors->mark_validated_tuple(room, ROOM_STREAM_INSTALL_ID, 5, "peer-5"));
    if (!c.validated) {
      ASSERT_TRUE(cursors->mark_unvalidated(room, ROOM_STREAM_INSTALL_ID));
    }
    std::vector<relay::RelayToClient::PushAck> acks;
    for (const auto& [id, seq] : c.acks) acks.push_back({room, id, std::string(kRoom), seq, "R"});
    auto behind = run(ordered->on_own_pushes_filed(std::move(acks)));
    EXPECT_EQ(behind, c.catch_up ? std::vector<std::string>{room} : std::vector<std::string>{});
    EXPECT_EQ(*cursors->get_cursor_state(room, ROOM_STREAM_INSTALL_ID), c.cursor);
  }
}

TEST_F(SyncEngineTest, ARunOfAcknowledgementsMarksItsRowsAndMovesTheCursorOnce) {
  constexpr std::string_view kRoom = "00000000-0000-0000-0000-000000000000";
  auto cursors = *StreamCursorStore::open(dir.file("cursors.sqlite3"));
  ASSERT_TRUE(cursors->mark_validated_tuple("c1", ROOM_STREAM_INSTALL_ID, 4, "prev"));
  SyncEngineOptions o;
  o.outbox = outbox;
  o.transport = transport;
  o.env = env;
  o.event_sink = sink;
  o.delivery_engine = std::make_shared<DeliveryEngine>(sink);
  o.stream_cursors = cursors;
  auto acking = SyncEngine::create(std::move(o));
  add("m1", "c1", "ChatMessageSent");
  add("e2");
  add("e3");
  run(acking->set_things_collection_subscribed("c1", true));
  run(acking->drain_once());
  ASSERT_EQ(acking->debug_snapshot().awaiting_push_ack_keys.size(), 3u);
  auto ack = [&](std::string id, std::uint64_t seq) {
    return relay::RelayToClient::PushAck{"c1", std::move(id), std::string(kRoom), seq, "R" + std::to_string(seq)};
  };
  const auto wakes = acking->wakes_sent();
  // "M1 " is only found in normal form, "zz" not at all; 8 does not follow 6.
  run(relay::apply_push_acks(acking, {ack("M1 ", 5), ack("zz", 0), ack("e2", 6), ack("e3", 8)}));
  EXPECT_EQ(acking->wakes_sent(), wakes + 1);
  EXPECT_EQ(row("m1").state, ExportState::RelayAcked);
  EXPECT_EQ(row("m1").relay_acked_at, "R5");
  EXPECT_EQ(row("e2").state, ExportState::RelayAcked);
  EXPECT_EQ(row("e3").state, ExportState::RelayAcked);
  EXPECT_TRUE(acking->debug_snapshot().awaiting_push_ack_keys.empty());
  const auto acks = sink->events_of("chat:ack");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].payload, (json::Tree{{"messageId", "m1"}, {"relayTs", "R5"}}));
  EXPECT_EQ(sink->events_of("sync:delivery-updated").size(), 3u);
  EXPECT_EQ(*cursors->get_cursor_state("c1", ROOM_STREAM_INSTALL_ID), (CursorState{6, true, 6, "e2"}));
  // An empty run does nothing, not even wake.
  run(relay::apply_push_acks(acking, {}));
  EXPECT_EQ(acking->wakes_sent(), wakes + 1);
}

}  // namespace
