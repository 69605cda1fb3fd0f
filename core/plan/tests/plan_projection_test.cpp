#include "core/plan/plan_projection.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <fmt/format.h>

#include "core/events/domain.hpp"
#include "core/json/tree.hpp"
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

// A seeded log of every kind of thing the plan lists or leaves out: labels
// needing escapes, a collection known only by a parent link (its label the
// id's first 8 characters), colours, special things, done, overdue and
// missed do-dates, unreadable and offset do-dates and same-day tries.
std::vector<StoredDomainEvent> seeded_plan_log() {
  std::vector<StoredDomainEvent> log;
  auto add = [&](DomainEvent e) { log.push_back({static_cast<std::int64_t>(log.size() + 1), std::move(e)}); };
  add(ThingCreated{"home", "", "Home \"sweet\" \\ home\n\x01", "me", "thing", "", "en", "2026-01-01T00:00:00Z"});
  add(ThingCreated{"work", "", "Wörk ✓", "me", "thing", "", "en", "2026-01-01T00:00:00Z"});
  add(ThingCreated{"work-sub", "work", "Sub", "me", "thing", "", "en", "2026-01-01T00:00:00Z"});
  const std::vector<std::string> parents = {"home", "work-sub", "ghöst-parent-of-orphans"};
  const std::vector<std::string> do_dates = {
      "2026-03-01T10:00:00Z",       "2026-03-01T23:30:00.5-01:00", "2026-02-27T12:00:00Z", "2026-03-05T00:00:00Z",
      "2026-03-01T00:00:00+00:00",  "not a date",                  "2026-02-28T23:59:59Z", "2026-03-02T00:00:00Z",
  };
  const std::vector<std::string> set_times = {"2026-02-20T08:00:00Z", "2026-02-27T07:00:00Z", "2026-03-01T08:00:00Z"};
  std::uint32_t x = 12345;
  const auto next = [&](std::uint32_t n) {
    x = x * 1103515245u + 12345u;
    return (x >> 8) % n;
  };
  for (int i = 0; i < 240; ++i) {
    const std::string id = fmt::format("t{:03}", (i * 37) % 240);
    const std::string ts = fmt::format("2026-01-{:02}T00:00:00Z", 1 + next(9));
    add(ThingCreated{id, parents[next(3)], i % 7 == 0 ? "" : "Thing\t" + id, "me", "thing", "", "en", ts});
    if (next(4) != 0) add(ThingAssigneeAdded{"as-" + id, id, next(3) == 0 ? "other" : "me", ts});
    if (next(5) != 0) {
      const std::string& set = set_times[next(3)];
      add(DoDateAdded{"dd-" + id, id, do_dates[next(8)], "me", set});
      if (next(3) == 0) add(DoDateModified{"dm-" + id, id, do_dates[next(8)], "me", set_times[next(3)]});
    }
    if (next(3) == 0) add(ThingStatusSet{"st-" + id, id, "done", "me", fmt::format("2026-0{}-01T09:00:00Z", 2 + next(2))});
    if (next(6) == 0) add(ThingColorSet{"co-" + id, id, "#336699", "me", ts});
    if (next(6) == 0) add(ThingSpecialSet{"sp-" + id, id, true, "me", ts});
  }
  return log;
}

// The reply's text is written without a tree; it must be the tree's text
// byte for byte, over every section and window, or the UI reads another
// plan than the one built.
TEST(WriteMyPlan, IsTheTextOfTheBuiltPlansTree) {
  const auto log = seeded_plan_log();
  const ThingIndex index = build_thing_index_silent(log);
  const auto folded = fold_plan(log);
  const std::tuple<const char*, const char*, int> windows[] = {
      {"2026-03-01T00:00:00Z", "2026-03-02T00:00:00Z", 0},
      {"2026-02-28T23:00:00Z", "2026-03-01T23:00:00Z", 60},
      {"2026-03-01T10:00:00Z", "2026-03-02T10:00:00Z", -600},
      {"2026-03-01T00:00:00Z", "2026-03-02T00:00:00Z", 2000},
      {"not a time", "2026-03-02T00:00:00Z", 0},
  };
  for (const auto& [start, end, offset] : windows) {
    const InstallSet me = {"me", "laptop"};
    const json::Tree tree = to_tree(build_plan(index, me, *folded, start, end, offset));
    EXPECT_EQ(write_my_plan(index, me, *folded, start, end, offset), json::write_tree(tree)) << start << " " << offset;
  }
  // The seed reaches what the text writes: every section, both null and
  // set optional fields, tries, and a collection without a label.
  const json::Tree plan =
      to_tree(build_plan(index, {"me"}, *folded, "2026-03-01T00:00:00Z", "2026-03-02T00:00:00Z", 0));
  std::set<std::string> seen;
  for (const char* section : {"today", "past", "flexible", "scheduled"}) {
    if (!plan[section].empty()) seen.insert(section);
    for (const auto& item : plan[section]) {
      if (!item["color"].is_null()) seen.insert("color");
      if (item["special"] == true) seen.insert("special");
      if (item["done"] == true) seen.insert("done");
      if (item["sameDayTryCount"] != 0) seen.insert("tries");
      if (item["thingsCollectionLabel"] == "ghöst-pa") seen.insert("unlabelled collection");
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"today", "past", "flexible", "scheduled", "color", "special", "done", "tries",
                                         "unlabelled collection"}));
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
