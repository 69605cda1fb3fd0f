// The catch-up of one collection over a real event store, inbox, outbox and
// cursor file against an in-memory relay: finalising at the head, the
// reconcile boundary, the rewrite of an unvalidated suffix, the store
// repair, paged pulls with their cursors, the relay-validated snapshot the
// pulls leave, refused envelopes, the task's one-run-per-collection rule,
// its retries of a failed run and a run whose cursors are reset under it.

#include "core/sync/catch_up_engine.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/async/manual_env.hpp"
#include "core/async/runtime.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/thing_index_checkpoint.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/projection/things_collection_purge.hpp"
#include "core/relay/tests/relay_test_support.hpp"
#include "core/store/event_store.hpp"
#include "core/sync/envelope.hpp"
#include "core/sync/sync_engine.hpp"
#include "testing/temp_dir.hpp"

using namespace orvane;
using namespace orvane::sync;
using relay::testkit::DeviceLogMark;
using relay::testkit::RecordingSink;

namespace {

constexpr const char* kTs = "2026-03-01T09:00:00Z";
const std::string kRoomStream(ROOM_STREAM_INSTALL_ID);

// The relay's streams of one collection "c1"; every request is recorded.
class FakeRelay final : public relay::CatchUpTransport {
 public:
  std::vector<relay::InboxStreamEventForImport> room;
  std::map<std::string, std::vector<relay::InboxStreamEventForImport>> inboxes;
  std::vector<std::string> requests;
  std::vector<std::string> collection_of_request;
  std::optional<std::string> fail_heads;
  std::optional<std::string> fail_room_pages;
  // Answers every room page request with this page, whatever it asks after.
  std::optional<relay::StreamPage> stuck_page;
  // Held in the room head request until released (one test thread waits).
  std::function<void()> on_head;
  // Called with each room page request's position before it is answered.
  std::function<void(std::uint64_t)> on_room_page;
  // Room pages answered before every later one fails with fail_room_pages.
  std::optional<std::size_t> room_pages_before_failing;
  // The next this many room head requests are refused, as by a relay
  // without the sync API (the test thread may set it while a task runs).
  std::atomic<int> refused_heads{0};

  async::Task<Result<std::vector<relay::InboxStreamHead>>> inbox_stream_heads(std::string c,
                                                                              std::vector<std::string> ids) override {
    requests.push_back("inboxStreamHeads");
    collection_of_request.push_back(c);
    if (fail_heads) co_return fail(*fail_heads);
    std::vector<relay::InboxStreamHead> out;
    for (const auto& id : ids) out.push_back({id, head_of(inboxes[id])});
    co_return out;
  }
  async::Task<Result<std::vector<relay::InboxStreamBatch>>> get_inbox_stream_events(
      std::string c, std::vector<relay::InboxStreamCursor> cursors, std::optional<std::uint32_t> limit) override {
    requests.push_back(fmt::format("inbox after {}", cursors.front().after_sequence));
    collection_of_request.push_back(c);
    auto page = page_of(inboxes[cursors.front().install_id], cursors.front().after_sequence, limit.value_or(100));
    co_return std::vector<relay::InboxStreamBatch>{{cursors.front().install_id, page.events, page.has_more}};
  }
  async::Task<Result<std::uint64_t>> things_collection_stream_head(std::string c) override {
    if (on_head) on_head();
    requests.push_back("head " + c);
    collection_of_request.push_back(c);
    if (refused_heads.fetch_sub(1) > 0) co_return fail("relay error: invalid json");
    refused_heads.fetch_add(1);
    co_return head_of(room);
  }
  async::Task<Result<relay::StreamPage>> get_things_collection_stream_events(
      std::string c, std::uint64_t after, std::optional<std::uint32_t> limit) override {
    requests.push_back(fmt::format("room after {}", after));
    collection_of_request.push_back(c);
    if (on_room_page) on_room_page(after);
    if (fail_room_pages && (!room_pages_before_failing || (*room_pages_before_failing)-- == 0)) {
      room_pages_before_failing.reset();
      co_return fail(*fail_room_pages);
    }
    if (stuck_page) co_return *stuck_page;
    co_return page_of(room, after, limit.value_or(100));
  }
  std::vector<std::string> fetches() const {
    std::vector<std::string> out;
    for (const auto& r : requests) {
      if (r.find(" after ") != std::string::npos) out.push_back(r);
    }
    return out;
  }

