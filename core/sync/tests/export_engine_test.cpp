// The export engine over a real store, outbox and thing index projection:
// a batch larger than the local-appends broadcast holds makes its
// subscription lag, and the catch-up after the lag still queues every
// event once, as do the events that follow; an own event about a thing the
// index cannot place under a collection root yet waits for the index, and
// leaves under the root it belongs to, also when only a rebuild of the
// index brings in what places it.

#include "core/sync/export_engine.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "core/async/runtime.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/store/event_store.hpp"
#include "core/sync/sync_engine.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

using namespace orvane;
using namespace orvane::sync;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTs = "2026-03-01T09:00:00Z";

// A store, its outbox and a started thing index on a data directory of
// their own; start_export() starts the engine over them.
class ExportEngineTest : public ::testing::Test {
 protected:
  ExportEngineTest() { index->start(store, &rt); }

  void start_export() { ExportEngine::start({outbox, "me", nullptr, index, nullptr, tasks}, store, &rt); }
  // The pending rows' collections by envelope id.
  std::map<std::string, std::string> rows_by_id() {
    std::map<std::string, std::string> out;
    if (auto rows = rt.block_on(outbox->list_pending(-1))) {
      for (const auto& r : *rows) out[r.envelope_id] = r.things_collection_id;
    }
    return out;
  }
  // The task ends with its group, though the store is still held.
  void stop() {
    tasks->stop();
    EXPECT_TRUE(tasks->wait_ended(30s));
    rt.block_on(index->shutdown());
  }

  async::Runtime rt{2};
  orvane::testing::TempDir dir;
  const std::string path = dir.file("eventstore.sqlite3");
  std::shared_ptr<EventStore> store = *SqliteDomainEventStore::open(path);
  std::shared_ptr<ExportProjection> outbox = *ExportProjection::open(path);
  std::shared_ptr<projection::ProjectionCheckpointStore> checkpoints =
      *projection::ProjectionCheckpointStore::open(dir.file("projection_checkpoints.sqlite3"));
  std::shared_ptr<projection::ThingIndexProjection> index =
      projection::ThingIndexProjection::open(checkpoints, DomainImportNotifier::create(nullptr));
  std::shared_ptr<SyncTasks> tasks = std::make_shared<SyncTasks>();
};

TEST_F(ExportEngineTest, ALaggedSubscriptionStillQueuesEveryLocalEventOnce) {
  ASSERT_TRUE(rt.block_on(store->append(ThingCreated{"c1", "", "Home", "me", "thing", "", "en", kTs})));
  start_export();
  auto pending_reaches = [&](std::int64_t n) {
    return orvane::testing::wait_until([&] {
      auto stats = rt.block_on(outbox->queue_stats());
      return stats && stats->pending == n;
    });
  };
  ASSERT_TRUE(pending_reaches(1));
  // Twice the broadcast's capacity in one batch, then a peer's event and
  // a few more of ours one by one.
  for (int round = 0; round < 2; ++round) {
    std::vector<DomainEvent> batch;
    for (int i = 0; i < 2 * 1024; ++i) {
      batch.push_back(ThingLabelSet{fmt::format("l{}-{}", round, i), "c1", fmt::format("label {}", i), "me", kTs});
    }
    ASSERT_TRUE(rt.block_on(store->append_batch(std::move(batch))));
  }
  ASSERT_TRUE(rt.block_on(store->append(ThingLabelSet{"peer-1", "c1", "theirs", "peer", kTs})));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(rt.block_on(store->append(ThingLabelSet{fmt::format("after-{}", i), "c1", "x", "me", kTs})));
  }
  EXPECT_TRUE(pending_reaches(1 + 4 * 1024 + 3));
  auto rows = *rt.block_on(outbox->list_pending(-1));
  std::set<std::string> ids;
  for (const auto& r : rows) ids.insert(r.envelope_id);
  EXPECT_EQ(ids.size(), rows.size());
  EXPECT_TRUE(ids.contains("l1-2047"));
  EXPECT_TRUE(ids.contains("after-2"));
  EXPECT_FALSE(ids.contains("peer-1"));
  // Queued in store order, whether one by one, in batches or by the catch-up.
  std::vector<std::string> expected{"c1"};
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2 * 1024; ++i) expected.push_back(fmt::format("l{}-{}", round, i));
  }
  for (int i = 0; i < 3; ++i) expected.push_back(fmt::format("after-{}", i));
  std::vector<std::string> listed;
  for (const auto& r : rows) listed.push_back(r.envelope_id);
  EXPECT_EQ(listed, expected);
  stop();
}

