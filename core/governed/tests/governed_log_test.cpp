// The incremental governed fold and the governed state of a real event store
// as GovernedLog keeps it, held against the straightforward full fold: after
// every event of a seeded log, and across lags of the broadcast, wipes and
// concurrent callers.

#include "core/governed/governed_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "core/async/runtime.hpp"
#include "core/store/event_store.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::governed {
namespace {

// A log of the five kinds (and others) over a few things and fields.
class Log {
 public:
  // The sequence number is taken before the push, so events run 1, 2, 3 without gaps and events[i]
  // has seq i + 1. The folds order and skip by this number; the event ids given by the helpers
  // below repeat.
  Log& add(DomainEvent e) {
    events.push_back(StoredDomainEvent{static_cast<std::int64_t>(events.size() + 1), std::move(e)});
    return *this;
  }
  Log& pin(std::string thing, std::string def, std::string version, std::string doc) {
    return add(ThingTypeVersionPublished{"p", thing, def, version, doc, "dev", "T"});
  }
  // The value is JSON text stored as given, so a log can also carry text that does not parse.
  Log& set(std::string thing, std::string field, std::string value) {
    return add(ThingFieldValueSet{"s", thing, field, value, "", std::nullopt, "dev", "T"});
  }
  Log& clear(std::string thing, std::string field) {
    return add(ThingFieldValueCleared{"c", thing, field, std::nullopt, "dev", "T"});
  }
  Log& relate(std::string thing, std::string rel, std::string target) {
    return add(ThingRelationAdded{"ra", thing, rel, target, std::nullopt, "dev", "T"});
  }
  Log& unrelate(std::string thing, std::string rel, std::string target) {
    return add(ThingRelationRemoved{"rr", thing, rel, target, std::nullopt, "dev", "T"});
  }
  std::vector<StoredDomainEvent> events;
};

// Who waits on whom, walked from every governed thing's stored progress.
WaitIndex scanned_waits(const GovernedState& state) {
  WaitIndex out;
  state.for_each([&](const GovernedThing& thing) {
    auto it = thing.fields.find("@formProgress");
    if (it == thing.fields.end()) return;
    for (const auto& target : form_progress_wait_targets(it->second)) out[target].push_back(thing.thing_id);
  });
  // Sorted because the ids arrive in for_each order, while the index it is compared with must list
  // them in ascending order. If b's progress yields a and c, b appears under both.
  for (auto& [target, ids] : out) std::sort(ids.begin(), ids.end());
  return out;
}

// A seeded log of the five kinds (and others) over a few things and fields.
std::vector<StoredDomainEvent> random_log(std::mt19937_64& rng, std::size_t n) {
  Log log;
  const char* things[] = {"a", "b", "c", "d"};
  const char* fields[] = {"f", "g", "@state", "@formProgress"};
  // Besides plain values there is one malformed text, and three progress shapes: waits on two
  // things, two waits on the same thing, and entries without a usable thing id. They land on any
  // of the fields, so @formProgress also receives values that are no progress at all.
  const char* values[] = {"1",
                          R"("x")",
                          "null",
                          "{",
                          R"({"k":[1,2]})",
                          R"({"waiting":{"w1":{"waitingForThingId":"a"},"w2":{"waitingForThingId":"c"}}})",
                          R"({"waiting":{"w1":{"waitingForThingId":"b"},"w2":{"waitingForThingId":"b"}}})",
                          R"({"waiting":{"w1":{"advanceTo":["x"]},"w2":{"waitingForThingId":7}}})"};
  for (std::size_t i = 0; i < n; ++i) {
    const std::string t = things[rng() % 4];
    // The draw gives 0 to 6, so default stands for 6 alone. With only four things, events often
    // hit one that was already set, cleared or deleted.
    switch (rng() % 7) {
      case 0:
        log.pin(t, "@orvane/x", std::to_string(rng() % 3) + ".0.0", "doc" + std::to_string(rng() % 2));
        break;
      case 1:
        log.set(t, fields[rng() % 4], values[rng() % 8]);
        break;
      case 2:
        log.clear(t, fields[rng() % 4]);
        break;
      case 3:
        log.relate(t, "r", things[rng() % 4]);
        break;
      case 4:
        log.unrelate(t, "r", things[rng() % 4]);
        break;
      case 5:
        log.add(ThingsCollectionDefinitionAvailabilitySet{"v", t, "@orvane/x@1.0.0", rng() % 2 == 0, "dev",
                                                          "T" + std::to_string(rng() % 3)});
        break;
      default:
        log.add(ThingDeleted{"d", t, "dev", "T"});
        break;
    }
  }
  return log.events;
}

TEST(GovernedFold, MatchesTheFullFoldAfterEveryEventAndKeepsOldSnapshots) {
  std::mt19937_64 rng(20260323);
  const auto events = random_log(rng, 400);
  GovernedFold fold;
  std::vector<std::pair<std::size_t, std::shared_ptr<const GovernedSnapshot>>> kept;
  for (std::size_t i = 0; i < events.size(); ++i) {
    fold.apply(events[i]);
    auto snap = fold.snapshot();
    // A view of the first i + 1 events, refolded from scratch each round as the reference for the
    // incremental result.
    const std::span<const StoredDomainEvent> prefix(events.data(), i + 1);
    ASSERT_EQ(snap->state, build_governed_state(prefix)) << "after event " << i;
    ASSERT_EQ(*snap->waits, scanned_waits(snap->state)) << "after event " << i;
    EXPECT_EQ(views::availability_rows(*snap->availability), views::build_definition_availability(prefix));
    EXPECT_EQ(snap->last_seq, events[i].seq);
    // Keeps the snapshots at i = 0, 37, 74 and so on up to 370, eleven in all, while the fold
    // moves on.
    if (i % 37 == 0) kept.emplace_back(i, snap);
  }
  // Snapshots handed out earlier still show the log as it was then.
  bool waited = false;
  // Fails if a later apply changed data that an earlier snapshot still shares.
  for (const auto& [i, snap] : kept) {
    EXPECT_EQ(snap->state, build_governed_state(std::span<const StoredDomainEvent>(events.data(), i + 1)));
    EXPECT_EQ(*snap->waits, scanned_waits(snap->state));
    // At least one kept snapshot must hold waits; otherwise the index comparisons above would only
    // have matched empty maps.
    waited = waited || !snap->waits->empty();
  }
  EXPECT_TRUE(waited);
  // Events at or below the folded seq are skipped.
  const auto before = fold.snapshot();
  fold.apply_all(events);
  // Compares the pointers, not the contents: when nothing new was folded, the same snapshot object
  // is handed out again.
  EXPECT_EQ(fold.snapshot(), before);
}

class GovernedLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SqliteDomainEventStore::open(tmp.file("eventstore.sqlite3"));
    ASSERT_TRUE(opened.has_value());
    store = *opened;
    log = std::make_unique<GovernedLog>(store);
  }

  // The counter makes every event id distinct, and it is atomic because the concurrent test calls
  // this from several threads.
  DomainEvent field_set(const std::string& thing, int value) {
    return ThingFieldValueSet{
        "e" + std::to_string(++n), thing, "f", std::to_string(value), "", std::nullopt, "dev", "T"};
  }
  // A failed ASSERT leaves only this helper; the calling test carries on with the failure
  // recorded.
  void append(DomainEvent e) { ASSERT_TRUE(rt.block_on(store->append(std::move(e))).has_value()); }
  void append_many(const std::string& thing, int count) {
    std::vector<DomainEvent> batch;
    for (int i = 0; i < count; ++i) batch.push_back(field_set(thing, i));
    ASSERT_TRUE(rt.block_on(store->append_batch(std::move(batch))).has_value());
  }
  std::shared_ptr<const GovernedSnapshot> current() {
    auto r = rt.block_on(log->current());
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? *r : nullptr;
  }
  // Sequences start at 1, so reading after 0 includes the first event. This path bypasses
  // GovernedLog and serves as the independent reference.
  GovernedState full_fold() { return build_governed_state(rt.block_on(store->read_after_sequence(0, -1)).value()); }

  // Members are destroyed in reverse order: the log goes before the store and the runtime, and the
  // temporary directory goes last, once the fixture has let go of the database file in it.
  testing::TempDir tmp;
  async::Runtime rt{4, 1};
  std::shared_ptr<EventStore> store;
  std::unique_ptr<GovernedLog> log;
  std::atomic<int> n{0};
};

