// The sync mailbox report over real outbox, inbox and cursor files, a sync
// engine with a fake push transport, a hand-made relay snapshot and a
// manual clock: the whole report as JSON text for one known store, and the
// hint and reason rules case by case.

#include "core/sync/mailbox_debug.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/async/manual_env.hpp"
#include "core/async/runtime.hpp"
#include "core/sync/envelope.hpp"
#include "core/sync/stream_cursor.hpp"
#include "core/sync/sync_engine.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::sync {
namespace {

// Takes each push and reports success at once. Nothing here ever sends a pushAck back, so an
// envelope that was pushed stays in the engine's waiting set, which is how a test gets a row that
// is in flight.
class AcceptingTransport final : public RelayTransport {
 public:
  async::Task<Result<void>> send_push(const SyncEnvelope&) override { co_return Result<void>{}; }
};

// Holds one complete local install for each test. The outbox and inbox open the same file, the
// cursors have their own. The directory is declared before the stores and the engine, so it is
// built first and destroyed after the fixture lets go of them.
class MailboxDebugTest : public ::testing::Test {
 protected:
  MailboxDebugTest() {
    const std::string store = dir.file("eventstore.sqlite3");
    outbox = *ExportProjection::open(store);
    inbox = *ImportInbox::open(store);
    cursors = *StreamCursorStore::open(dir.file("sync_inbox_cursors.sqlite3"));
    SyncEngineOptions o;
    o.outbox = outbox;
    o.transport = std::make_shared<AcceptingTransport>();
    o.env = env;
    engine = SyncEngine::create(std::move(o));
    auto index = std::make_shared<ThingIndex>();
    // The padding around the label must be trimmed, so the report shows "Home". The label of c2 is
    // blank once trimmed, so its rows must carry no label at all.
    index->records["c1"] = ThingRecord{.id = "c1", .label = "  Home \n"};
    index->records["c2"] = ThingRecord{.id = "c2", .label = "   "};
    things = index;
  }
  template <class T>
  T run(async::Task<T> t) {
    // Blocks the test thread until the task has finished, so the steps of a test take effect in
    // the order they are written.
    return rt.block_on(std::move(t));
  }
  // Queues one outgoing row. By default the payload is an envelope for the same collection as the
  // row. `envelope_tc` makes the two disagree, and `payload` replaces the envelope text
  // altogether. An ASSERT in here leaves only this helper, so the calling test goes on after a
  // failure.
  void add(const std::string& id, const std::string& tc, const std::string& type = "ThingLabelSet",
           std::optional<std::string> payload = std::nullopt, const std::string& envelope_tc = "") {
    SyncEnvelope e{id, envelope_tc.empty() ? tc : envelope_tc, "t-" + id, "me", "2026-03-01T08:00:00Z", type, "{}",
                   std::nullopt};
    // A duplicate id would give another result than Inserted and fail here, before it could blur
    // the counts of a test.
    ASSERT_EQ(run(outbox->insert_pending(id, e.thing_id, tc, payload.value_or(*e.to_json()))),
              InsertPendingResult::Inserted);
  }
  // Stores an incoming row from "peer". The payload is kept as given and need not be an envelope,
  // which lets a test add a row whose event type can't be read.
  void receive(const std::string& id, const std::string& tc, const std::string& payload) {
    ASSERT_TRUE(run(inbox->insert_pending(id, tc, "t-" + id, "peer", payload, "2026-03-01T08:30:00Z")));
  }
  Result<SyncMailboxDebugDto> report(relay::WsDebugSnapshot relay, std::optional<std::string> filter = {}) {
    MailboxDebugInputs in;
    in.relay = std::move(relay);
    // Must match the install id used for a local cursor in the tests: the report compares the two
    // to set isLocalInstall.
    in.local_install_id = "me";
    in.outbox = outbox;
    in.inbox = inbox;
    in.engine = engine;
    in.cursors = cursors;
    in.thing_index = things;
    in.filter = std::move(filter);
    // The manual clock supplies both generatedAt and the "now" that backoff is measured against,
    // so the expected text can hold fixed times.
    in.env = env;
    return run(build_sync_mailbox_debug(std::move(in)));
  }
  std::string text(relay::WsDebugSnapshot relay, std::optional<std::string> filter = {}) {
    auto r = report(std::move(relay), std::move(filter));
    EXPECT_TRUE(r.has_value()) << r.error().message;
    // On an error the result is an empty string, so the comparison in the caller fails as well and
    // no missing report is read.
    return r ? json::write_tree(to_json_tree(*r)) : std::string();
  }