 private:
  static std::uint64_t head_of(const std::vector<relay::InboxStreamEventForImport>& s) {
    return s.empty() ? 0 : s.back().sequence_id;
  }
  static relay::StreamPage page_of(const std::vector<relay::InboxStreamEventForImport>& s, std::uint64_t after,
                                   std::uint32_t limit) {
    relay::StreamPage page;
    for (const auto& e : s) {
      if (e.sequence_id <= after) continue;
      if (page.events.size() == limit) {
        page.has_more = true;
        break;
      }
      page.events.push_back(e);
    }
    return page;
  }
};

class CatchUpTest : public ::testing::Test {
 protected:
  CatchUpTest() {
    notifier = DomainImportNotifier::create(sink);
    open_device(dir.path());
    engine = std::make_unique<CatchUpEngine>(pipeline, relay, cursors, nullptr, sink);
  }
  // The device's stores and import pipeline, in the folder `here`.
  void open_device(const std::filesystem::path& here) {
    const std::string path = (here / "eventstore.sqlite3").string();
    store = *open_domain_event_store(path);
    inbox = *ImportInbox::open(path);
    outbox = *ExportProjection::open(path);
    cursors = *StreamCursorStore::open((here / "sync_inbox_cursors.sqlite3").string());
    ImportPipelineOptions o;
    o.install_id = "me";
    o.inbox = inbox;
    o.event_store = store;
    o.domain_import_notifier = notifier;
    o.event_sink = sink;
    o.stream_cursors = cursors;
    o.export_projection = outbox;
    o.env = env;
    pipeline = std::make_shared<ImportPipeline>(std::move(o));
  }
  template <class T>
  T run(async::Task<T> t) {
    return rt.block_on(std::move(t));
  }
  static std::string envelope(const DomainEvent& e, const std::string& from = "peer") {
    return *SyncEnvelope::from_domain_event(e, "c1", from, std::nullopt)->to_json();
  }
  static DomainEvent child(int i) {
    return ThingCreated{fmt::format("t{}", i), "c1", fmt::format("Item {}", i), "peer", "thing", "", "en", kTs};
  }
  // The room stream: the collection, then `n` children, with seqs 1..n+1.
  void relay_room(int n) {
    relay->room.push_back({"c1", envelope(ThingCreated{"c1", "", "Home", "peer", "thing", "", "en", kTs}), 1});
    for (int i = 1; i <= n; ++i) {
      relay->room.push_back({fmt::format("t{}", i), envelope(child(i)), static_cast<std::uint64_t>(i + 1)});
    }
  }
  // Imports the first `n` room events as a live session would have.
  void import_first(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(run(import_inbox_event(pipeline, "c1", relay->room[i])));
    }
  }
  std::set<std::string> stored_ids() {
    std::set<std::string> out;
    const auto events = run(store->read_after_sequence(0, 100000));
    for (const auto& s : *events) out.insert(std::string(id(s.event)));
    return out;
  }
  CursorState room_cursor() { return *cursors->get_cursor_state("c1", kRoomStream); }
  // The stored events' ids in store order.
  std::vector<std::string> store_order() {
    std::vector<std::string> out;
    const auto events = run(store->read_after_sequence(0, 100000));
    for (const auto& s : *events) out.emplace_back(id(s.event));
    return out;
  }
  std::string label_of(const std::string& thing) {
    const auto events = run(store->read_after_sequence(0, 100000));
    const ThingIndex index = build_thing_index_silent(*events);
    auto it = index.records.find(thing);
    return it == index.records.end() ? "" : it->second.label;
  }
  static DomainEvent rename(const std::string& id, const std::string& label, const std::string& by = "peer") {
    return ThingLabelSet{id, "t1", label, by, kTs};
  }

  async::Runtime rt{2};
  orvane::testing::TempDir dir;
  std::shared_ptr<ManualEnv> env = std::make_shared<ManualEnv>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<FakeRelay> relay = std::make_shared<FakeRelay>();
  std::shared_ptr<EventStore> store;
  std::shared_ptr<ImportInbox> inbox;
  std::shared_ptr<ExportProjection> outbox;
  std::shared_ptr<StreamCursorStore> cursors;
  std::shared_ptr<DomainImportNotifier> notifier;
  std::shared_ptr<ImportPipeline> pipeline;
  std::unique_ptr<CatchUpEngine> engine;
};

TEST(CatchUpBoundary, TheUnvalidatedStreamWithTheSmallerTupleGivesTheBoundary) {
  const CursorState validated{40, true, 40, "E40"};
  const CursorState room15{20, false, 15, "E15"};
  const CursorState inbox9{12, false, 9, "E9"};
  const CursorState inbox15{16, false, 15, "I15"};
  const CursorState untupled{5, false, 0, std::nullopt};
  struct Case {
    CursorState room, inbox;
    std::optional<std::string> boundary;
  };
  const Case cases[] = {
      {validated, validated, std::nullopt}, {room15, validated, "E15"}, {validated, inbox9, "E9"},
      {room15, inbox9, "E9"},               {room15, inbox15, "E15"},   {untupled, validated, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select_reconcile_boundary_event_id(c.room, c.inbox), c.boundary)
        << c.room.last_validated_sequence << "/" << c.inbox.last_validated_sequence;
  }
}

TEST_F(CatchUpTest, FinalisingAtTheHeadValidatesOnlyAStreamThatReachedIt) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> set_up;
    std::uint64_t head;
    bool validated;
  };
  const Case cases[] = {
      {"empty stream read from its start", [](const std::string&) {}, 0, true},
      {"empty cursor, events at the relay", [](const std::string&) {}, 3, false},
      {"tuple at the head",
       [&](const std::string& s) {
         ASSERT_TRUE(cursors->mark_validated_tuple("c1", s, 12, "E12"));
         ASSERT_TRUE(cursors->mark_unvalidated("c1", s));
       },
       12, true},
      {"tuple behind the head",
       [&](const std::string& s) {
         ASSERT_TRUE(cursors->mark_validated_tuple("c1", s, 10, "E10"));
         ASSERT_TRUE(cursors->mark_unvalidated("c1", s));
       },
       12, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string stream = fmt::format("s{}", n++);
    c.set_up(stream);
    ASSERT_TRUE(engine->try_finalize_stream_at_head("c1", stream, c.head)) << c.name;
    EXPECT_EQ(cursors->get_cursor_state("c1", stream)->is_validated, c.validated) << c.name;
  }
}

TEST_F(CatchUpTest, AFreshDevicePullsTheRoomInPagesAndEndsValidatedAtTheHead) {
  relay_room(249);  // 250 events
  relay->inboxes["me"] = {{"m1", envelope(ThingLabelSet{"m1", "c1", "Home!", "peer", kTs}), 1}};
  DeviceLogMark mark;
  auto payload = run(engine->run_catch_up_things_collection("c1", "me"));
  ASSERT_TRUE(payload) << payload.error().message;
  EXPECT_EQ(*payload, (CatchUpDonePayload{"c1", 251, false}));
  EXPECT_EQ(relay->fetches(),
            (std::vector<std::string>{"room after 0", "room after 100", "room after 200", "inbox after 0"}));
  EXPECT_EQ(stored_ids().size(), 251u);
  EXPECT_EQ(room_cursor(), (CursorState{250, true, 250, "t249"}));
  EXPECT_EQ(*cursors->get_cursor_state("c1", "me"), (CursorState{1, true, 1, "m1"}));
  EXPECT_EQ(mark.matching("[catch-up] room stream done room=c1 imported=250 cursor=250").size(), 1u);
  std::vector<std::string> names;
  for (const auto& e : sink->events_of("sync:")) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"sync:catch-up-progress", "sync:catch-up-progress", "sync:catch-up-done",
                                             "sync:things-collection-updated"}));
  EXPECT_EQ(sink->events_of("sync:catch-up-progress").back().payload,
            (json::Tree{{"thingsCollectionId", "c1"}, {"phase", "done"}, {"streamsChecked", 1}, {"eventsFetched", 1}}));

  // Up to date: a second run fetches nothing and reports it skipped.
  relay->requests.clear();
  payload = run(engine->run_catch_up_things_collection("c1", "me"));
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, (CatchUpDonePayload{"c1", 0, true}));
  EXPECT_TRUE(relay->fetches().empty());
  // An empty relay room validates a fresh cursor at 0.
  relay->room.clear();
  ASSERT_TRUE(cursors->delete_things_collection("c1"));
  ASSERT_TRUE(run(engine->run_catch_up_things_collection("c1", "me")));
  EXPECT_TRUE(room_cursor().is_validated);
}