TEST_F(GovernedLogTest, FollowsAppendsLagsAndWipes) {
  append(ThingTypeVersionPublished{"pin", "a", "@x/y", "1.0.0", "{}", "dev", "T"});
  auto first = current();
  EXPECT_EQ(first->state, full_fold());
  EXPECT_EQ(first->state.get("a")->definition_ref(), "@x/y@1.0.0");

  // Each append shows in the next call.
  for (int i = 0; i < 5; ++i) {
    append(field_set("a", i));
    EXPECT_EQ(current()->state.get("a")->fields.at("f"), json::Tree(i));
  }
  // More than the broadcast holds: the log reads the store instead.
  append_many("b", 3000);
  auto after_lag = current();
  EXPECT_EQ(after_lag->state, full_fold());
  // Each field set raises the revision by one, so 3000 sets give 3000, while the lone pin of "a"
  // in the first snapshot leaves it at 0.
  EXPECT_EQ(after_lag->state.get("b")->revision, 3000u);
  // Earlier snapshots stay as they were.
  EXPECT_EQ(first->state.get("a")->revision, 0u);
  EXPECT_EQ(first->state.get("b"), nullptr);

  ASSERT_TRUE(rt.block_on(store->wipe_all()).has_value());
  EXPECT_TRUE(current()->state.empty());
  append(field_set("c", 7));  // numbering starts again at 1
  // The new event has seq 1, far below what was folded before the wipe. A fold that kept its old
  // position would skip it as already seen, so the log has to start over.
  auto after_wipe = current();
  EXPECT_EQ(after_wipe->state, full_fold());
  EXPECT_EQ(after_wipe->state.get("a"), nullptr);
}