  async::Runtime rt{2};
  orvane::testing::TempDir dir;
  std::shared_ptr<ManualEnv> env = std::make_shared<ManualEnv>();
  std::shared_ptr<ExportProjection> outbox;
  std::shared_ptr<ImportInbox> inbox;
  std::shared_ptr<StreamCursorStore> cursors;
  std::shared_ptr<SyncEngine> engine;
  std::shared_ptr<const ThingIndex> things;
};

// Longer than 12 characters, so messages show it cut: the first 12 characters, "cccccccc-111",
// then an ellipsis.
const std::string kLongCollection = "cccccccc-1111-4222-8333-444444444444";

TEST_F(MailboxDebugTest, ReportsAKnownStoreExactly) {
  run(engine->set_things_collection_subscribed("c1", true));
  // The subscription has to come before the drain, since the outbox sends nothing for a collection
  // that is not subscribed.
  add("e1", "c1");
  // Drained while e1 is the only row. Rows added earlier could be pushed along with it and would
  // then also show as in flight.
  run(engine->drain_once());  // e1 is now in flight, waiting for its pushAck
  add("e2", "c1", "ChatMessageSent");
  // The attempt is stamped with the clock's own time, so no part of the wait has passed: one
  // attempt gives the full "~2s".
  ASSERT_TRUE(run(outbox->record_attempt("e2", "boom", "2026-03-01T09:00:00Z")));
  add("e3", "c1");
  ASSERT_TRUE(run(outbox->mark_relay_acked("e3", "2026-03-01T08:59:00Z")));
  // Neither the engine nor the relay subscribes to c2, so this is the one pending row behind the
  // join mismatch hint.
  add("e4", "c2");
  // The row belongs to c1 but its envelope names another collection. It is reported as blocked
  // because of the envelope, yet counted under c1, since the counts go by the collection of the
  // row.
  add("e5", "c1", "ThingLabelSet", std::nullopt, kLongCollection);
  // With a payload that can't be parsed, the row has no eventType and no blockedReason, and the
  // count by type puts it under "?".
  add("e6", "c1", "ThingLabelSet", "{not an envelope");
  add("e7", "c1");
  // Failing a row stores the error and the time but leaves the attempt count at 0, which gives the
  // shortest wait, "~1s".
  ASSERT_TRUE(run(outbox->mark_failed("e7", "gave up", "2026-03-01T09:00:00Z")));
  receive("i1", "c1", *SyncEnvelope{"i1", "c1", "t-i1", "peer", "ts", "ThingCreated", "{}", 4}.to_json());
  ASSERT_TRUE(run(inbox->mark_imported("i1")));
  receive("i2", "c2", "x");
  ASSERT_TRUE(run(inbox->mark_rejected("i2")));
  // The sequence numbers 7, 3 and 5 are written out of order on purpose of the listing: the report
  // must put the highest first, whichever collection it belongs to.
  ASSERT_TRUE(cursors->mark_validated_tuple("c1", ROOM_STREAM_INSTALL_ID, 7, "ev7"));
  ASSERT_TRUE(cursors->mark_validated_tuple("c1", "me", 3, "ev3"));
  ASSERT_TRUE(cursors->mark_validated_tuple("c2", "peer", 5, "ev5"));

  relay::WsDebugSnapshot relay;
  // The relay knows c1 and c3, the engine only c1. The connection part shows the union of both,
  // the engine part only its own.
  relay.subscribed_things_collection_ids = {"c1", "c3"};
  relay.relay_url = "ws://127.0.0.1:9/ws";
  relay.join_things_collection_id = "c1";
  relay.connection_id = "conn-1";
  relay.relay_build_id = "b1";
  relay.wire_proto = 4;
  relay.session_generation = 2;
  relay.ws_task_running = true;

  // Keys come out in alphabetical order, so the literals must list them that way. exportPending is
  // 5: e1, e2, e4, e5 and e6. The failed e7 and the acknowledged e3 have their own counters.
  const std::string connection =
      R"({"catchUpApi":"getThingsCollectionStreamEvents+getInboxStreamEvents","connectionId":"conn-1",)"
      R"("expectedWireProto":5,"exportFailed":1,"exportPending":5,"exportRelayAcked":1,)"
      R"("joinThingsCollectionId":"c1","relayBuildId":"b1","relayUrl":"ws://127.0.0.1:9/ws","sessionGeneration":2,)"
      R"("syncJoinedThingsCollectionId":"c1","syncSubscribedThingsCollectionIds":["c1","c3"],"wireProto":4,)"
      R"("wsTaskRunning":true})";
  const std::string engine_part =
      R"({"awaitingPushAckCount":1,"awaitingPushAckEnvelopeIds":["e1"],"joinedThingsCollectionId":"c1",)"
      R"("outboxPollIntervalSecs":1,"subscribedThingsCollectionIds":["c1"]})";
  // These two keys sort after the others in outbox, inbox and cursor rows alike, so one tail
  // serves all the c1 rows. Rows of c2 are written out because they have no label key.
  const std::string row_tail = R"("thingsCollectionId":"c1","thingsCollectionLabel":"Home")";
  // A row with nothing to report leaves the blockedReason key out, as e6 and e3 do; it is not
  // written as null.
  const std::string outbox_rows =
      // Newest first. The reason rules do not look at the state.
      R"([{"attemptCount":0,"blockedReason":"backing off ~1s: gave up","envelopeId":"e7","eventType":"ThingLabelSet",)"
      R"("inFlightPush":false,"lastAttemptAt":"2026-03-01T09:00:00Z","lastError":"gave up","state":"failed",)"
      R"("thingId":"t-e7",)" + row_tail + "},"
      R"({"attemptCount":0,"envelopeId":"e6","inFlightPush":false,"state":"pending","thingId":"t-e6",)" + row_tail + "},"
      R"({"attemptCount":0,"blockedReason":"envelope Things collection cccccccc-111… is not subscribed",)"
      R"("envelopeId":"e5","eventType":"ThingLabelSet","inFlightPush":false,"state":"pending","thingId":"t-e5",)" +
      row_tail + "},"
      R"({"attemptCount":0,"blockedReason":"export Things collection c2 is not subscribed","envelopeId":"e4",)"
      R"("eventType":"ThingLabelSet","inFlightPush":false,"state":"pending","thingId":"t-e4",)"
      R"("thingsCollectionId":"c2"},)"
      R"({"attemptCount":0,"envelopeId":"e3","eventType":"ThingLabelSet","inFlightPush":false,)"
      R"("relayAckedAt":"2026-03-01T08:59:00Z","state":"relay_acked","thingId":"t-e3",)" + row_tail + "},"
      R"({"attemptCount":1,"blockedReason":"backing off ~2s: boom","envelopeId":"e2","eventType":"ChatMessageSent",)"
      R"("inFlightPush":false,"lastAttemptAt":"2026-03-01T09:00:00Z","lastError":"boom","state":"pending",)"
      R"("thingId":"t-e2",)" + row_tail + "},"
      R"({"attemptCount":0,"blockedReason":"sent, waiting for pushAck from relay","envelopeId":"e1",)"
      R"("eventType":"ThingLabelSet","inFlightPush":true,"state":"pending","thingId":"t-e1",)" + row_tail + "}]";
  const std::string inbox_rows =
      R"([{"envelopeId":"i2","fromInstallId":"peer","receivedAt":"2026-03-01T08:30:00Z","state":"rejected",)"
      R"("thingId":"t-i2","thingsCollectionId":"c2"},)"
      R"({"envelopeId":"i1","eventType":"ThingCreated","fromInstallId":"peer","receivedAt":"2026-03-01T08:30:00Z",)"
      R"("state":"imported","thingId":"t-i1",)" + row_tail + "}]";
  // Ordered by sequence, 7, 5, 3. Only the cursor whose install id equals the local "me" is marked
  // as local.
  const std::string cursor_rows =
      R"([{"installId":"00000000-0000-0000-0000-000000000001","isLocalInstall":false,"lastSequenceId":7,)" + row_tail +
      "},"
      R"({"installId":"peer","isLocalInstall":false,"lastSequenceId":5,"thingsCollectionId":"c2"},)"
      R"({"installId":"me","isLocalInstall":true,"lastSequenceId":3,)" + row_tail + "}]";
  // pendingForJoinedThingsCollection is 4 (e1, e2, e5, e6) and e4 is the one pending elsewhere.
  // Event types are sorted by falling count, and the tie at 1 puts "?" before "ChatMessageSent".
  // With no filter given, the filter key is missing.
  const std::string expected =
      R"({"connection":)" + connection + R"(,"engine":)" + engine_part +
      R"(,"generatedAt":"2026-03-01T09:00:00Z","inboxRecent":)" + inbox_rows +
      R"(,"inboxStats":{"imported":1,"pending":0,"rejected":1},"localInstallId":"me",)"
      R"("outboxPendingByEventType":[{"count":3,"eventType":"ThingLabelSet"},{"count":1,"eventType":"?"},)"
      R"({"count":1,"eventType":"ChatMessageSent"}],"outboxRecent":)" + outbox_rows +
      R"(,"outboxStats":{"failed":1,"pending":5,"relayAcked":1},"pendingForJoinedThingsCollection":4,)"
      R"("pendingOtherThingsCollections":1,"relayInboxCursors":)" + cursor_rows +
      R"(,"thingsCollectionJoinMismatchHint":"1 pending export(s) are for Things collection(s) the relay is not )"
      R"(subscribed to. Subscribe in Settings, or use Retry outbox after connecting.",)"
      R"("wireProtoMismatchHint":"Relay wireProto is 4; this app expects 5 (per-install inbox streams). Update relay )"
      R"(or app."})";
  EXPECT_EQ(text(relay), expected);

  // A filter narrows the recent rows and the cursors, not the counts and hints.
  auto narrowed = report(relay, "c2");
  ASSERT_TRUE(narrowed.has_value());
  EXPECT_EQ(narrowed->filter_things_collection_id, "c2");
  // Sizes are asserted, not just expected, because the next line indexes the first element.
  ASSERT_EQ(narrowed->outbox_recent.size(), 1u);
  EXPECT_EQ(narrowed->outbox_recent[0].envelope_id, "e4");
  ASSERT_EQ(narrowed->inbox_recent.size(), 1u);
  EXPECT_EQ(narrowed->inbox_recent[0].envelope_id, "i2");
  ASSERT_EQ(narrowed->relay_inbox_cursors.size(), 1u);
  EXPECT_EQ(narrowed->relay_inbox_cursors[0].install_id, "peer");
  // Still 1 although the filter asks for c2: the count is taken over the whole store, as are the
  // three event types below.
  EXPECT_EQ(narrowed->pending_other_things_collections, 1);
  EXPECT_EQ(narrowed->outbox_pending_by_event_type.size(), 3u);
  EXPECT_TRUE(narrowed->things_collection_join_mismatch_hint.has_value());
}

