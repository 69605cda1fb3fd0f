#include <gtest/gtest.h>

#include <vector>

#include "core/commands/rank_placement.hpp"
#include "core/commands/order_keys.hpp"
#include "core/events/domain.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/things/thing_index.hpp"
#include "core/things/thing_rank.hpp"

namespace orvane::commands {
namespace {

ThingRecord record(std::string id, std::string parent, std::optional<std::string> rank, std::string created_ts = "t") {
  ThingRecord r;
  r.id = std::move(id);
  r.parent_id = std::move(parent);
  r.rank = std::move(rank);
  r.created_ts = std::move(created_ts);
  return r;
}

// An index as the fold keeps it: records, parents and child lists agree.
ThingIndex index_of(std::vector<ThingRecord> live, std::vector<ThingRecord> deleted = {}) {
  ThingIndex index;
  for (auto* group : {&live, &deleted}) {
    for (auto& r : *group) {
      index.parent_by_child.emplace(r.id, r.parent_id);
      index.children_by_parent[r.parent_id].push_back(r.id);
      if (group == &live) {
        index.visible.insert(r.id);
        index.records.emplace(r.id, r);
      } else {
        index.deleted_records.emplace(r.id, r);
      }
    }
  }
  return index;
}

TEST(RankPlacement, NewChild) {
  const ThingIndex index = index_of(
      {
          record("b", "p", "000001jk|b"),
          record("a", "p", "000000rs|a"),
          record("other", "q", "000000aa|other"),
      },
      {record("gone", "p", "0000000a|gone")});
  struct Case {
    std::string parent;
    bool bottom;
    ChildRankPlacement expected;
  };
  const std::vector<Case> cases = {
      {"p", true, {"000002bc00000000|new", "Placed at 3 / 3"}},
      {"p", false, {"000000dw00000000|new", "Placed at 1 / 3"}},
      {"empty", true, {"000000rs00000000|new", "Placed at 1 / 1"}},
      {"empty", false, {"000000rs00000000|new", "Placed at 1 / 1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(new_child_rank_placement(index, c.parent, "new", c.bottom, "t"), c.expected)
        << c.parent << (c.bottom ? " bottom" : " top");
  }
}

TEST(RankPlacement, NeighbourWithoutKey) {
  // A sibling without a key sorts last: placing at the bottom next to it
  // falls back to the default key of the sibling count.
  const ThingIndex index = index_of({record("a", "p", "000000rs|a"), record("z", "p", std::nullopt)});
  EXPECT_EQ(new_child_rank_placement(index, "p", "new", true, "t"),
            (ChildRankPlacement{"000002bc00000000|new", "Placed at 2 / 3"}));
  EXPECT_EQ(new_child_rank_placement(index, "p", "new", false, "t"),
            (ChildRankPlacement{"000000dw00000000|new", "Placed at 1 / 3"}));
}

// The placement as sorting every sibling gives it.
ChildRankPlacement placement_by_sorting(const ThingIndex& index, std::string_view parent, std::string_view id,
                                        bool bottom, std::string_view created_ts) {
  std::vector<const ThingRecord*> siblings = sorted_siblings(index, parent);
  std::string base;
  if (siblings.empty()) {
    base = rank_between({}, {}, 0);
  } else if (bottom) {
    const auto& n = siblings.back()->rank;
    base = n ? rank_between(*n, {}, siblings.size()) : rank_between({}, {}, siblings.size());
  } else {
    const auto& n = siblings.front()->rank;
    base = n ? rank_between({}, *n, 0) : rank_between({}, {}, 0);
  }
  ChildRankPlacement out;
  out.rank = rank_with_suffix(base, id);
  ThingRecord provisional = record(std::string(id), std::string(parent), out.rank, std::string(created_ts));
  siblings.push_back(&provisional);
  out.extra_indicator =
      thing_rank_extra_indicator(std::nullopt, rank_sorted_position_1based(siblings, id, std::nullopt), siblings.size());
  return out;
}

// Groups mixing keyed and keyless siblings, equal keys broken by creation
// time and id, and new ids that sort before, among and after them: the one
// pass gives what sorting every sibling gives.
TEST(RankPlacement, NewChildMatchesTheSortedSiblings) {
  const std::vector<std::optional<std::string>> ranks = {"000000rs|m", "000000rs|m", "000001jk|b", std::nullopt,
                                                         "000000dw|a", "zz",         std::nullopt, "000000rs|c"};
  for (std::size_t n = 0; n <= ranks.size(); ++n) {
    std::vector<ThingRecord> live;
    for (std::size_t i = 0; i < n; ++i) {
      live.push_back(record("k" + std::to_string((i * 5) % 8), "p", ranks[i], i % 3 == 0 ? "t1" : "t0"));
    }
    const ThingIndex index = index_of(live, {record("gone", "p", "00000000|gone")});
    for (const char* id : {"a", "k4", "zzz"}) {
      for (const char* created : {"t0", "t9"}) {
        for (bool bottom : {true, false}) {
          EXPECT_EQ(new_child_rank_placement(index, "p", id, bottom, created),
                    placement_by_sorting(index, "p", id, bottom, created))
              << n << " " << id << " " << created << (bottom ? " bottom" : " top");
        }
      }
    }
  }
}

std::vector<std::string> sibling_ids(const ThingIndex& index, std::string_view parent) {
  std::vector<std::string> ids;
  for (const ThingRecord* r : sorted_siblings(index, parent)) ids.push_back(r->id);
  return ids;
}

TEST(RankPlacement, SiblingsFollowMovesAndDeletionsOfTheFold) {
  const std::string ts = "2026-01-01T10:00:00Z";
  std::vector<StoredDomainEvent> events;
  auto add = [&](DomainEvent e) { events.push_back({static_cast<std::int64_t>(events.size() + 1), std::move(e)}); };
  for (const char* id : {"a", "b", "c", "d"}) add(ThingCreated{id, "p", id, "me", "task", "", "en", ts});
  add(ThingRankSet{"r1", "d", "000000aa|d", "me", ts, std::nullopt});
  add(ThingParentSet{"m1", "b", "q", "me", ts});
  add(ThingDeleted{"x1", "c", "me", ts});
  add(ThingCreated{"e", "q", "e", "me", "task", "", "en", ts});
  add(ThingParentSet{"m2", "e", "p", "me", ts});
  const ThingIndex index = build_thing_index_silent(events);

  EXPECT_EQ(sibling_ids(index, "p"), (std::vector<std::string>{"d", "a", "e"}));
  EXPECT_EQ(sibling_ids(index, "q"), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(sibling_ids(index, "c").empty());
  EXPECT_TRUE(sibling_ids(index, "nobody").empty());
}

StoredDomainEvent rank_set(std::int64_t seq, std::string thing, std::string timestamp) {
  ThingRankSet e;
  e.id = "e" + std::to_string(seq);
  e.thing_id = std::move(thing);
  e.rank = "000000rs";
  e.timestamp = std::move(timestamp);
  return {seq, DomainEvent{std::move(e)}};
}

TEST(RankPlacement, LatestRankTimestamp) {
  ThingLabelSet label;
  label.thing_id = "a";
  label.timestamp = "2099-01-01T00:00:00Z";
  const std::vector<StoredDomainEvent> events = {
      rank_set(1, "a", "2026-01-01T10:00:00.5Z"),
      rank_set(2, "a", "2026-01-01T10:00:00.55Z"),  // later, though it sorts first as text
      rank_set(3, "a", "not a time"),                // foreign junk: skipped
      rank_set(4, "a", "2026-01-01T11:00:00.55+01:00"),  // same instant as seq 2
      rank_set(5, "b", "2030-01-01T00:00:00Z"),
      {6, DomainEvent{label}},
  };
  auto latest = latest_rank_timestamp(events, "a");
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(format_rfc3339(*latest).value(), "2026-01-01T10:00:00.55Z");

  EXPECT_FALSE(latest_rank_timestamp(events, "c").has_value());
  const std::vector<StoredDomainEvent> junk_only = {rank_set(1, "a", "junk")};
  EXPECT_FALSE(latest_rank_timestamp(junk_only, "a").has_value());

  auto offset = latest_rank_timestamp(std::span(events).subspan(3, 1), "a");
  ASSERT_TRUE(offset.has_value());
  EXPECT_EQ(format_rfc3339(*offset).value(), "2026-01-01T11:00:00.55+01:00");
}

}  // namespace
}  // namespace orvane::commands