TEST_F(GovernedLogTest, ConcurrentCallersAndWritersAgreeWithTheFullFold) {
  std::vector<std::thread> threads;
  // Each thread writes only to its own thing, t0 to t3, while all share one store, one runtime and
  // one GovernedLog.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 40; ++i) {
        std::vector<DomainEvent> batch{
            field_set("t" + std::to_string(t), i),
            ThingRelationAdded{"r" + std::to_string(t) + "-" + std::to_string(i), "t" + std::to_string(t), "r",
                               std::to_string(i % 3), std::nullopt, "dev", "T"}};
        // Both events go in as one batch. Relation targets cycle through 0, 1 and 2, so the same
        // relation is added again and again under new event ids.
        ASSERT_TRUE(rt.block_on(store->append_batch(std::move(batch))).has_value());
        auto snap = rt.block_on(log->current());
        ASSERT_TRUE(snap.has_value());
        // This thread's own write is always there.
        const GovernedThing* mine = (*snap)->state.get("t" + std::to_string(t));
        ASSERT_NE(mine, nullptr);
        // The snapshot may already include other threads' later events, but none of them touches
        // this thing, so f must equal i exactly.
        EXPECT_EQ(mine->fields.at("f"), json::Tree(i));
      }
    });
  }
  // Joining first leaves the store at rest; otherwise the two sides of the comparison could read
  // logs of different length.
  for (auto& th : threads) th.join();
  EXPECT_EQ(current()->state, full_fold());
}

}  // namespace
}  // namespace orvane::governed