// Shows which empty values are printed and which are dropped. relayUrl and the joined ids appear
// as null, while connectionId, relayBuildId, wireProto and both hints are missing.
TEST_F(MailboxDebugTest, AnEmptyStoreGivesZerosAndNoHints) {
  EXPECT_EQ(text({}),
            R"({"connection":{"catchUpApi":"getThingsCollectionStreamEvents+getInboxStreamEvents",)"
            R"("expectedWireProto":5,"exportFailed":0,"exportPending":0,"exportRelayAcked":0,)"
            R"("joinThingsCollectionId":null,"relayUrl":null,"sessionGeneration":0,"syncJoinedThingsCollectionId":null,)"
            R"("syncSubscribedThingsCollectionIds":[],"wsTaskRunning":false},"engine":{"awaitingPushAckCount":0,)"
            R"("awaitingPushAckEnvelopeIds":[],"joinedThingsCollectionId":null,"outboxPollIntervalSecs":1,)"
            R"("subscribedThingsCollectionIds":[]},"generatedAt":"2026-03-01T09:00:00Z","inboxRecent":[],)"
            R"("inboxStats":{"imported":0,"pending":0,"rejected":0},"localInstallId":"me",)"
            R"("outboxPendingByEventType":[],"outboxRecent":[],"outboxStats":{"failed":0,"pending":0,"relayAcked":0},)"
            R"("pendingForJoinedThingsCollection":0,"pendingOtherThingsCollections":0,"relayInboxCursors":[]})");
}