TEST_F(CatchUpTest, AReconcileDeletesNothingAndKeepsEveryUnacknowledgedLocalEvent) {
  relay_room(5);  // seqs 1..6
  import_first(3);
  // Stored after the boundary: an import the relay does not hold, and this
  // device's own work in every state the relay has not acknowledged: a row
  // the drain loop gave up on, an event the export engine has not queued
  // yet, and more pending rows than one outbox listing holds.
  ASSERT_TRUE(run(store->import(ThingCreated{"stray", "c1", "Stray", "peer", "thing", "", "en", kTs})));
  const DomainEvent failed = ThingCreated{"failed", "c1", "Failed", "me", "thing", "", "en", kTs};
  const DomainEvent unqueued = ThingCreated{"unqueued", "c1", "Unqueued", "me", "thing", "", "en", kTs};
  ASSERT_TRUE(run(store->append_batch({failed, unqueued})));
  ASSERT_TRUE(run(outbox->insert_pending("failed", "failed", "c1", envelope(failed, "me"))));
  ASSERT_TRUE(run(outbox->mark_failed("failed", "max send attempts (50)", kTs)));
  constexpr int kPending = 10001;
  std::vector<DomainEvent> mine;
  std::vector<ExportProjection::PendingExport> rows;
  for (int i = 0; i < kPending; ++i) {
    mine.push_back(ThingLabelSet{fmt::format("mine{}", i), "c1", fmt::format("Home {}", i), "me", kTs});
    rows.push_back({fmt::format("mine{}", i), "c1", "c1", envelope(mine.back(), "me")});
  }
  ASSERT_TRUE(run(store->append_batch(std::move(mine))));
  ASSERT_TRUE(run(outbox->insert_pending_batch(std::move(rows))));
  // Validated at 3 (t2), then a gap in the live pushes: not validated.
  ASSERT_TRUE(cursors->mark_validated_tuple("c1", kRoomStream, 3, "t2"));
  ASSERT_TRUE(cursors->mark_unvalidated("c1", kRoomStream));
  ASSERT_TRUE(cursors->mark_validated_current("c1", "me"));
  const std::size_t before = stored_ids().size();
  DeviceLogMark mark;
  auto payload = run(engine->run_catch_up_things_collection("c1", "me"));
  ASSERT_TRUE(payload) << payload.error().message;
  EXPECT_EQ(mark.matching("[catch-up] authoritative reconcile room=c1 boundaryEventId=t2").size(), 1u);
  EXPECT_TRUE(mark.matching("rewritten").empty());
  const auto ids = stored_ids();
  EXPECT_EQ(ids.size(), before + 3);  // t3, t4 and t5 came; nothing went
  for (const char* id : {"stray", "failed", "unqueued", "mine0", "mine10000", "t3", "t4", "t5"}) {
    EXPECT_TRUE(ids.contains(id)) << id;
  }
  EXPECT_EQ(relay->fetches().front(), "room after 3");
  EXPECT_EQ(room_cursor(), (CursorState{6, true, 6, "t5"}));
}

TEST_F(CatchUpTest, TheRoomPullPutsEventsStoredOutOfTheRoomsOrderInIt) {
  // The relay's room: the collection, a thing, a peer's rename, then this
  // device's rename, which the relay filed last.
  relay->room.push_back({"c1", envelope(ThingCreated{"c1", "", "Home", "peer", "thing", "", "en", kTs}), 1});
  relay->room.push_back({"t1", envelope(child(1)), 2});
  relay->room.push_back({"peer-rename", envelope(rename("peer-rename", "Peer's")), 3});
  relay->room.push_back({"own-rename", envelope(rename("own-rename", "Mine", "me"), "me"), 4});
  import_first(2);
  ASSERT_TRUE(cursors->mark_validated_tuple("c1", kRoomStream, 2, "t1"));
  ASSERT_TRUE(cursors->mark_validated_current("c1", "me"));
  // Renamed here while the peer's rename was on its way: stored before it.
  ASSERT_TRUE(run(store->append(rename("own-rename", "Mine", "me"))));
  ASSERT_TRUE(run(import_inbox_event(pipeline, "c1", relay->room[2])));
  ASSERT_TRUE(cursors->mark_validated_tuple("c1", kRoomStream, 3, "peer-rename"));
  ASSERT_EQ(label_of("t1"), "Peer's");
  DeviceLogMark mark;
  ASSERT_TRUE(run(engine->run_catch_up_things_collection("c1", "me")));
  // The relay's order is the collection's: the own rename, filed last, wins
  // here as it does on every device that reads the room.
  EXPECT_EQ(store_order(), (std::vector<std::string>{"c1", "t1", "peer-rename", "own-rename"}));
  EXPECT_EQ(label_of("t1"), "Mine");
  EXPECT_EQ(mark.matching("[catch-up] room order restored room=c1 moved=1 from=own-rename").size(), 1u);
  EXPECT_EQ(room_cursor(), (CursorState{4, true, 4, "own-rename"}));
  // Still this device's own event, moved once: pulling again changes nothing.
  const auto own = run(store->read_locally_appended_after_sequence(0, -1));
  ASSERT_EQ(own->size(), 1u);
  EXPECT_EQ(id(own->front().event), "own-rename");
  ASSERT_TRUE(cursors->delete_things_collection("c1"));
  DeviceLogMark again;
  ASSERT_TRUE(run(engine->run_catch_up_things_collection("c1", "me")));
  EXPECT_EQ(store_order(), (std::vector<std::string>{"c1", "t1", "peer-rename", "own-rename"}));
  EXPECT_TRUE(again.matching("room order restored").empty());
}

