#include "testing/ui_host/seed/seed_store.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/store/event_store.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::testing::ui_host {
namespace {

std::vector<StoredDomainEvent> read_all(const std::filesystem::path& file) {
  auto store = SqliteDomainEventStore::open(file.string());
  EXPECT_TRUE(store.has_value());
  async::Runtime runtime(1, 1);
  auto events = runtime.block_on((*store)->read_after_sequence(0, -1));
  EXPECT_TRUE(events.has_value());
  return events ? *events : std::vector<StoredDomainEvent>{};
}

// Counts around the batch size and the create/ordering-key pairs.
TEST(SeedStore, WritesExactlyTheCountAsAConsistentTree) {
  for (const std::size_t count : {std::size_t{1}, std::size_t{11}, std::size_t{4999}, std::size_t{5001}}) {
    SCOPED_TRACE(count);
    TempDir dir;
    ASSERT_EQ(seed_event_store(dir / "events.sqlite3", count), "");
    const auto events = read_all(dir / "events.sqlite3");
    ASSERT_EQ(events.size(), count);

    std::set<std::string> things;
    std::set<std::string> ids;
    std::size_t roots = 0;
    for (const auto& stored : events) {
      EXPECT_TRUE(ids.insert(std::string(id(stored.event))).second) << "repeated event id";
      if (const auto* created = stored.event.get_if<ThingCreated>()) {
        if (created->parent_id.empty()) {
          ++roots;
        } else {
          EXPECT_TRUE(things.contains(created->parent_id)) << "parent created later: " << created->id;
        }
        things.insert(created->id);
      } else {
        EXPECT_TRUE(things.contains(std::string(thing_id(stored.event)))) << "event before its thing";
      }
    }
    EXPECT_EQ(roots, std::min(kSeedCollections, (count + 1) / 2));
  }
}

TEST(SeedStore, SameCountSameEventsAndAFilledStoreIsRefused) {
  TempDir dir;
  ASSERT_EQ(seed_event_store(dir / "a.sqlite3", 3000), "");
  ASSERT_EQ(seed_event_store(dir / "b.sqlite3", 3000), "");
  const auto a = read_all(dir / "a.sqlite3");
  EXPECT_EQ(a, read_all(dir / "b.sqlite3"));

  EXPECT_EQ(seed_event_store(dir / "a.sqlite3", 10),
            "the event store already holds events; seed only a new data directory");
  EXPECT_EQ(read_all(dir / "a.sqlite3"), a);
}

}  // namespace
}  // namespace orvane::testing::ui_host
