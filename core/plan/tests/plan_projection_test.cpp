#include "core/plan/plan_projection.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/events/domain.hpp"
#include "core/projection/thing_index_fold.hpp"

namespace orvane::plan {
namespace {

// Items name the Things collection the index resolves for them, across
// nesting depths, a thing whose parent was never created and a parent
// cycle (a creation stored after its children, under one of them); a thing
// without a collection is left out.
TEST(BuildPlan, ItemsNameTheCollectionTheIndexResolves) {
  std::vector<StoredDomainEvent> log;
  auto add = [&](DomainEvent e) { log.push_back({static_cast<std::int64_t>(log.size() + 1), std::move(e)}); };
  const char* ts = "2026-01-01T00:00:00Z";
  const std::vector<std::pair<const char*, const char*>> things = {
      {"home", ""}, {"work", ""}, {"a", "home"}, {"a1", "a"}, {"a11", "a1"}, {"a12", "a1"}, {"w1", "work"},
      {"w2", "work"}, {"orphan", "ghost"}, {"c2", "c1"}, {"c3", "c2"}, {"c1", "c3"}};
  for (const auto& [id, parent] : things) {
    add(ThingCreated{id, parent, id, "me", "thing", "", "en", ts});
    add(ThingAssigneeAdded{std::string("as-") + id, id, "me", ts});
  }
  const ThingIndex index = build_thing_index_silent(log);

  const PlanSections plan =
      build_plan(index, {"me"}, PlanSnapshot{}, "2026-03-01T00:00:00Z", "2026-03-02T00:00:00Z", 0);
  std::map<std::string, std::string> listed;
  for (const auto& item : plan.flexible) listed.emplace(item.thing_id, item.things_collection_id);
  std::map<std::string, std::string> resolved;
  for (const auto& [id, parent] : things) {
    if (auto root = resolve_things_collection_root_from_index(index, id)) resolved.emplace(id, *root);
  }
  EXPECT_EQ(listed, resolved);
  EXPECT_EQ(listed.at("a11"), "home");
  EXPECT_EQ(listed.at("w2"), "work");
  EXPECT_EQ(listed.at("orphan"), "ghost");
}

TEST(LocalDayEndIso, IsTheNextLocalMidnightAtTheOffset) {
  const std::tuple<const char*, int, std::optional<std::string>> cases[] = {
      {"2025-03-10T22:30:00Z", 60, "2025-03-11T00:00:00+01:00"},
      {"2025-03-10T22:30:00Z", 0, "2025-03-11T00:00:00Z"},
      {"2025-03-10T22:30:00Z", 120, "2025-03-12T00:00:00+02:00"},
      {"2025-03-10T00:30:00Z", -60, "2025-03-10T00:00:00-01:00"},
      {"2025-03-10T22:30:00Z", 2000, std::nullopt},
      {"not a time", 0, std::nullopt},
      {"9999-12-31T12:00:00Z", 0, std::nullopt},
  };
  for (const auto& [ts, offset, want] : cases) EXPECT_EQ(local_day_end_iso(ts, offset), want) << ts << " " << offset;
}

TEST(SameDayFailedTries, CountDatesSetOnTheirOwnDayAndNotDoneByItsEnd) {
  const std::vector<DoDateMark> do_dates = {
      {"2025-03-10T12:00:00Z", "2025-03-10T08:00:00Z"},  // same day: a try
      {"2025-03-12T12:00:00Z", "2025-03-10T08:00:00Z"},  // set ahead: not a try
      {"2025-03-11T12:00:00Z", "2025-03-11T07:00:00Z"},  // same day, done by its end
  };
  const std::vector<StatusMark> statuses = {
      {"2025-03-11T21:00:00Z", "done"},
      // Written at another offset, this change is after the 11th's end.
      {"2025-03-11T23:30:00-01:00", "open"},
  };
  EXPECT_EQ(status_at_end_of_local_day(statuses, "2025-03-12T00:00:00Z"), "done");
  EXPECT_EQ(status_at_end_of_local_day(statuses, "2025-03-11T00:00:00Z"), "open");
  EXPECT_EQ(same_day_failed_try_timestamps(do_dates, statuses, 0),
            (std::vector<std::string>{"2025-03-10T08:00:00Z"}));
  // At +10:00 the 11th ends at 14:00Z, before the thing was done: two tries.
  EXPECT_EQ(same_day_failed_try_timestamps(do_dates, statuses, 600),
            (std::vector<std::string>{"2025-03-10T08:00:00Z", "2025-03-11T07:00:00Z"}));
  EXPECT_TRUE(same_day_failed_try_timestamps(do_dates, statuses, 2000).empty());
}

}  // namespace
}  // namespace orvane::plan