// This device moved t3 under t12 while the peer's earlier move of t7 under
// t3 was still on its way, and the pull then finds t12's creation stored out
// of the room's order. Moved alone, the creation would come to lie after
// the own move that names it: the fold would take both moves, and t12's
// link to t7 would close a loop with no collection root, holding every own
// event under it out of the outbox. The own move goes along after it, and
// is the move left out, as it is on every device once the relay files it.
TEST_F(CatchUpTest, OwnEventsStoredAfterAnEventTheRoomPullMovesStayAfterIt) {
  const auto thing = [](const std::string& id, const std::string& parent) -> DomainEvent {
    return ThingCreated{id, parent, id, "peer", "thing", "", "en", kTs};
  };
  relay->room.push_back({"c1", envelope(thing("c1", "")), 1});
  relay->room.push_back({"t3", envelope(thing("t3", "c1")), 2});
  relay->room.push_back({"t7", envelope(thing("t7", "c1")), 3});
  relay->room.push_back({"t7-under-t3", envelope(ThingParentSet{"t7-under-t3", "t7", "t3", "peer", kTs}), 4});
  relay->room.push_back({"t12", envelope(thing("t12", "t7")), 5});
  import_first(3);
  ASSERT_TRUE(cursors->mark_validated_tuple("c1", kRoomStream, 3, "t7"));
  ASSERT_TRUE(cursors->mark_validated_current("c1", "me"));
  // t12 overtook the move before it; this device then moved t3 under it,
  // a sound move on what it held, and queued nothing yet.
  ASSERT_TRUE(run(import_inbox_event(pipeline, "c1", relay->room[4])));
  ASSERT_TRUE(run(store->append(ThingParentSet{"own-move", "t3", "t12", "me", kTs})));
  // Another own event, already queued: its push may have reached the relay,
  // so it keeps its place.
  const DomainEvent elsewhere = ThingLabelSet{"elsewhere", "x1", "X", "me", kTs};
  ASSERT_TRUE(run(store->append(elsewhere)));
  ASSERT_TRUE(run(outbox->insert_pending("elsewhere", "x1", "c2", envelope(elsewhere, "me"))));
  DeviceLogMark mark;
  ASSERT_TRUE(run(engine->run_catch_up_things_collection("c1", "me")));
  EXPECT_EQ(store_order(), (std::vector<std::string>{"c1", "t3", "t7", "elsewhere", "t7-under-t3", "t12", "own-move"}));
  EXPECT_EQ(mark.matching("[catch-up] room order restored room=c1 moved=1 from=t12 own events after them=1").size(),
            1u);
  const auto events = run(store->read_after_sequence(0, 100));
  const ThingIndex index = build_thing_index_silent(*events);
  EXPECT_EQ(index.records.at("t3").parent_id, "c1");
  EXPECT_EQ(index.records.at("t12").parent_id, "t7");
  for (const char* id : {"t3", "t7", "t12"}) {
    EXPECT_EQ(known_things_collection_root(index, id), std::optional<std::string>("c1")) << id;
  }
  EXPECT_EQ(room_cursor(), (CursorState{5, true, 5, "t12"}));
}

TEST_F(CatchUpTest, WhereTheCursorsEventIsNotKnownEveryEventStoredBeforeIsPutInTheRoomsOrder) {
  relay_room(3);  // c1, t1, t2, t3 at 1..4
  import_first(1);
  // t3 came before t2 (its push overtook), t1 after both; the cursor names
  // position 1 by an event the store does not hold.
  ASSERT_TRUE(run(import_inbox_event(pipeline, "c1", relay->room[3])));
  ASSERT_TRUE(run(import_inbox_event(pipeline, "c1", relay->room[2])));
  ASSERT_TRUE(run(import_inbox_event(pipeline, "c1", relay->room[1])));
  ASSERT_TRUE(cursors->mark_validated_tuple("c1", kRoomStream, 1, "not-stored"));
  ASSERT_TRUE(cursors->mark_validated_current("c1", "me"));
  ASSERT_TRUE(run(engine->run_catch_up_things_collection("c1", "me")));
  EXPECT_EQ(store_order(), (std::vector<std::string>{"c1", "t1", "t2", "t3"}));
}

// The room of `relay_room(250)` stored in reverse (every push overtook the
// one before): a pull of its three pages moves all but the collection.
TEST_F(CatchUpTest, ARoomPullMovesWhatItFoundOutOfOrderOnceForAllItsPages) {
  relay_room(250);
  for (std::size_t i = relay->room.size(); i-- > 0;) {
    ASSERT_TRUE(run(import_inbox_event(pipeline, "c1", relay->room[i])));
  }
  ASSERT_TRUE(cursors->mark_validated_current("c1", "me"));
  auto invalidations = store->subscribe_invalidation();
  DeviceLogMark mark;
  ASSERT_TRUE(run(engine->run_catch_up_things_collection("c1", "me")));
  std::vector<std::string> room_order;
  for (const auto& e : relay->room) room_order.push_back(e.event_id);
  EXPECT_EQ(store_order(), room_order);
  EXPECT_EQ(relay->fetches().size(), 3u);
  // One move, so the folds of the log start again once, not once per page.
  EXPECT_EQ(mark.matching("[catch-up] room order restored room=c1 moved=250 from=t1").size(), 1u);
  int notices = 0;
  while (invalidations.try_take()) ++notices;
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(room_cursor(), (CursorState{251, true, 251, "t250"}));
}