TEST_F(MailboxDebugTest, WithoutAnySubscriptionEveryRowSaysSoAndAllPendingRowsCount) {
  add("e1", "c1");
  add("e2", "c2");
  add("e3", "c1");
  // An acknowledged row no longer counts as pending, so of the four rows added only e1, e2 and e4
  // make up the 3 below.
  ASSERT_TRUE(run(outbox->mark_relay_acked("e3", "2026-03-01T08:59:00Z")));
  add("e4", "c1");
  auto r = report({});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->pending_other_things_collections, 3);
  EXPECT_EQ(r->pending_for_joined_things_collection, 0);
  EXPECT_EQ(r->things_collection_join_mismatch_hint,
            "3 pending export(s) are for Things collection(s) the relay is not subscribed to. Subscribe in Settings, "
            "or use Retry outbox after connecting.");
  ASSERT_EQ(r->outbox_recent.size(), 4u);
  // The acknowledged e3 gets the same reason as the pending rows, since having no subscriptions is
  // judged for the relay as a whole and not by the state of a row.
  for (const auto& row : r->outbox_recent) {
    EXPECT_EQ(row.blocked_reason, "relay has no Things collection subscriptions — outbox will not send")
        << row.envelope_id;
  }
}

// A known version decides alone: any value other than 5 gives the mismatch text, higher or lower,
// even when the task is not running. Only when the version is unknown does the running flag
// matter.
TEST_F(MailboxDebugTest, TheWireProtocolHintFollowsTheRelaysWelcome) {
  struct Case {
    std::optional<std::uint32_t> wire_proto;
    bool running;
    std::optional<std::string> hint;
  } cases[] = {
      {5, true, std::nullopt},
      {4, true, "Relay wireProto is 4; this app expects 5 (per-install inbox streams). Update relay or app."},
      {6, false, "Relay wireProto is 6; this app expects 5 (per-install inbox streams). Update relay or app."},
      {std::nullopt, true, "Connected but wireProto not seen yet — wait for welcome or reconnect."},
      {std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    relay::WsDebugSnapshot relay;
    relay.wire_proto = c.wire_proto;
    relay.ws_task_running = c.running;
    auto r = report(relay);
    ASSERT_TRUE(r.has_value());
    // The 0 is used only in the failure message, to print a case that has no version.
    EXPECT_EQ(r->wire_proto_mismatch_hint, c.hint) << c.wire_proto.value_or(0) << " " << c.running;
    EXPECT_EQ(r->connection.wire_proto, c.wire_proto);
  }
}

// Subscribed in the order c9, c1, c5 so that a pass can't come from insertion order.
TEST_F(MailboxDebugTest, TheJoinedCollectionIsTheSmallestSubscribedId) {
  run(engine->set_things_collection_subscribed("c9", true));
  run(engine->set_things_collection_subscribed("c1", true));
  run(engine->set_things_collection_subscribed("c5", true));
  relay::WsDebugSnapshot relay;
  // c0 sorts before c1 but is known only to the relay. The joined collection must still be c1,
  // because it is picked from the engine's own set and not from the union.
  relay.subscribed_things_collection_ids = {"c0", "c5"};
  auto r = report(relay);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->engine.joined_things_collection_id, "c1");
  EXPECT_EQ(r->engine.subscribed_things_collection_ids, (std::vector<std::string>{"c1", "c5", "c9"}));
  EXPECT_EQ(r->connection.sync_joined_things_collection_id, "c1");
  // c5 is in both sources and appears once, and the union is sorted.
  EXPECT_EQ(r->connection.sync_subscribed_things_collection_ids, (std::vector<std::string>{"c0", "c1", "c5", "c9"}));
}