// A peer's thing K arrived before its parent G (pushes reordered, G made
// on a device still offline): the index holds K and the root R, not the
// link between. An own edit of K is queued under R once G arrives, never
// under G, which no session subscribes.
TEST_F(ExportEngineTest, AnOwnEventWaitsUntilTheIndexPlacesItUnderItsCollection) {
  ASSERT_TRUE(rt.block_on(store->import_batch({ThingCreated{"R", "", "Shared", "peer", "thing", "", "en", kTs},
                                               ThingCreated{"K", "G", "Kid", "peer", "thing", "", "en", kTs}})));
  start_export();
  // Judged in store order: once the later edit of R is queued, the edits
  // of K (a batch, then one alone) were judged too.
  ASSERT_TRUE(rt.block_on(store->append(ThingLabelSet{"own-k1", "K", "mine", "me", kTs})));
  ASSERT_TRUE(rt.block_on(store->append(ThingStatusSet{"own-k2", "K", "done", "me", kTs})));
  ASSERT_TRUE(rt.block_on(store->append(ThingLabelSet{"own-r", "R", "ours", "me", kTs})));
  ASSERT_TRUE(orvane::testing::wait_until([&] { return rows_by_id().contains("own-r"); }));
  EXPECT_EQ(rows_by_id(), (std::map<std::string, std::string>{{"own-r", "R"}}));

  ASSERT_TRUE(rt.block_on(store->import(ThingCreated{"G", "R", "Group", "peer", "thing", "", "en", kTs})));
  ASSERT_TRUE(orvane::testing::wait_until([&] { return rows_by_id().size() == 3; }));
  EXPECT_EQ(rows_by_id(), (std::map<std::string, std::string>{{"own-k1", "R"}, {"own-k2", "R"}, {"own-r", "R"}}));
  stop();
}

// A catch-up page is imported inside a batch of the index (its events
// only reach the index's cache) and then moved into the room's order: the
// move invalidates the index, whose rebuild is the first index to hold the
// page. An own event held for a parent on that page is queued once the
// rebuilt index is live, not only when the batch ends (which, if the
// rebuild came after the batch's end, never happens again).
TEST_F(ExportEngineTest, AnOwnEventHeldForItsParentLeavesOnceARebuildBringsTheParent) {
  ASSERT_TRUE(rt.block_on(store->import(ThingCreated{"R", "", "Shared", "peer", "thing", "", "en", kTs})));
  start_export();
  // Made offline under G, a peer's thing this device has not received; the
  // later edit of R shows that the new thing was judged (and held).
  ASSERT_TRUE(rt.block_on(store->append(ThingCreated{"mine", "G", "Mine", "me", "thing", "", "en", kTs})));
  ASSERT_TRUE(rt.block_on(store->append(ThingLabelSet{"own-r", "R", "ours", "me", kTs})));
  ASSERT_TRUE(orvane::testing::wait_until([&] { return rows_by_id().contains("own-r"); }));
  ASSERT_EQ(rows_by_id(), (std::map<std::string, std::string>{{"own-r", "R"}}));

  index->begin_batch();
  ASSERT_TRUE(rt.block_on(store->import(ThingCreated{"G", "R", "Group", "peer", "thing", "", "en", kTs})));
  auto moved = rt.block_on(store->move_events_to_end("R", {"G"}));
  ASSERT_TRUE(moved);
  ASSERT_TRUE(moved->at(0));
  ASSERT_TRUE(orvane::testing::wait_until([&] { return index->get()->record("G") != nullptr; }));
  EXPECT_TRUE(orvane::testing::wait_until([&] { return rows_by_id().size() == 2; }, 10s));
  EXPECT_EQ(rows_by_id(), (std::map<std::string, std::string>{{"mine", "R"}, {"own-r", "R"}}));
  ASSERT_TRUE(rt.block_on(index->end_batch()));
  stop();
}

// Offline, this device made a thing under P, a peer's thing it had not
// received, and moved T under it. P's creation, which the relay filed
// before either, then comes in under T: its link closes a loop of T, the
// new thing and P that has no collection root, which would hold both own
// events for good. They move after the creation, as the relay files them;
// the index then leaves the own move out, as every device does, and both
// leave under R.
TEST_F(ExportEngineTest, OwnEventsThatALaterCreationPutsInALoopMoveAfterItAndLeave) {
  ASSERT_TRUE(rt.block_on(store->import_batch({ThingCreated{"R", "", "Shared", "peer", "thing", "", "en", kTs},
                                               ThingCreated{"T", "R", "Top", "peer", "thing", "", "en", kTs}})));
  start_export();
  ASSERT_TRUE(rt.block_on(store->append(ThingCreated{"mine", "P", "Mine", "me", "thing", "", "en", kTs})));
  ASSERT_TRUE(rt.block_on(store->append(ThingParentSet{"own-move", "T", "mine", "me", kTs})));
  ASSERT_TRUE(rt.block_on(store->append(ThingLabelSet{"own-r", "R", "ours", "me", kTs})));
  ASSERT_TRUE(orvane::testing::wait_until([&] { return rows_by_id().contains("own-r"); }));
  ASSERT_EQ(rows_by_id(), (std::map<std::string, std::string>{{"own-r", "R"}}));

  ASSERT_TRUE(rt.block_on(store->import(ThingCreated{"P", "T", "Peer's", "peer", "thing", "", "en", kTs})));
  EXPECT_TRUE(orvane::testing::wait_until([&] { return rows_by_id().size() == 3; }, 10s));
  EXPECT_EQ(rows_by_id(), (std::map<std::string, std::string>{{"mine", "R"}, {"own-move", "R"}, {"own-r", "R"}}));
  std::vector<std::string> order;
  const auto events = rt.block_on(store->read_after_sequence(0, 100));
  ASSERT_TRUE(events);
  for (const auto& e : *events) order.emplace_back(id(e.event));
  EXPECT_EQ(order, (std::vector<std::string>{"R", "T", "own-r", "P", "mine", "own-move"}));
  ASSERT_TRUE(orvane::testing::wait_until([&] { return index->get()->record("mine") != nullptr; }));
  EXPECT_EQ(index->get()->record("T")->parent_id, "R");
  EXPECT_EQ(index->get()->record("mine")->parent_id, "P");
  stop();
}

}  // namespace