// A pull cut off after two pages still moves what those pages found out of
// order before it ends, and its cursor never stands past an event not yet
// in the room's order: the next pull goes on from there.
TEST_F(CatchUpTest, APullCutOffMovesWhatItHandledAndTheCursorStaysBelowTheRest) {
  relay_room(250);
  for (std::size_t i = relay->room.size(); i-- > 0;) {
    ASSERT_TRUE(run(import_inbox_event(pipeline, "c1", relay->room[i])));
  }
  ASSERT_TRUE(cursors->mark_validated_current("c1", "me"));
  relay->fail_room_pages = "connection lost";
  relay->room_pages_before_failing = 2;
  auto failed = run(engine->run_catch_up_things_collection("c1", "me"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "connection lost");
  // The two pages (c1, t1..t199) lie at the end in the room's order.
  const auto order = store_order();
  ASSERT_EQ(order.size(), 251u);
  std::vector<std::string> pulled(order.end() - 200, order.end());
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) expected.push_back(relay->room[static_cast<std::size_t>(i)].event_id);
  EXPECT_EQ(pulled, expected);
  EXPECT_EQ(room_cursor(), (CursorState{200, true, 200, "t199"}));

  relay->fail_room_pages.reset();
  relay->requests.clear();
  ASSERT_TRUE(run(engine->run_catch_up_things_collection("c1", "me")));
  EXPECT_EQ(relay->fetches().front(), "room after 200");
  std::vector<std::string> room_order;
  for (const auto& e : relay->room) room_order.push_back(e.event_id);
  EXPECT_EQ(store_order(), room_order);
  EXPECT_EQ(room_cursor(), (CursorState{251, true, 251, "t250"}));
}

// The relay-validated snapshot follows the cursor batch by batch: past a
// small state each mark saves only the events since the last, so the run's
// mark at its end no longer writes the whole index of a large first
// catch-up. Whatever the batch size, and with events moved into the room's
// order (no mark while the cursor is held back for them), the run ends with
// the index of the log and a snapshot that holds the log.
TEST_F(CatchUpTest, TheRelayValidatedSnapshotFollowsTheCursorAndHoldsTheLogWhateverTheBatch) {
  struct Case {
    const char* name;
    int pages_per_batch;
    std::size_t stored_in_reverse;  // room events stored before, out of order
    bool marked_before_the_end;     // the snapshot's base row lies below the head
  };
  const Case cases[] = {
      {"batches of five pages", 5, 0, true},
      {"one page a batch", 1, 0, true},
      {"one batch for the whole pull", CatchUpEngine::kPagesPerBatch, 0, false},
      {"a pull that moves events into the room's order", 5, 300, false},
  };
  // Long labels: the state passes a megabyte within the first batches.
  const std::string padding(600, 'x');
  constexpr int kThings = 1999;  // with the collection, seqs 1..2000
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh device each round, in a folder of its own.
    const auto here = dir / fmt::format("device-{}", round++);
    std::filesystem::create_directories(here);
    open_device(here);
    auto checkpoints = *projection::ProjectionCheckpointStore::open((here / "projection_checkpoints.sqlite3").string());
    auto index = projection::ThingIndexProjection::open(checkpoints, notifier);
    index->start(store, &rt);
    ASSERT_TRUE(run(index->wait_until_caught_up(store, std::chrono::seconds(10))));
    relay->room.clear();
    relay->room.push_back({"c1", envelope(ThingCreated{"c1", "", "Home", "peer", "thing", "", "en", kTs}), 1});
    for (int i = 1; i <= kThings; ++i) {
      const DomainEvent e =
          ThingCreated{fmt::format("t{}", i), "c1", fmt::format("Item {} {}", i, padding), "peer", "thing", "", "en", kTs};
      relay->room.push_back({fmt::format("t{}", i), envelope(e), static_cast<std::uint64_t>(i + 1)});
    }
    for (std::size_t i = c.stored_in_reverse; i-- > 0;) {
      ASSERT_TRUE(run(import_inbox_event(pipeline, "c1", relay->room[i])));
    }
    ASSERT_TRUE(cursors->mark_validated_current("c1", "me"));
    CatchUpEngine engine(pipeline, relay, cursors, index, sink);
    engine.set_pages_per_batch(c.pages_per_batch);
    ASSERT_TRUE(run(engine.run_catch_up_things_collection("c1", "me")));

    const auto log = run(store->read_after_sequence(0, 100000)).value();
    std::vector<std::string> room_order;
    for (const auto& e : relay->room) room_order.push_back(e.event_id);
    EXPECT_EQ(store_order(), room_order);
    EXPECT_EQ(room_cursor(), (CursorState{2000, true, 2000, fmt::format("t{}", kThings)}));
    EXPECT_EQ(*index->get(), build_thing_index_silent(log));
    // The snapshot as its rows hold it: the row's events, then each delta's
    // its list names.
    auto load = [&](const std::string& name) { return run(checkpoints->load(name)).value(); };
    const auto base = load(projection::kRelayValidatedCheckpoint);
    ASSERT_TRUE(base);
    std::vector<StoredDomainEvent> held = projection::read_checkpoint_state(base->state_json).value().events;
    const auto list = load(projection::kRelayValidatedTail);
    const std::int64_t head = log.back().seq;  // past 2000 where events moved
    if (list) {
      EXPECT_EQ(list->last_applied_seq, head);
      const json::Tree listed = json::Tree::parse(list->state_json, nullptr, false);
      ASSERT_TRUE(listed.is_object() && listed.contains("deltas")) << list->state_json;
      for (const auto& d : listed.at("deltas")) {
        const auto delta =
            load(fmt::format("{}.{}", projection::kRelayValidatedTail, d.at(0).get<int>()));
        ASSERT_TRUE(delta);
        auto state = projection::read_checkpoint_state(delta->state_json).value();
        for (auto& e : state.events) held.push_back(std::move(e));
      }
    }
    EXPECT_EQ(held.size(), log.size());
    EXPECT_TRUE(held == log);
    EXPECT_EQ(base->head_seq_at_write < head, c.marked_before_the_end) << base->head_seq_at_write;
    run(index->shutdown());
  }
}