TEST(MailboxDebugParts, ShortIdsAndLabels) {
  EXPECT_EQ(short_id("c1"), "c1");
  // Exactly 12 characters is still short enough to stay whole; the 36 character id below is cut to
  // 12 plus the ellipsis.
  EXPECT_EQ(short_id("0123456789ab"), "0123456789ab");
  EXPECT_EQ(short_id("00000000-0000-0000-0000-000000000001"), "00000000-000…");
  ThingIndex index;
  index.records["c1"] = ThingRecord{.id = "c1", .label = "\tGarden  "};
  index.records["c2"] = ThingRecord{.id = "c2", .label = " \n "};
  EXPECT_EQ(things_collection_label(index, "c1"), "Garden");
  // A blank label and an unknown id give the same answer, so callers have one case of "no label"
  // to handle.
  EXPECT_EQ(things_collection_label(index, "c2"), std::nullopt);
  EXPECT_EQ(things_collection_label(index, "c3"), std::nullopt);
  EXPECT_EQ(effective_subscribed_things_collection_ids(std::vector<std::string>{"b", "a"},
                                                       std::vector<std::string>{"c", "a"}),
            (std::vector<std::string>{"a", "b", "c"}));
}

// Calls the row builder directly, without a store, so the attempt count and the clock can be set
// freely. last_error stays unset, so the reason must end after the seconds, with no colon and
// text.
TEST(MailboxDebugParts, BackingOffWithoutAnErrorCountsAttempts) {
  ExportRow row;
  row.envelope_id = "e";
  row.things_collection_id = "c1";
  row.payload_json = "{}";
  row.attempt_count = 12;
  row.last_attempt_at = "2026-03-01T09:00:00Z";
  const ThingIndex index;
  const std::vector<std::string> subscribed = {"c1"};
  // The wait doubles with each attempt and stops growing: 0 attempts give 1s, 1 gives 2s, and 12
  // give 256s, which is 2 to the power of 8, not of 12.
  EXPECT_EQ(outbox_row(row, index, subscribed, false, ManualEnv::kStart).blocked_reason, "backing off ~256s");
  // Exactly 256 seconds after the attempt the wait is over, so the end of the interval no longer
  // counts as backing off.
  const Timestamp later{ManualEnv::kStart.unix_seconds + 256, 0, 0};
  EXPECT_EQ(outbox_row(row, index, subscribed, false, later).blocked_reason, std::nullopt);
}

}  // namespace
}  // namespace orvane::sync
