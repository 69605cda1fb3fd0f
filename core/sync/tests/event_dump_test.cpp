// The sync event dump over a known log, its chat state and thing index, a
// real outbox file and a manual clock: the dump as JSON text, the thing
// debug of a thing with and without own messages, and the device log cap.

#include "core/sync/event_dump.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/async/manual_env.hpp"
#include "core/async/runtime.hpp"
#include "core/base/device_log.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::sync {
namespace {

// "me" is the user's; "peer" belongs to Ann.
class TwoPeople final : public PeopleTreeView {
 public:
  std::optional<std::string> me_person_id() const override { return "p-me"; }
  std::optional<InstallAssignment> find_install_assignment(std::string_view install_id,
                                                           std::string_view) const override {
    if (install_id == "me" || install_id == "me-laptop") return InstallAssignment{"p-me", std::nullopt};
    if (install_id == "peer") return InstallAssignment{"p-ann", std::nullopt};
    return std::nullopt;
  }
  std::vector<std::string> me_install_ids() const override { return {"me", "me-laptop"}; }
};

class EventDumpTest : public ::testing::Test {
 protected:
  EventDumpTest() { outbox = *ExportProjection::open(dir.file("eventstore.sqlite3")); }
  template <class T>
  T run(async::Task<T> t) {
    return rt.block_on(std::move(t));
  }
  void store(std::vector<DomainEvent> events) {
    for (auto& e : events) log.push_back(StoredDomainEvent{static_cast<std::int64_t>(log.size()) + 1, std::move(e)});
  }
  SyncEventDumpDto dump(std::optional<std::string> thing_id, std::shared_ptr<const PeopleTreeView> people = nullptr) {
    EventLogCache cache;
    cache.append(0, log);
    EventDumpInputs in;
    in.events = cache.snapshot();
    in.local_install_id = "me";
    in.thing_id = std::move(thing_id);
    in.outbox = outbox;
    relay::WsDebugSnapshot relay;
    relay.subscribed_things_collection_ids = {"c9"};  // the relay client's: not the dump's
    in.connection = event_dump_connection(relay, "c1", {"c1"}, ExportQueueStats{1, 1, 0});
    in.chat = fold_chat_state(log);
    in.thing_index = std::make_shared<const ThingIndex>(build_thing_index(log));
    in.people = std::move(people);
    in.env = env;
    return run(build_sync_event_dump(std::move(in)));
  }
  void chat_log() {
    store({ThingCreated{"c1", "", "Home", "me", "thing", "", "en", "2026-03-01T08:00:00Z"},
           ChatMessageSent{"c1", "m1", "me", "hello", "2026-03-01T08:01:00Z", std::nullopt},
           ChatMessageSent{"c1", "m3", "peer", "hi back", "2026-03-01T08:02:00Z", "2026-03-01T08:02:01Z"},
           MessageDelivered{"d1", "m1", "c1", "peer", "2026-03-01T08:02:30Z"},
           ChatReadMarked{"r1", "c1", "peer", "m1", "2026-03-01T08:03:00Z"},
           ThingLabelSet{"l1", "c1", "Home!", "me", "2026-03-01T08:04:00Z"},
           ChatMessageSent{"c1", "m2", "me", "later", "2026-03-01T08:05:00Z", std::nullopt}});
    for (const char* id : {"m1", "m2"}) ASSERT_TRUE(run(outbox->insert_pending(id, "c1", "c1", "{}")));
    ASSERT_TRUE(run(outbox->mark_relay_acked("m1", "2026-03-01T08:01:05Z")));
  }