TEST_F(CatchUpTest, InboxRowsWhoseEventsTheStoreLostAreForgottenAndPulledAgain) {
  relay_room(2);
  import_first(3);
  ASSERT_TRUE(cursors->mark_validated_tuple("c1", kRoomStream, 3, "t2"));
  ASSERT_TRUE(cursors->mark_validated_current("c1", "me"));
  // The store loses t1 (its rows say imported).
  ASSERT_TRUE(run(store->purge_things_collection_after_seq_excluding("c1", 1, {"t2"})));
  ASSERT_FALSE(stored_ids().contains("t1"));
  DeviceLogMark mark;
  auto payload = run(engine->run_catch_up_things_collection("c1", "me"));
  ASSERT_TRUE(payload) << payload.error().message;
  EXPECT_EQ(mark.matching("[catch-up] repaired missing imported events room=c1 forgotEnvelopes=1").size(), 1u);
  EXPECT_EQ(mark.matching("[catch-up] store/inbox gap repair room=c1 forgotEnvelopes=1").size(), 1u);
  EXPECT_TRUE(stored_ids().contains("t1"));
  EXPECT_EQ(relay->fetches().front(), "room after 0");
  EXPECT_TRUE(room_cursor().is_validated);

  // Nothing missing: no repair line, the cursor stays.
  DeviceLogMark quiet;
  ASSERT_TRUE(run(engine->run_catch_up_things_collection("c1", "me")));
  EXPECT_TRUE(quiet.matching("repair").empty());
}

TEST_F(CatchUpTest, RefusedAndUnreadableEnvelopesArePassedAndTheRoomGoesOnPastThem) {
  relay_room(1);
  PersonCreated person;
  person.id = "p1";
  auto local_only = *SyncEnvelope::from_domain_event(ThingLabelSet{"p1", "c1", "x", "peer", kTs}, "c1", "peer",
                                                    std::nullopt);
  local_only.payload_json = event_json(person);
  relay->room.push_back({"p1", *local_only.to_json(), 3});
  relay->room.push_back({"t9", envelope(child(9)), 4});
  relay->room.push_back({"bad", "{not json", 5});
  relay->room.push_back({"t10", envelope(child(10)), 6});
  DeviceLogMark mark;
  auto payload = run(engine->run_catch_up_things_collection("c1", "me"));
  ASSERT_TRUE(payload) << payload.error().message;
  // The refused event stays rejected in the inbox for a later replay; the
  // unreadable entry is passed with a line: neither holds the stream back.
  const auto ids = stored_ids();
  EXPECT_TRUE(ids.contains("t9"));
  EXPECT_TRUE(ids.contains("t10"));
  EXPECT_FALSE(ids.contains("p1"));
  EXPECT_EQ(room_cursor(), (CursorState{6, true, 6, "t10"}));
  EXPECT_EQ(mark.matching("[catch-up] unreadable stream entry passed room=c1").size(), 1u);
  const auto rejected = run(inbox->list_rejected(10));
  ASSERT_EQ(rejected->size(), 1u);
  EXPECT_EQ(rejected->front().envelope_id, "p1");
}

