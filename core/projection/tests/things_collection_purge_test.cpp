/*
 * Builds a small event log by hand and checks which event ids a purge of one root's collection
 * selects, in log order, as the root, the seq bound and the set of ids to leave out vary.
 */
#include "core/projection/things_collection_purge.hpp"

#include <gtest/gtest.h>

#include "core/events/domain.hpp"

namespace orvane {
namespace {

struct Log {
  // Seqs run from 1 without gaps, so the bounds passed in the test match the numbers beside each
  // event.
  void add(DomainEvent e) { events.push_back({static_cast<std::int64_t>(events.size() + 1), std::move(e)}); }
  void created(std::string id, std::string parent) {
    add(ThingCreated{id, parent, "l", "dev", "task", "", "", "T"});
  }
  std::vector<StoredDomainEvent> events;
};

using Ids = std::vector<std::string>;

TEST(ThingsCollectionPurge, SelectsTheCollectionsEventsByTheFinalTree) {
  Log log;
  log.created("R", "");                                          // seq 1
  log.created("C", "R");                                         // 2
  log.created("D", "");                                          // 3
  log.add(PersonRenamed{"p1", "person", "n", "T"});              // 4
  log.add(ThingStatusSet{"s1", "C", "done", "dev", "T"});        // 5
  log.created("M", "R");                                         // 6: moved out later
  log.add(ThingStatusSet{"s2", "M", "done", "dev", "T"});        // 7
  log.created("N", "D");                                         // 8: moved in later
  log.add(ThingParentSet{"m1", "M", "D", "dev", "T"});           // 9
  log.add(ThingParentSet{"m2", "N", "C", "dev", "T"});           // 10
  log.add(ThingStatusSet{"s3", "ghost", "done", "dev", "T"});    // 11: no root known
  // M's events at 6 and 7 predate its move but follow it to D, while N's creation under D counts
  // for R.
  EXPECT_EQ(select_things_collection_purge(log.events, "R", 0, {}), (Ids{"R", "C", "s1", "N", "m2"}));
  // The bound is exclusive: s1 at seq 5 drops out. Earlier events still shape the tree, as N hangs
  // from C, created at 2.
  EXPECT_EQ(select_things_collection_purge(log.events, "R", 5, {}), (Ids{"N", "m2"}));
  // Ids left out still count for the tree: N stays although m2, which put it under C, is listed.
  EXPECT_EQ(select_things_collection_purge(log.events, "R", 0, {"C", "m2"}), (Ids{"R", "s1", "N"}));
  EXPECT_EQ(select_things_collection_purge(log.events, "R", 11, {}), Ids{});
  EXPECT_EQ(select_things_collection_purge(log.events, "D", 0, {}), (Ids{"D", "M", "s2", "m1"}));
}

}  // namespace
}  // namespace orvane