  async::Runtime rt{2};
  orvane::testing::TempDir dir;
  std::shared_ptr<ManualEnv> env = std::make_shared<ManualEnv>();
  std::shared_ptr<ExportProjection> outbox;
  std::vector<StoredDomainEvent> log;
};

// The dump as text, without the device log lines (the process's own).
std::string text_of(const SyncEventDumpDto& d) {
  json::Tree t = to_json_tree(d);
  t.erase("deviceLogs");
  return json::write_tree(t);
}

TEST_F(EventDumpTest, DumpsTheReceiptTrailOfAKnownLogExactly) {
  chat_log();
  const SyncEventDumpDto d = dump(std::nullopt);
  const std::string connection =
      R"({"catchUpApi":"getInboxStreamEvents","expectedWireProto":5,"exportFailed":0,"exportPending":1,)"
      R"("exportRelayAcked":1,"joinThingsCollectionId":null,"relayUrl":null,"sessionGeneration":0,)"
      R"("syncJoinedThingsCollectionId":"c1","syncSubscribedThingsCollectionIds":["c1"],"wsTaskRunning":false})";
  const std::string receipts =
      R"([{"eventId":"m1","eventType":"ChatMessageSent","installId":"me","messageId":"m1","seq":2,)"
      R"("summary":"ChatMessageSent { thing_id: \"c1\", message_id: \"m1\", from: \"me\", text: \"hello\", )"
      R"(created_ts: \"2026-03-01T08:01:00Z\", relay_ts: None }","thingId":"c1"},)"
      R"({"eventId":"m3","eventType":"ChatMessageSent","installId":"peer","messageId":"m3","seq":3,)"
      R"("summary":"ChatMessageSent { thing_id: \"c1\", message_id: \"m3\", from: \"peer\", text: \"hi back\", )"
      R"(created_ts: \"2026-03-01T08:02:00Z\", relay_ts: Some(\"2026-03-01T08:02:01Z\") }","thingId":"c1"},)"
      R"({"eventId":"d1","eventType":"MessageDelivered","installId":"peer","messageId":"m1","seq":4,)"
      R"("summary":"MessageDelivered { id: \"d1\", message_id: \"m1\", thing_id: \"c1\", install_id: \"peer\", )"
      R"(delivered_ts: \"2026-03-01T08:02:30Z\" }","thingId":"c1"},)"
      R"({"eventId":"r1","eventType":"ChatReadMarked","installId":"peer","messageId":"m1","seq":5,)"
      R"("summary":"ChatReadMarked { id: \"r1\", thing_id: \"c1\", install_id: \"peer\", read_up_to_message_id: )"
      R"(\"m1\", read_ts: \"2026-03-01T08:03:00Z\" }","thingId":"c1"},)"
      R"({"eventId":"m2","eventType":"ChatMessageSent","installId":"me","messageId":"m2","seq":7,)"
      R"("summary":"ChatMessageSent { thing_id: \"c1\", message_id: \"m2\", from: \"me\", text: \"later\", )"
      R"(created_ts: \"2026-03-01T08:05:00Z\", relay_ts: None }","thingId":"c1"}])";
  const std::string export_rows = R"([{"exportState":"relay_acked","messageId":"m1","thingId":"c1"},)"
                                  R"({"exportState":"missing","messageId":"m3","thingId":"c1"},)"
                                  R"({"exportState":"pending","messageId":"m2","thingId":"c1"}])";
  const std::string summary =
      R"({"deliveredInstallsByMessageId":{"m1":["peer"]},"messageOrderByThingId":{"c1":[)"
      R"({"createdTs":"2026-03-01T08:01:00Z","messageId":"m1"},{"createdTs":"2026-03-01T08:02:00Z","messageId":"m3"},)"
      R"({"createdTs":"2026-03-01T08:05:00Z","messageId":"m2"}]},)"
      R"("readCursors":[{"installId":"peer","readUpToMessageId":"m1","thingId":"c1"}]})";
  EXPECT_EQ(text_of(d), R"({"connectionDebug":)" + connection + R"(,"deliveryIndexSummary":)" + summary +
                            R"(,"exportReceiptRows":)" + export_rows +
                            R"(,"generatedAt":"2026-03-01T09:00:00Z","localInstallId":"me","receiptEventCount":5,)"
                            R"("receiptEvents":)" +
                            receipts + R"(,"totalEventCount":7})");
}

TEST_F(EventDumpTest, AnEmptyLogGivesZerosAndThingDebugOnlyWhenAsked) {
  const SyncEventDumpDto none = dump(std::nullopt);
  const json::Tree t = to_json_tree(none);
  EXPECT_EQ(t["totalEventCount"], 0);
  EXPECT_EQ(t["receiptEventCount"], 0);
  EXPECT_EQ(json::write_tree(t["receiptEvents"]), "[]");
  EXPECT_EQ(json::write_tree(t["exportReceiptRows"]), "[]");
  EXPECT_EQ(json::write_tree(t["deliveryIndexSummary"]),
            R"({"deliveredInstallsByMessageId":{},"messageOrderByThingId":{},"readCursors":[]})");
  EXPECT_FALSE(t.contains("thingDebug"));
  const json::Tree asked = to_json_tree(dump("t1"));
  EXPECT_EQ(json::write_tree(asked["thingDebug"]),
            R"({"ownMessageDeliveryStates":[],"receiptAudiencePersonIds":[],"thingId":"t1"})");
}

TEST_F(EventDumpTest, ThingDebugJudgesTheUsersOwnMessagesPerPerson) {
  chat_log();
  const auto people = std::make_shared<TwoPeople>();
  const json::Tree t = to_json_tree(dump("c1", people));
  EXPECT_EQ(json::write_tree(t["thingDebug"]),
            R"({"ownMessageDeliveryStates":[)"
            R"({"allPersonsDelivered":true,"allPersonsRead":true,"messageId":"m1","relayAcked":true},)"
            R"({"allPersonsDelivered":false,"allPersonsRead":false,"messageId":"m2","relayAcked":false}],)"
            R"("receiptAudiencePersonIds":["p-ann"],"thingId":"c1"})");
  // A thing without messages of the user still lists its audience.
  store({ThingCreated{"t2", "c1", "Boat", "peer", "thing", "", "en", "2026-03-01T08:07:00Z"}});
  const json::Tree other = to_json_tree(dump("t2", people));
  EXPECT_EQ(json::write_tree(other["thingDebug"]),
            R"({"ownMessageDeliveryStates":[],"receiptAudiencePersonIds":["p-ann"],"thingId":"t2"})");
}

TEST_F(EventDumpTest, AFailedOutboxLookupShowsInItsRowAndTheDumpGoesOn) {
  chat_log();
  EventLogCache cache;
  cache.append(0, log);
  // An outbox whose file cannot be opened answers every lookup with its error.
  auto broken = *ExportProjection::open("/proc/orvane-no-such/eventstore.sqlite3");
  auto rows = run(export_receipt_rows(cache.snapshot(), broken));
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) EXPECT_TRUE(r.export_state.starts_with("error:")) << r.export_state;
  EXPECT_EQ(rows[1].message_id, "m3");
}

TEST_F(EventDumpTest, DeviceLogsAreTheNewest200LinesOldestFirst) {
  for (int i = 0; i < 450; ++i) device_log::push("dump-test", fmt::format("line {}", i));
  const SyncEventDumpDto d = dump(std::nullopt);
  ASSERT_EQ(d.device_logs.size(), 200u);
  EXPECT_TRUE(d.device_logs.front().ends_with("[dump-test] line 250")) << d.device_logs.front();
  EXPECT_TRUE(d.device_logs.back().ends_with("[dump-test] line 449")) << d.device_logs.back();
}

}  // namespace
}  // namespace orvane::sync