TEST_F(CatchUpTest, AStreamThatCouldNotBePulledFailsTheRunWhichIsNotReportedDone) {
  relay_room(2);
  struct Case {
    std::string name;
    std::function<void()> fault;
    std::string error;
  };
  relay::StreamPage same;
  same.events = {relay->room[0], relay->room[1]};
  same.has_more = true;
  relay::StreamPage backwards;
  backwards.events = {relay->room[1], relay->room[0]};
  backwards.has_more = false;
  // The answer to a request after 2 (a late one, to a request that timed
  // out) taken for the answer to this one.
  relay::StreamPage further_on;
  further_on.events = {relay->room[2]};
  further_on.has_more = false;
  const Case cases[] = {
      {"room pages refused", [&] { relay->fail_room_pages = "relay error: invalid json"; },
       "relay error: invalid json"},
      // The same page again and again: the second answer holds nothing past
      // what was asked for, which ends the pull instead of looping on it.
      {"a page that does not advance", [&] { relay->stuck_page = same; }, "relay page after 2 holds nothing past it"},
      {"a page out of order", [&] { relay->stuck_page = backwards; },
       "relay page after 0 is out of order at sequence 1"},
      {"a page that starts further on", [&] { relay->stuck_page = further_on; },
       "relay page after 0 starts at sequence 3"},
      {"inbox heads refused",
       [&] { relay->fail_heads = "sync rpc timeout after 30s waiting for inboxStreamHeads room=c1"; },
       "sync rpc timeout after 30s waiting for inboxStreamHeads room=c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay->fail_room_pages.reset();
    relay->stuck_page.reset();
    relay->fail_heads.reset();
    ASSERT_TRUE(cursors->delete_things_collection("c1"));
    c.fault();
    sink->clear();
    relay->requests.clear();
    auto failed = run(engine->run_catch_up_things_collection("c1", "me"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, c.error);
    EXPECT_TRUE(sink->events_of("sync:catch-up-done").empty());
    EXPECT_TRUE(sink->events_of("sync:things-collection-updated").empty());
    EXPECT_FALSE(room_cursor().is_validated && room_cursor().last_sequence_id == 3);
    EXPECT_FALSE(pipeline->catch_up_bulk_active());
    EXPECT_LE(relay->fetches().size(), 2u);
  }
}

TEST_F(CatchUpTest, TheTaskRunsOneCatchUpPerCollectionAndSkipsAnEndedSession) {
  CatchUpTaskOptions o{pipeline, cursors, nullptr, sink, nullptr, &rt, nullptr, std::chrono::milliseconds(20), nullptr, nullptr};
  o.transport = [this](const relay::RelaySessionRef&) { return relay; };
  CatchUpTaskSpawner spawner(o);
  relay::CatchUpShared shared;
  DeviceLogMark mark;
  // No live session: the run is skipped and the collection leaves the set.
  spawner.spawn_things_collection_catch_up("c1", {}, shared);
  spawner.spawn_things_collection_catch_up("c1", {}, shared);
  ASSERT_TRUE(relay::testkit::wait_until([&] { return spawner.runs_finished() == 1; }));
  ASSERT_TRUE(relay::testkit::wait_until([] { return sync_tasks_in_flight() == 0; }));
  EXPECT_EQ(mark.matching("[catch-up] skipped: session changed").size(), 1u);
  std::lock_guard lock(shared.in_progress->mu);
  EXPECT_TRUE(shared.in_progress->ids.empty());
  EXPECT_TRUE(relay->requests.empty());
}

TEST_F(CatchUpTest, ACatchUpAskedForWhileItsCollectionRunsGoesRoundOnceMoreAndRunsNeverOverlap) {
  relay_room(1);
  CatchUpTaskOptions o{pipeline, cursors, nullptr, sink, nullptr, &rt, nullptr, std::chrono::milliseconds(5), nullptr, nullptr};
  o.transport = [this](const relay::RelaySessionRef&) { return relay; };
  o.session_active = [](const relay::RelaySessionRef&) { return true; };
  CatchUpTaskSpawner spawner(o);
  relay::CatchUpShared shared;
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, released = false;
  // The first run of c1 waits in its first request until the test lets go.
  relay->on_head = [&] {
    std::unique_lock lock(mu);
    if (held) return;
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  };
  spawner.spawn_things_collection_catch_up("c1", {}, shared);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
  }
  // Asked for twice while it runs, and for another collection.
  spawner.spawn_things_collection_catch_up("c1", {}, shared);
  spawner.spawn_things_collection_catch_up("c1", {}, shared);
  spawner.spawn_things_collection_catch_up("c2", {}, shared);
  ASSERT_TRUE(relay::testkit::wait_until([&] {
    std::lock_guard lock(shared.in_progress->mu);
    return shared.in_progress->again.contains("c1") && shared.in_progress->ids.contains("c2");
  }));
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(relay::testkit::wait_until([&] { return spawner.runs_finished() == 3; }));
  ASSERT_TRUE(relay::testkit::wait_until([] { return sync_tasks_in_flight() == 0; }));
  // c1 twice (the second round for the two asks), c2 once, each run's
  // requests together: two room heads per run (its reconcile, its pull).
  EXPECT_EQ(std::count(relay->requests.begin(), relay->requests.end(), "head c1"), 4);
  EXPECT_EQ(std::count(relay->requests.begin(), relay->requests.end(), "head c2"), 2);
  std::vector<std::string> runs;
  for (const auto& c : relay->collection_of_request) {
    if (runs.empty() || runs.back() != c) runs.push_back(c);
  }
  EXPECT_LE(runs.size(), 3u) << fmt::format("{}", fmt::join(relay->collection_of_request, " "));
  std::lock_guard lock(shared.in_progress->mu);
  EXPECT_TRUE(shared.in_progress->ids.empty());
  EXPECT_TRUE(shared.in_progress->again.empty());
}

// A reset of the collection's cursors while its catch-up pulls (a resync
// from zero, a replay) stops the run at its next cursor write: nothing of
// the read it had begun is written back, and it reports nothing done. The
// catch-up the reset asks for starts from zero; with none asked for (as a
// removal asks for none) the run is not tried again.
TEST_F(CatchUpTest, ACursorResetWhileTheRunPullsStopsItAndTheRoundAskedForStartsFromZero) {
  relay_room(249);  // 250 events, three pages
  CatchUpTaskOptions o{pipeline, cursors, nullptr, sink, nullptr, &rt, nullptr, std::chrono::milliseconds(5), nullptr, nullptr};
  o.transport = [this](const relay::RelaySessionRef&) { return relay; };
  o.session_active = [](const relay::RelaySessionRef&) { return true; };
  o.retry_first = std::chrono::milliseconds(5);
  CatchUpTaskSpawner spawner(o);
  relay::CatchUpShared shared;
  for (const bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "a catch-up asked for" : "none asked for");
    ASSERT_TRUE(cursors->delete_things_collection("c1"));
    sink->clear();
    relay->requests.clear();
    DeviceLogMark mark;
    const std::uint64_t finished = spawner.runs_finished();
    std::atomic<bool> reset{false};
    // The second page is asked for: the first is imported and its cursor written.
    relay->on_room_page = [&](std::uint64_t after) {
      if (after != 100 || reset.exchange(true)) return;
      EXPECT_EQ(room_cursor().last_sequence_id, 100u);
      EXPECT_TRUE(cursors->delete_things_collection("c1"));
      if (asked) spawner.spawn_things_collection_catch_up("c1", {}, shared);
    };
    spawner.spawn_things_collection_catch_up("c1", {}, shared);
    ASSERT_TRUE(relay::testkit::wait_until([] { return sync_tasks_in_flight() == 0; }));
    relay->on_room_page = nullptr;
    EXPECT_EQ(mark.matching("[catch-up] stopped room=c1: its stream cursors were reset during the run").size(), 1u);
    EXPECT_TRUE(mark.matching("[catch-up] retry room=c1").empty());
    if (asked) {
      EXPECT_EQ(relay->fetches(), (std::vector<std::string>{"room after 0", "room after 100", "room after 0",
                                                            "room after 100", "room after 200"}));
      ASSERT_EQ(sink->events_of("sync:catch-up-done").size(), 1u);
      EXPECT_EQ(sink->events_of("sync:catch-up-done").front().payload,
                (json::Tree{{"thingsCollectionId", "c1"}, {"imported", 250}, {"skipped", false}}));
      EXPECT_EQ(room_cursor(), (CursorState{250, true, 250, "t249"}));
      EXPECT_EQ(stored_ids().size(), 250u);
      EXPECT_EQ(spawner.runs_finished(), finished + 2);
    } else {
      EXPECT_EQ(relay->fetches(), (std::vector<std::string>{"room after 0", "room after 100"}));
      EXPECT_TRUE(sink->events_of("sync:catch-up-done").empty());
      EXPECT_EQ(room_cursor(), CursorState{});
      EXPECT_EQ(spawner.runs_finished(), finished + 1);
    }
    std::lock_guard lock(shared.in_progress->mu);
    EXPECT_TRUE(shared.in_progress->ids.empty());
  }
}

TEST(CatchUpRetry, WaitsGrowToTheirBoundAndNeverUndercutARateLimitsWindow) {
  using std::chrono::milliseconds;
  const milliseconds first{1000}, most{30000};
  struct Case {
    int retry;
    std::string error;
    milliseconds wait;
  };
  const Case cases[] = {
      {1, "relay error: invalid json", milliseconds(1000)},
      {2, "relay error: invalid json", milliseconds(2000)},
      {5, "connection lost", milliseconds(16000)},
      {6, "connection lost", milliseconds(30000)},
      {60, "connection lost", milliseconds(30000)},
      // A relay's refusal names its window: never retried inside it.
      {1, "sync rpc rate limit retries exhausted: relay error: rate limit exceeded: at most 4 frames per 5000 ms",
       milliseconds(5000)},
      {4, "relay error: rate limit exceeded: at most 4 frames per 5000 ms", milliseconds(8000)},
      {1, "relay error: rate limit exceeded", milliseconds(1000)},
      {1, "relay error: Rate Limit: at most 10 frames per 60 s", milliseconds(60000)},
      {0, "relay error: invalid json", milliseconds(1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("retry {} after '{}'", c.retry, c.error));
    EXPECT_EQ(catch_up_retry_delay(c.retry, c.error, first, most), c.wait);
  }
}

// A run the relay refused is tried again while the session lasts, with no
// new request: the collection is not left behind until the next push.
// Retries are bounded: a relay that refuses for good is given up on.
TEST_F(CatchUpTest, AFailedRunIsTriedAgainWhileTheSessionLastsAFewTimesAtMost) {
  relay_room(2);
  CatchUpTaskOptions o{pipeline, cursors, nullptr, sink, nullptr, &rt, nullptr, std::chrono::milliseconds(5), nullptr, nullptr};
  o.transport = [this](const relay::RelaySessionRef&) { return relay; };
  o.session_active = [](const relay::RelaySessionRef&) { return true; };
  o.retry_first = std::chrono::milliseconds(5);
  o.retry_most = std::chrono::milliseconds(20);
  o.retries = 3;
  {
    CatchUpTaskSpawner spawner(o);
    relay::CatchUpShared shared;
    DeviceLogMark mark;
    relay->refused_heads = 2;
    spawner.spawn_things_collection_catch_up("c1", {}, shared);
    ASSERT_TRUE(relay::testkit::wait_until([] { return sync_tasks_in_flight() == 0; }));
    EXPECT_EQ(spawner.runs_finished(), 3u);
    EXPECT_EQ(mark.matching("[catch-up] failed: relay error: invalid json").size(), 2u);
    EXPECT_EQ(mark.matching("[catch-up] retry room=c1 in 5 ms").size(), 1u);
    EXPECT_EQ(mark.matching("[catch-up] retry room=c1 in 10 ms").size(), 1u);
    EXPECT_TRUE(room_cursor().is_validated);
    EXPECT_EQ(room_cursor().last_sequence_id, 3u);
    EXPECT_EQ(sink->events_of("sync:catch-up-done").size(), 1u);
    std::lock_guard lock(shared.in_progress->mu);
    EXPECT_TRUE(shared.in_progress->ids.empty());
  }
  {
    ASSERT_TRUE(cursors->delete_things_collection("c1"));
    CatchUpTaskSpawner spawner(o);
    relay::CatchUpShared shared;
    DeviceLogMark mark;
    relay->refused_heads = 1000;
    spawner.spawn_things_collection_catch_up("c1", {}, shared);
    ASSERT_TRUE(relay::testkit::wait_until([] { return sync_tasks_in_flight() == 0; }));
    EXPECT_EQ(spawner.runs_finished(), 4u);  // the run and its three retries
    EXPECT_EQ(mark.matching("[catch-up] retry room=c1 in 20 ms").size(), 1u);
    EXPECT_EQ(mark.matching("[catch-up] gave up room=c1 after 3 retries").size(), 1u);
    relay->refused_heads = 0;
    std::lock_guard lock(shared.in_progress->mu);
    EXPECT_TRUE(shared.in_progress->ids.empty());
  }
}

// A retry waiting for its turn gives way to a run a new request starts, and
// no retry goes on once the session has ended.
TEST_F(CatchUpTest, ARetryGivesWayToANewRequestAndEndsWithItsSession) {
  relay_room(1);
  std::atomic<bool> active{true};
  CatchUpTaskOptions o{pipeline, cursors, nullptr, sink, nullptr, &rt, nullptr, std::chrono::milliseconds(5), nullptr, nullptr};
  o.transport = [this](const relay::RelaySessionRef&) { return relay; };
  o.session_active = [&](const relay::RelaySessionRef&) { return active.load(); };
  // Long enough that the test's steps always fall within the wait.
  o.retry_first = std::chrono::milliseconds(3000);
  CatchUpTaskSpawner spawner(o);
  relay::CatchUpShared shared;
  DeviceLogMark mark;
  relay->refused_heads = 1;
  spawner.spawn_things_collection_catch_up("c1", {}, shared);
  auto retries_logged = [&] { return mark.matching("[catch-up] retry room=c1 in 3000 ms").size(); };
  ASSERT_TRUE(relay::testkit::wait_until([&] { return retries_logged() == 1; }));
  // Asked for during the wait: that run starts at once and succeeds; the
  // retry then finds nothing to do and ends without a run of its own.
  spawner.spawn_things_collection_catch_up("c1", {}, shared);
  ASSERT_TRUE(relay::testkit::wait_until([] { return sync_tasks_in_flight() == 0; }));
  EXPECT_EQ(spawner.runs_finished(), 2u);
  EXPECT_TRUE(room_cursor().is_validated);

  // A refused run whose session ends while it waits is not tried again.
  ASSERT_TRUE(cursors->delete_things_collection("c1"));
  relay->refused_heads = 1;
  spawner.spawn_things_collection_catch_up("c1", {}, shared);
  ASSERT_TRUE(relay::testkit::wait_until([&] { return retries_logged() == 2; }));
  active = false;
  ASSERT_TRUE(relay::testkit::wait_until([] { return sync_tasks_in_flight() == 0; }));
  EXPECT_EQ(spawner.runs_finished(), 3u);
  EXPECT_EQ(mark.matching("[catch-up] retry skipped room=c1: session changed").size(), 1u);
  std::lock_guard lock(shared.in_progress->mu);
  EXPECT_TRUE(shared.in_progress->ids.empty());
}

}  // namespace
