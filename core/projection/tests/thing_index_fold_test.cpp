// The fold of stored events into a thing index, the in-place apply of
// single-property events, and the incremental fold against the full one.

#include "core/projection/thing_index_fold.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_FOLD_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVANE_FOLD_TEST_SANITIZED 1
#endif
#endif
#ifdef ORVANE_FOLD_TEST_SANITIZED
// The sanitizers' allocator counts what it hands out.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "core/events/domain.hpp"
#include "core/things/text_thing_field_projection.hpp"
#include "core/things/thing_index.hpp"

namespace orvane {
namespace {

namespace ttfp = text_thing_field_projection;

class Log {
 public:
  Log& add(DomainEvent e) {
    events.push_back(StoredDomainEvent{static_cast<std::int64_t>(events.size() + 1), std::move(e)});
    return *this;
  }
  Log& created(std::string id, std::string parent, std::string label = "label", std::string ts = "T1") {
    return add(ThingCreated{id, parent, label, "dev", "task", "", "", ts});
  }
  ThingIndex build() const { return build_thing_index_silent(events); }
  std::vector<StoredDomainEvent> events;
};

ThingRankSet rank_set(std::string thing, std::string rank, std::string ts, std::string id = "r") {
  return ThingRankSet{id, thing, rank, "dev", ts, std::nullopt};
}

TEST(BuildThingIndex, EmptyInputGivesAnEmptyIndex) { EXPECT_EQ(Log().build(), ThingIndex{}); }

TEST(BuildThingIndex, LaterEventInInputWinsForProperties) {
  Log log;
  log.created("a", "")
      .add(ThingLabelSet{"e0", "a", "first", "dev", "T"})
      .add(ThingLabelSet{"e00", "a", "second", "dev", "T"})
      .add(ThingStatusSet{"e1", "a", "done", "dev", "2024-05-02T00:00:00Z"})
      .add(ThingStatusSet{"e2", "a", "doing", "dev", "2024-05-01T00:00:00Z"})
      .add(ThingLabelSet{"e3", "ghost", "never created", "dev", "T"});
  ThingIndex index = log.build();
  const ThingRecord& a = index.records.at("a");
  EXPECT_EQ(a.label, "second");
  EXPECT_EQ(a.status, "doing");
  EXPECT_EQ(a.status_ts, "2024-05-01T00:00:00Z");
  EXPECT_EQ(a.thing_type, "task");
  EXPECT_EQ(index.labels.at("ghost"), "never created");
  EXPECT_FALSE(index.records.contains("ghost"));
  EXPECT_FALSE(index.visible.contains("ghost"));
  EXPECT_EQ(index.children_by_parent.at(""), std::vector<std::string>{"a"});
  EXPECT_FALSE(a.rank);  // top-level things never get an invented rank
}

// A store can hold a thing's edits before its creation (taken in out of the
// relay's order); the creation does not undo them, so the index is the one
// the creation-first order gives, built in one go or event by event.
TEST(BuildThingIndex, EditsStoredBeforeTheCreationStand) {
  const std::vector<DomainEvent> created = {
      ThingCreated{"p1", "", "first parent", "dev", "task", "", "", "T0"},
      ThingCreated{"p2", "", "second parent", "dev", "task", "", "", "T0"},
  };
  const DomainEvent creation = ThingCreated{"x", "p1", "as created", "dev0", "task", "@a/b@1", "", "T1"};
  const std::vector<DomainEvent> edits = {
      ThingParentSet{"m", "x", "p2", "dev1", "T2"},
      ThingLabelSet{"l", "x", "renamed", "dev1", "T2"},
      ThingTypeVersionPublished{"v", "x", "@a/b", "2", "{}", "dev1", "T2"},
      ThingStatusSet{"s", "x", "done", "dev1", "T2"},
  };
  auto log_of = [&](std::size_t creation_at) {
    Log log;
    for (const auto& e : created) log.add(e);
    for (std::size_t i = 0; i <= edits.size(); ++i) {
      if (i == creation_at) log.add(creation);
      if (i < edits.size()) log.add(edits[i]);
    }
    return log;
  };
  const ThingIndex in_order = log_of(0).build();
  const ThingRecord& x = in_order.records.at("x");
  EXPECT_EQ(x.parent_id, "p2");
  EXPECT_EQ(x.label, "renamed");
  EXPECT_EQ(x.thing_type_version, "@a/b@2");
  EXPECT_EQ(x.status, "done");
  EXPECT_EQ(x.creator, "dev0");
  EXPECT_EQ(in_order.children_by_parent.at("p2"), std::vector<std::string>{"x"});
  EXPECT_FALSE(in_order.children_by_parent.contains("p1"));
  for (std::size_t at = 1; at <= edits.size(); ++at) {
    const Log log = log_of(at);
    EXPECT_EQ(log.build(), in_order) << "creation after " << at << " edits";
    // Event by event from an index that holds the parents only.
    ThingIndexFold fold = ThingIndexFold::from_events(std::span(log.events).first(created.size()));
    for (std::size_t i = created.size(); i < log.events.size(); ++i) fold.apply(log.events[i]);
    EXPECT_EQ(fold.index(), in_order) << "creation after " << at << " edits, applied one by one";
  }
}

// A move that would make a thing its own ancestor is left out, whether the
// loop runs through created things or through links of things not created
// yet; the index is the one without it, in the full fold and event by event.
TEST(BuildThingIndex, AMoveThatClosesALoopIsLeftOut) {
  struct Case {
    const char* name;
    std::vector<DomainEvent> moves;
    std::map<std::string, std::string> parents;  // of a, b, c after the moves
  };
  const std::vector<Case> cases = {
      {"under itself", {ThingParentSet{"m1", "a", "a", "dev", "T"}}, {{"a", "r"}, {"b", "a"}, {"c", "b"}}},
      {"under its child", {ThingParentSet{"m1", "a", "b", "dev", "T"}}, {{"a", "r"}, {"b", "a"}, {"c", "b"}}},
      {"under its grandchild", {ThingParentSet{"m1", "a", "c", "dev", "T"}}, {{"a", "r"}, {"b", "a"}, {"c", "b"}}},
      // Two devices, each move sound alone: c under s, and s under c.
      {"concurrent moves, the later closes the loop",
       {ThingParentSet{"m1", "c", "s", "dev0", "T"}, ThingParentSet{"m2", "s", "c", "dev1", "T"}},
       {{"a", "r"}, {"b", "a"}, {"c", "s"}}},
      {"through a thing not created yet",
       {ThingParentSet{"m1", "ghost", "c", "dev", "T"}, ThingParentSet{"m2", "a", "ghost", "dev", "T"}},
       {{"a", "r"}, {"b", "a"}, {"c", "b"}}},
      {"a sound move is taken", {ThingParentSet{"m1", "c", "a", "dev", "T"}}, {{"a", "r"}, {"b", "a"}, {"c", "a"}}},
      {"a loop opened by an earlier move is no loop",
       {ThingParentSet{"m1", "c", "r", "dev", "T"}, ThingParentSet{"m2", "a", "c", "dev", "T"}},
       {{"a", "c"}, {"b", "a"}, {"c", "r"}}},
  };
  for (const auto& c : cases) {
    Log log;
    log.created("r", "").created("a", "r").created("b", "a").created("c", "b").created("s", "r");
    const std::size_t built = log.events.size();
    for (const auto& m : c.moves) log.add(m);
    const ThingIndex index = log.build();
    for (const auto& [id, parent] : c.parents) {
      EXPECT_EQ(index.records.at(id).parent_id, parent) << c.name << ": " << id;
      EXPECT_EQ(resolve_things_collection_root_from_index(index, id), "r") << c.name << ": " << id;
    }
    EXPECT_TRUE(index.descendant_counts.kept) << c.name;
    ThingIndexFold fold = ThingIndexFold::from_events(std::span(log.events).first(built));
    for (std::size_t i = built; i < log.events.size(); ++i) fold.apply(log.events[i]);
    EXPECT_EQ(fold.index(), index) << c.name;
    EXPECT_TRUE(fold.index().descendant_counts.kept) << c.name;
  }
}

TEST(BuildThingIndex, RankFollowsTimestampThenSeq) {
  Log log;
  log.created("p", "").created("c", "p");
  log.add(rank_set("c", "late|c", "2024-05-01T10:00:00Z"))
      .add(rank_set("c", "early|c", "2024-05-01T11:00:00+02:00"));
  EXPECT_EQ(log.build().records.at("c").rank, "late|c");
  log.add(rank_set("c", "same-instant|c", "2024-05-01T12:00:00+02:00"));
  EXPECT_EQ(log.build().records.at("c").rank, "same-instant|c");
}

TEST(BuildThingIndex, LifecycleAndListing) {
  Log log;
  log.created("p", "").created("a", "p").created("b", "p").created("c", "a");
  log.add(ThingDeleted{"d1", "a", "dev", "T"}).add(ThingRestored{"r1", "b", std::nullopt, "dev", "T"});
  log.add(ThingDeleted{"d2", "b", "dev", "T"}).add(ThingRestored{"r2", "b", std::nullopt, "dev", "T"});
  ThingIndex index = log.build();
  EXPECT_TRUE(index.deleted_records.contains("a"));
  EXPECT_FALSE(index.visible.contains("a"));
  EXPECT_TRUE(index.records.contains("b"));
  EXPECT_TRUE(index.records.contains("c"));  // deletion does not cascade
  EXPECT_EQ(index.children_by_parent.at("p"), (std::vector<std::string>{"b", "a"}));  // visible first
  // Ranks are invented per map: the deleted sibling does not shift the visible one.
  EXPECT_EQ(index.records.at("b").rank, "000000rs|b");
  EXPECT_EQ(index.deleted_records.at("a").rank, "000000rs|a");
}

TEST(BuildThingIndex, InventedRanksFollowCreationTime) {
  Log log;
  log.created("p", "").created("x3", "p", "l", "T3").created("x1", "p", "l", "T1").created("x2", "p", "l", "T2");
  log.created("ranked", "p", "l", "T0").add(rank_set("ranked", "zz|ranked", "T"));
  ThingIndex index = log.build();
  EXPECT_EQ(index.records.at("x1").rank, "000000rs|x1");
  EXPECT_EQ(index.records.at("x2").rank, "000001jk|x2");
  EXPECT_EQ(index.records.at("x3").rank, "000002bc|x3");
  EXPECT_EQ(index.records.at("ranked").rank, "zz|ranked");
}

TEST(BuildThingIndex, PropertyEvents) {
  Log log;
  log.created("t", "", "  ");
  log.add(DoDateAdded{"e", "t", "2024-06-01", "dev", "T1"}).add(DoDateRemoved{"e", "t", "dev", "T2"});
  log.add(ThingAssigneeAdded{"e", "t", "B", "T"}).add(ThingAssigneeAdded{"e", "t", "A", "T"});
  log.add(ThingAssigneeAdded{"e", "t", "B", "T"}).add(ThingAssigneeRemoved{"e", "t", "Z", "T"});
  log.add(ThingLocationSet{"e", "t", "exact", " 12.5 ", "north", "u1", 3, "P", "dev", "T"});
  log.add(ThingTypeVersionPublished{"e", "t", "@orvane/text-thing", "2.0.0", "{}", "dev", "T"});
  log.add(ThingFieldValueSet{"e", "t", std::string(ttfp::kFieldNotes), R"("hello")", "", std::nullopt, "dev", "T"});
  log.add(ThingColorSet{"e", "t", "#112233", "dev", "T"})
      .add(ThingFieldValueCleared{"e", "t", std::string(ttfp::kFieldColor), std::nullopt, "dev", "T"});
  ThingIndex index = log.build();
  const ThingRecord& t = index.records.at("t");
  EXPECT_FALSE(t.do_date);
  EXPECT_FALSE(t.do_date_set_ts);
  EXPECT_EQ(t.assignees, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(t.location, (LocationData{"exact", 12.5, std::nullopt, "u1", 3, "P"}));
  EXPECT_EQ(t.thing_type_version, "@orvane/text-thing@2.0.0");
  EXPECT_EQ(t.notes, "hello");
  EXPECT_FALSE(t.color);
  EXPECT_EQ(t.status, "open");
  EXPECT_FALSE(t.status_ts);
  EXPECT_EQ(t.label, "Untitled thing [t]");
  EXPECT_EQ(index.labels.at("t"), "  ");
}

TEST(TryApplyIncremental, SinglePropertyEventsOnly) {
  Log log;
  log.created("p", "").created("t", "p").created("gone", "p").add(ThingDeleted{"d", "gone", "dev", "T"});
  ThingIndex index = log.build();
  const ThingIndex before = index;

  struct Case {
    DomainEvent event;
    bool applied;
  };
  const std::string status_field(ttfp::kFieldStatus);
  std::vector<Case> unchanged = {
      {ThingStatusSet{"e", "nobody", "done", "dev", "T"}, false},
      {ThingLabelSet{"e", "t", "new", "dev", "T"}, false},
      {rank_set("t", "a|t", "T"), false},
      {ThingCreated{"t", "p", "l", "dev", "task", "", "", "T"}, false},
      {ThingFieldValueCleared{"e", "t", "@state", std::nullopt, "dev", "T"}, false},
      {ThingFieldValueSet{"e", "t", status_field, "{not json", "", std::nullopt, "dev", "T"}, false},
      {ThingFieldValueSet{"e", "t", status_field, R"("x")", "@other/def@1", std::nullopt, "dev", "T"}, false},
      {ThingFieldValueCleared{"e", "t", "unknown-field", std::nullopt, "dev", "T"}, true},
  };
  for (auto& c : unchanged) {
    EXPECT_EQ(try_apply_stored_event_incremental(index, c.event), c.applied) << event_type(c.event);
    EXPECT_EQ(index, before) << event_type(c.event);
  }
  EXPECT_TRUE(try_apply_stored_event_incremental(index, ThingStatusSet{"e", "t", "done", "dev", "T9"}));
  EXPECT_EQ(index.records.at("t").status, "done");
  EXPECT_EQ(index.records.at("t").status_ts, "T9");
  EXPECT_TRUE(try_apply_stored_event_incremental(index, ThingColorSet{"e", "gone", "#000000", "dev", "T"}));
  EXPECT_EQ(index.deleted_records.at("gone").color, "#000000");

  // A record pinned to another definition declines an unqualified field value.
  index.records.at("t").thing_type_version = "@other/def@1.0.0";
  const ThingIndex pinned = index;
  EXPECT_FALSE(try_apply_stored_event_incremental(
      index, ThingFieldValueSet{"e", "t", status_field, R"("x")", "", std::nullopt, "dev", "T"}));
  EXPECT_EQ(index, pinned);
}

// Random logs over a few things: every kind the fold reads, parent moves that
// may form cycles, deletions, rank writes with clashing and unparsable
// timestamps, and events of things that are created later or never.
std::vector<StoredDomainEvent> random_log(std::mt19937& rng, int n) {
  const std::vector<std::string> ids = {"a", "b", "c", "d", "e", "f", "g", "h"};
  const std::vector<std::string> times = {"2024-01-01T00:00:00Z", "2024-01-01T01:00:00+01:00", "2024-01-02T00:00:00Z",
                                          "garbage", "T1", "T2"};
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  auto parent = [&]() { return rng() % 4 == 0 ? std::string() : pick(ids); };
  const std::vector<std::string> fields = {std::string(ttfp::kFieldStatus), std::string(ttfp::kFieldDoDate),
                                           std::string(ttfp::kFieldSpecial), std::string(ttfp::kFieldDuration),
                                           "@state"};
  const std::vector<std::string> values = {R"("done")", "true", "90", R"("")", "{bad", "null"};
  std::vector<StoredDomainEvent> out;
  for (int i = 0; i < n; ++i) {
    const std::string t = pick(ids);
    const std::string ts = pick(times);
    DomainEvent e;
    switch (rng() % 16) {
      case 0:
      case 1: e = ThingCreated{t, parent(), rng() % 3 ? "L" + t : "", "dev", "task", "", "", ts}; break;
      case 2: e = ThingParentSet{"p", t, parent(), "dev", ts}; break;
      case 3: e = ThingDeleted{"d", t, "dev", ts}; break;
      case 4: e = ThingRestored{"r", t, std::nullopt, "dev", ts}; break;
      case 5: e = rank_set(t, pick({"0001", "0002|x", ""}) + "|" + t, ts, "r" + std::to_string(rng() % 3)); break;
      case 6: e = ThingLabelSet{"l", t, pick({"", " x ", "a"}), "dev", ts}; break;
      case 7: e = ThingStatusSet{"s", t, pick({"done", "open", ""}), "dev", ts}; break;
      case 8: e = ThingAssigneeAdded{"aa", t, pick(ids), ts}; break;
      case 9: e = ThingAssigneeRemoved{"ar", t, pick(ids), ts}; break;
      case 10: e = ThingColorSet{"c", t, "#123456", "dev", ts}; break;
      case 11:
        e = ThingFieldValueSet{"f", t, pick(fields), pick(values), rng() % 2 ? "" : "@x/y@1", std::nullopt, "dev", ts};
        break;
      case 12: e = ThingFieldValueCleared{"f", t, pick(fields), std::nullopt, "dev", ts}; break;
      case 13: e = ThingTypeVersionPublished{"v", t, pick({"@orvane/text-thing", "@x/y"}), "1", "{}", "dev", ts}; break;
      case 14: e = DoDateAdded{"dd", t, "2024-09-09", "dev", ts}; break;
      default: e = PersonRenamed{"pr", "person", "name", ts}; break;
    }
    out.push_back(StoredDomainEvent{static_cast<std::int64_t>(i + 1), std::move(e)});
  }
  return out;
}

TEST(IncrementalFold, MatchesTheFullFoldAfterEveryEvent) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 300; ++round) {
    const auto log = random_log(rng, 40);
    // Start from a full fold of a random prefix, then apply the rest one by one.
    const std::size_t start = rng() % (log.size() / 2);
    ThingIndexFold fold = ThingIndexFold::from_events(std::span(log).first(start));
    for (std::size_t i = start; i < log.size(); ++i) {
      fold.apply(log[i]);
      const ThingIndex full = build_thing_index_silent(std::span(log).first(i + 1));
      ASSERT_EQ(fold.index(), full) << "round " << round << " after event " << i << " ("
                                    << event_type(log[i].event) << ")";
    }
  }
}

// One large keyless group, changed after the fold has started keeping it in
// order: children join at its start, middle and end, take a key, move out
// and back, are deleted and restored and are created again with another
// time. After every event the invented ranks are those of the full fold.
TEST(IncrementalFold, AKeptKeylessGroupFollowsEveryJoinAndLeave) {
  std::mt19937 rng(20261217);
  const auto ts = [](int n) { return "2026-01-01T00:" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ":00Z"; };
  std::vector<StoredDomainEvent> log;
  auto add = [&](DomainEvent e) { log.push_back({static_cast<std::int64_t>(log.size() + 1), std::move(e)}); };
  add(ThingCreated{"p", "", "P", "dev", "task", "", "", ts(0)});
  add(ThingCreated{"q", "", "Q", "dev", "task", "", "", ts(0)});
  for (int i = 0; i < 60; ++i) add(ThingCreated{"c" + std::to_string(i), "p", "L", "dev", "task", "", "", ts(10 + i % 40)});
  const std::size_t seeded = log.size();
  for (int i = 0; i < 120; ++i) {
    const std::string t = "c" + std::to_string(rng() % 70);  // c60.. are new
    switch (rng() % 6) {
      case 0: add(ThingCreated{t, "p", "L", "dev", "task", "", "", ts(static_cast<int>(rng() % 60))}); break;
      case 1: add(rank_set(t, "0001|" + t, "2026-02-01T00:00:00Z", "r" + std::to_string(i))); break;
      case 2: add(ThingParentSet{"m", t, rng() % 2 ? "q" : "p", "dev", ts(1)}); break;
      case 3: add(ThingDeleted{"d", t, "dev", ts(1)}); break;
      case 4: add(ThingRestored{"r", t, std::nullopt, "dev", ts(1)}); break;
      default: add(ThingLabelSet{"l", t, "M", "dev", ts(1)}); break;
    }
  }
  ThingIndexFold fold = ThingIndexFold::from_events(std::span(log).first(seeded));
  // A kept group points at its fold's own records: a copy made midway, and
  // a fold moved midway, go on as the full fold does, and so does the
  // original after it was copied. A copy taken before each event meets its
  // groups again on that event, built from the members' invented ranks:
  // every kind of change is also the first one a group sees.
  std::optional<ThingIndexFold> copy;
  for (std::size_t i = seeded; i < log.size(); ++i) {
    ThingIndexFold fresh = fold;
    fresh.apply(log[i]);
    ASSERT_EQ(fresh.index(), build_thing_index_silent(std::span(log).first(i + 1)))
        << "first change after a copy, event " << i << " (" << event_type(log[i].event) << ")";
    if (i == seeded + 40) copy.emplace(fold);
    if (i == seeded + 80) {
      ThingIndexFold moved = std::move(fold);
      fold = std::move(moved);
    }
    fold.apply(log[i]);
    const ThingIndex full = build_thing_index_silent(std::span(log).first(i + 1));
    ASSERT_EQ(fold.index(), full) << "after event " << i << " (" << event_type(log[i].event) << ")";
    if (copy) {
      copy->apply(log[i]);
      ASSERT_EQ(copy->index(), full) << "copy, after event " << i << " (" << event_type(log[i].event) << ")";
    }
  }
}

// Every id the index names, and one it does not.
std::vector<std::string> named_ids(const ThingIndex& index) {
  std::vector<std::string> ids = {"", "nobody"};
  for (const auto& [id, parent] : index.parent_by_child) ids.push_back(id);
  for (const auto& [parent, kids] : index.children_by_parent) ids.push_back(parent);
  return ids;
}

// Kept descendant counts equal the walk wherever the fold keeps them.
testing::AssertionResult counts_match_the_walk(const ThingIndex& index) {
  for (const auto& id : named_ids(index)) {
    const auto kept = kept_descendant_count(index, id);
    if (kept && *kept != thing_descendant_count(index, id)) {
      return testing::AssertionFailure() << "count of '" << id << "': kept " << *kept << ", walked "
                                         << thing_descendant_count(index, id);
    }
  }
  return testing::AssertionSuccess();
}

// The counts the fold keeps beside the tree, through moves, deletions,
// restores, cycles and things created after their children; the full fold
// keeps them whenever no cycle of visible things stands.
TEST(IncrementalFold, KeptDescendantCountsEqualTheWalk) {
  std::mt19937 rng(20261218);
  int kept_rounds = 0;
  for (int round = 0; round < 300; ++round) {
    const auto log = random_log(rng, 40);
    const std::size_t start = rng() % (log.size() / 2);
    ThingIndexFold fold = ThingIndexFold::from_events(std::span(log).first(start));
    ASSERT_TRUE(counts_match_the_walk(fold.index())) << "round " << round << " full fold of " << start;
    for (std::size_t i = start; i < log.size(); ++i) {
      fold.apply(log[i]);
      ASSERT_TRUE(counts_match_the_walk(fold.index()))
          << "round " << round << " after event " << i << " (" << event_type(log[i].event) << ")";
    }
    kept_rounds += fold.index().descendant_counts.kept;
    const ThingIndex full = build_thing_index_silent(log);
    ASSERT_TRUE(counts_match_the_walk(full)) << "round " << round;
  }
  // Many of these small logs close a cycle somewhere; the rest keep their
  // counts to the end, so the kept path is what most rounds check.
  EXPECT_GT(kept_rounds, 100);
}

TEST(IncrementalFold, CountsStopBeingKeptAtACycleAndAgainAfterARefold) {
  Log log;
  log.created("r", "").created("b", "a").created("c", "b");
  ThingIndexFold fold = ThingIndexFold::from_events(log.events);
  EXPECT_EQ(kept_descendant_count(fold.index(), "b"), 1u);
  // A move would be refused; a creation stored after its children, under its
  // own grandchild, closes a loop.
  log.created("a", "c");
  fold.apply(log.events.back());
  EXPECT_FALSE(fold.index().descendant_counts.kept);
  EXPECT_EQ(fold.index(), build_thing_index_silent(log.events));
  EXPECT_FALSE(build_thing_index_silent(log.events).descendant_counts.kept);
  // Broken again by a deletion: the walk stops at the deleted thing.
  log.add(ThingDeleted{"d", "b", "dev", "T3"});
  const ThingIndex refolded = build_thing_index_silent(log.events);
  EXPECT_TRUE(refolded.descendant_counts.kept);
  EXPECT_TRUE(counts_match_the_walk(refolded));
}

// Every kept last child is the one a walk of the parent's live children in
// sibling order finds, with their number.
testing::AssertionResult last_children_match_the_walk(const ThingIndex& index) {
  for (const auto& [parent, kept] : index.last_children) {
    const ThingRecord* last = nullptr;
    std::uint32_t live = 0;
    for (const auto& [id, r] : index.records) {
      if (r.parent_id != parent) continue;
      ++live;
      if (last == nullptr || compare_sibling_records(r, *last) > 0) last = &r;
    }
    if (last == nullptr || kept.id != last->id || kept.live != live) {
      return testing::AssertionFailure() << "under '" << parent << "': kept " << kept.id << " of " << kept.live
                                         << ", walked " << (last ? last->id : "none") << " of " << live;
    }
    const auto seen = index.kept_last_child(parent);
    if (!seen || seen->record != last || seen->live != live) return testing::AssertionFailure() << "accessor";
  }
  return testing::AssertionSuccess();
}

// Under q, keyless k0..k4 (keys 1000 to 5000) and r, which the last event
// keys at 4500: once it is applied, k4 is the last child.
Log keyed_among_keyless() {
  const auto ts = [](int n) { return "2026-01-01T00:" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ":00Z"; };
  Log log;
  log.created("q", "", "Q", ts(0));
  for (int i = 0; i < 5; ++i) log.created("k" + std::to_string(i), "q", "L", ts(10 + i));
  log.created("r", "q", "L", ts(30));
  log.add(rank_set("r", format_rank_key(4500) + "|r", ts(40), "r1"));
  return log;
}

// The last children the fold keeps through creations, rank writes, moves,
// deletions, restores and keyless groups that renumber, against the walk
// after every event; the full fold keeps none.
TEST(IncrementalFold, KeptLastChildrenEqualTheWalk) {
  std::mt19937 rng(20261219);
  std::size_t kept = 0;
  for (int round = 0; round < 400; ++round) {
    const auto log = random_log(rng, 60);
    const std::size_t start = rng() % (log.size() / 2);
    ThingIndexFold fold = ThingIndexFold::from_events(std::span(log).first(start));
    ASSERT_TRUE(fold.index().last_children.empty());
    for (std::size_t i = start; i < log.size(); ++i) {
      fold.apply(log[i]);
      ASSERT_TRUE(last_children_match_the_walk(fold.index()))
          << "round " << round << " after event " << i << " (" << event_type(log[i].event) << ")";
    }
    kept += fold.index().last_children.size();
  }
  EXPECT_GT(kept, 400u);

  // One large keyless group: joins in the middle renumber the last child.
  const auto ts = [](int n) { return "2026-01-01T00:" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ":00Z"; };
  Log log;
  log.created("p", "", "P", ts(0));
  for (int i = 0; i < 40; ++i) log.created("c" + std::to_string(i), "p", "L", ts(10 + i));
  ThingIndexFold fold = ThingIndexFold::from_events(log.events);
  for (int i = 0; i < 120; ++i) {
    const std::string t = "c" + std::to_string(rng() % 50);
    switch (rng() % 5) {
      case 0:
        log.created(t, "p", "L", ts(static_cast<int>(rng() % 60)));
        break;
      case 1:
        log.add(rank_set(t, format_rank_key(rng() % 60000) + "|" + t, ts(59), "r" + std::to_string(i)));
        break;
      case 2:
        log.add(ThingDeleted{"d", t, "dev", ts(1)});
        break;
      case 3:
        log.add(ThingRestored{"r", t, std::nullopt, "dev", ts(1)});
        break;
      default:
        log.add(ThingParentSet{"m", t, rng() % 3 ? "p" : "", "dev", ts(1)});
        break;
    }
    fold.apply(log.events.back());
    ASSERT_TRUE(last_children_match_the_walk(fold.index())) << "after event " << i;
  }
  EXPECT_TRUE(fold.index().kept_last_child("p"));
  EXPECT_FALSE(fold.index().kept_last_child("nobody"));

  // A keyless last child renumbered below a keyed sibling by a leave from
  // the middle of its group: the keyed one becomes the last.
  Log small = keyed_among_keyless();
  ThingIndexFold step = ThingIndexFold::from_events(std::span(small.events).first(small.events.size() - 1));
  step.apply(small.events.back());
  ASSERT_EQ(step.index().kept_last_child("q")->record->id, "k4");
  small.add(ThingDeleted{"d", "k1", "dev", ts(41)});
  step.apply(small.events.back());
  EXPECT_EQ(step.index().kept_last_child("q")->record->id, "r");
  EXPECT_EQ(step.index().kept_last_child("q")->live, 5u);
  EXPECT_TRUE(last_children_match_the_walk(step.index()));
}

// Three parents with 60 keyless children of clashing times (the first
// kRenumberingStart events), then `n` changes: joins at random times, rank
// writes around the invented keys, deletions, restores, moves, label
// changes (with `renames`) and placements under each parent, so that all
// three are kept.
constexpr std::size_t kRenumberingStart = 63;
Log renumbering_log(std::mt19937& rng, int n, bool renames) {
  const auto ts = [](int m) { return "2026-01-01T00:" + std::string(m < 10 ? "0" : "") + std::to_string(m) + ":00Z"; };
  Log log;
  const std::vector<std::string> parents{"p", "q", "s"};
  for (const auto& p : parents) log.created(p, "", "P", ts(0));
  for (int i = 0; i < 60; ++i) log.created("c" + std::to_string(i), parents[i % 3], "L", ts(10 + i % 40));
  for (int i = 0; i < n; ++i) {
    const std::string t = "c" + std::to_string(rng() % 70);
    const std::string& parent = parents[rng() % 3];
    unsigned kind = rng() % (renames ? 7 : 6);
    if (!renames && kind == 5) kind = 6;
    switch (kind) {
      case 0:
        log.created(t, parent, "L", ts(static_cast<int>(rng() % 60)));
        break;
      case 1:
        // Keys around the invented ones (1000 to 60000).
        log.add(rank_set(t, format_rank_key(rng() % 70000) + "|" + t, ts(59), "r" + std::to_string(i)));
        break;
      case 2:
        log.add(ThingDeleted{"d" + std::to_string(i), t, "dev", ts(1)});
        break;
      case 3:
        log.add(ThingRestored{"u" + std::to_string(i), t, std::nullopt, "dev", ts(1)});
        break;
      case 4:
        log.add(ThingParentSet{"m" + std::to_string(i), t, parent, "dev", ts(1)});
        break;
      case 5:
        log.add(ThingLabelSet{"l" + std::to_string(i), t, "renamed", "dev", ts(1)});
        break;
      default:
        log.created("n" + std::to_string(i), parent, "L", ts(static_cast<int>(rng() % 60)));
        break;
    }
  }
  return log;
}

// Keyless groups that renumber under parents whose last child is kept, with
// keyed siblings above, below and between the invented ranks: after every
// event the kept last children equal the walk and the index the full fold.
TEST(IncrementalFold, RenumberedGroupsKeepTheLastChildWithoutLosingTheWalk) {
  const auto ts = [](int n) { return "2026-01-01T00:" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ":00Z"; };
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    const Log log = renumbering_log(rng, 300, false);
    ThingIndexFold fold = ThingIndexFold::from_events(std::span(log.events).first(kRenumberingStart));
    for (std::size_t i = kRenumberingStart; i < log.events.size(); ++i) {
      fold.apply(log.events[i]);
      ASSERT_TRUE(last_children_match_the_walk(fold.index())) << "seed " << seed << " after event " << i;
    }
    EXPECT_EQ(fold.index(), log.build()) << "seed " << seed;
    EXPECT_TRUE(fold.index().kept_last_child("p"));
  }

  // A join in the middle lifts a keyless member past the keyed last child.
  Log small;
  small.created("p", "", "P", ts(0)).created("a", "p", "L", ts(10)).created("b", "p", "L", ts(20));
  small.created("k", "p", "L", ts(5)).add(rank_set("k", format_rank_key(2500) + "|k", ts(6)));
  ThingIndexFold step = ThingIndexFold::from_events(small.events);
  small.created("x", "p", "L", ts(30));  // places under p, which is then kept
  step.apply(small.events.back());
  small.add(rank_set("x", format_rank_key(100) + "|x", ts(31), "r2"));
  step.apply(small.events.back());
  ASSERT_EQ(step.index().kept_last_child("p")->record->id, "k");
  small.created("c", "p", "L", ts(15));  // a, c, b: b goes from 2000 to 3000
  step.apply(small.events.back());
  EXPECT_EQ(step.index().kept_last_child("p")->record->id, "b");
  EXPECT_EQ(step.index().kept_last_child("p")->live, 5u);
  EXPECT_TRUE(last_children_match_the_walk(step.index()));
}

// The kept last children of `a` are those of `b`, and those of a walk.
testing::AssertionResult same_kept_last_children(const ThingIndex& a, const ThingIndex& b) {
  if (a.last_children.size() != b.last_children.size()) {
    return testing::AssertionFailure() << a.last_children.size() << " kept against " << b.last_children.size();
  }
  for (const auto& [parent, kept] : a.last_children) {
    auto it = b.last_children.find(parent);
    if (it == b.last_children.end() || it->second.id != kept.id || it->second.live != kept.live) {
      return testing::AssertionFailure() << "under '" << parent << "'";
    }
  }
  return last_children_match_the_walk(a);
}

// Events folded in runs (apply_all: each group renamed once per run, its
// last children settled once) against the same events one by one: the same
// index, ranks and kept last children after every run, over small random
// logs and over long keyless groups under parents whose last child is kept,
// on the fold itself and on a copy that starts without its groups.
TEST(IncrementalFold, FoldingInRunsEqualsEventByEvent) {
  const auto check = [&](const std::vector<StoredDomainEvent>& log, std::size_t start, std::mt19937& rng) {
    ThingIndexFold stepped = ThingIndexFold::from_events(std::span(log).first(start));
    ThingIndexFold base = ThingIndexFold::from_events(std::span(log).first(start));
    // A few events one by one first, so that both hold some groups.
    const std::size_t warm = std::min(log.size(), start + rng() % 4);
    for (std::size_t i = start; i < warm; ++i) {
      stepped.apply(log[i]);
      base.apply(log[i]);
    }
    ThingIndexFold runs = rng() % 2 ? base : std::move(base);
    for (std::size_t i = warm; i < log.size();) {
      const std::size_t n = std::min(log.size() - i, std::size_t{1} + rng() % 40);
      for (std::size_t k = i; k < i + n; ++k) stepped.apply(log[k]);
      runs.apply_all(std::span(log).subspan(i, n));
      i += n;
      if (!(runs.index() == stepped.index())) return testing::AssertionFailure() << "index after event " << i;
      if (auto same = same_kept_last_children(runs.index(), stepped.index()); !same) {
        return same << " after event " << i;
      }
    }
    if (!(runs.index() == build_thing_index_silent(log))) return testing::AssertionFailure() << "against the full fold";
    return testing::AssertionSuccess();
  };
  std::mt19937 rng(20261220);
  for (int round = 0; round < 300; ++round) {
    const auto log = random_log(rng, 80);
    ASSERT_TRUE(check(log, rng() % (log.size() / 2), rng)) << "round " << round;
  }
  const auto ts = [](int n) { return "2026-01-01T00:" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ":00Z"; };
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 g(seed);
    ASSERT_TRUE(check(renumbering_log(g, 300, true).events, kRenumberingStart, g)) << "seed " << seed;
  }

  // A run whose leave from the middle of a group moves the kept keyless last
  // child below a keyed sibling: the keyed one becomes the last.
  Log small = keyed_among_keyless();
  ThingIndexFold step = ThingIndexFold::from_events(std::span(small.events).first(small.events.size() - 1));
  step.apply(small.events.back());
  ASSERT_EQ(step.index().kept_last_child("q")->record->id, "k4");
  small.add(ThingLabelSet{"l", "k0", "renamed", "dev", ts(41)});
  small.add(ThingDeleted{"d", "k1", "dev", ts(42)});
  step.apply_all(std::span(small.events).last(2));
  EXPECT_EQ(step.index().kept_last_child("q")->record->id, "r");
  EXPECT_EQ(step.index().kept_last_child("q")->live, 5u);
  EXPECT_EQ(step.index(), small.build());
}

// A run long enough to be settled on several threads (its groups renamed
// side by side, its parents walked side by side) against the same events
// one by one: the same index, ranks and kept last children, on the fold
// itself and on a copy whose chunks the original still shares (those
// renamed after the rest, once copied). Two long keyless groups and many
// short ones, under parents of which the fold keeps some last children.
TEST(IncrementalFold, ALongRunSettledOnSeveralThreadsEqualsEventByEvent) {
  const auto ts = [](std::uint64_t m) { return fmt::format("2026-01-01T{:02}:{:02}:00Z", m / 60 % 24, m % 60); };
  std::mt19937 rng(20261229);
  Log log;
  std::vector<std::string> parents{"long0", "long1"};
  for (int p = 0; p < 400; ++p) parents.push_back(fmt::format("p{}", p));
  for (const auto& p : parents) log.created(p, "", "P", ts(0));
  std::vector<std::string> things;
  const auto create_under = [&](const std::string& parent) {
    things.push_back(fmt::format("t{}", things.size()));
    log.created(things.back(), parent, "L", ts(1 + rng() % 600));
  };
  for (int i = 0; i < 1200; ++i) create_under(parents[i % 2]);
  for (int i = 0; i < 4000; ++i) create_under(parents[2 + i % 400]);
  // Placements under a few parents, so that the fold keeps their last child.
  for (int p = 0; p < 40; ++p) create_under(parents[rng() % parents.size()]);
  const std::size_t start = log.events.size() - 40;
  const auto pick = [&](const std::vector<std::string>& v) -> const std::string& { return v[rng() % v.size()]; };
  for (int i = 0; i < 2500; ++i) {
    const std::string& t = pick(things);
    switch (rng() % 8) {
      case 0: create_under(rng() % 3 ? pick(parents) : parents[rng() % 2]); break;
      case 1: log.created(t, pick(parents), "L", ts(rng() % 600)); break;
      case 2: log.add(rank_set(t, format_rank_key(rng() % 1300000) + "|" + t, ts(700), fmt::format("r{}", i))); break;
      case 3: log.add(ThingDeleted{fmt::format("d{}", i), t, "dev", ts(1)}); break;
      case 4: log.add(ThingRestored{fmt::format("u{}", i), t, std::nullopt, "dev", ts(1)}); break;
      case 5: log.add(ThingParentSet{fmt::format("m{}", i), t, rng() % 2 ? parents[rng() % 2] : pick(parents), "dev", ts(1)}); break;
      case 6: log.add(ThingLabelSet{fmt::format("l{}", i), t, "renamed", "dev", ts(1)}); break;
      default: log.add(ThingStatusSet{fmt::format("s{}", i), t, "done", "dev", ts(1)}); break;
    }
  }
  const std::span<const StoredDomainEvent> all(log.events);
  ThingIndexFold stepped = ThingIndexFold::from_events(all.first(start));
  for (const auto& e : all.subspan(start, 40)) stepped.apply(e);
  ThingIndexFold base = ThingIndexFold::from_events(all.first(start));
  for (const auto& e : all.subspan(start, 40)) base.apply(e);
  ASSERT_FALSE(base.index().last_children.empty());
  ThingIndexFold copy = base;
  const auto tail = all.subspan(start + 40);
  for (const auto& e : tail) stepped.apply(e);
  copy.apply_all(tail, 4);
  base.apply_all(tail, 4);
  const ThingIndex full = log.build();
  for (const ThingIndexFold* runs : {&base, &copy}) {
    SCOPED_TRACE(runs == &base ? "the fold" : "its copy");
    EXPECT_EQ(runs->index(), stepped.index());
    EXPECT_EQ(runs->index(), full);
    EXPECT_TRUE(same_kept_last_children(runs->index(), stepped.index()));
  }
  EXPECT_GT(stepped.index().last_children.size(), 300u);
}

// The fold in parts (as a start-up runs it while the log is still being
// read) against the whole fold, split at random points.
TEST(IncrementalFold, AddingInPartsEqualsTheWholeFold) {
  std::mt19937 rng(20261217);
  for (int round = 0; round < 200; ++round) {
    const auto log = random_log(rng, 60);
    ThingIndexFold fold;
    std::size_t at = 0;
    while (at < log.size()) {
      const std::size_t n = std::min<std::size_t>(log.size() - at, rng() % 12);
      fold.add(std::span(log).subspan(at, n));
      at += n;
    }
    fold.finish();
    ASSERT_EQ(fold.index(), build_thing_index_silent(log)) << "round " << round;
    EXPECT_EQ(fold.events_folded(), log.size());
  }
}

// A log of many things, whose index is built on several threads: it equals
// the one the event-by-event apply builds, and applying goes on from it as
// from a fold of one thread.
TEST(IncrementalFold, AManyThingFoldEqualsTheEventByEventOne) {
  std::mt19937 rng(7);
  std::vector<StoredDomainEvent> log;
  auto add = [&](DomainEvent e) { log.push_back({static_cast<std::int64_t>(log.size() + 1), std::move(e)}); };
  const int things = 9000;
  auto id = [](int i) { return "t" + std::to_string(i); };
  for (int i = 0; i < things; ++i) {
    add(ThingCreated{id(i), i < 10 ? "" : id(static_cast<int>(rng() % i)), "L", "dev", "task", "", "", "T" + std::to_string(rng() % 50)});
    const int t = static_cast<int>(rng() % (i + 1));
    switch (rng() % 5) {
      case 0: add(ThingDeleted{"d", id(t), "dev", "T"}); break;
      case 1: add(rank_set(id(t), std::to_string(rng() % 100) + "|" + id(t), "T" + std::to_string(rng() % 9))); break;
      case 2: add(ThingParentSet{"p", id(t), id(static_cast<int>(rng() % (i + 1))), "dev", "T"}); break;
      case 3: add(ThingStatusSet{"s", id(t), "done", "dev", "T"}); break;
      default: add(ThingRestored{"r", id(t), std::nullopt, "dev", "T"}); break;
    }
  }
  const std::size_t tail = 200;
  ThingIndexFold stepped;
  for (std::size_t i = 0; i + tail < log.size(); ++i) stepped.apply(log[i]);
  ThingIndexFold whole = ThingIndexFold::from_events(std::span(log).first(log.size() - tail));
  ASSERT_GT(whole.index().records.size() + whole.index().deleted_records.size(), 4096u);
  ASSERT_EQ(whole.index(), stepped.index());
  for (std::size_t i = log.size() - tail; i < log.size(); ++i) {
    whole.apply(log[i]);
    stepped.apply(log[i]);
  }
  EXPECT_EQ(whole.index(), stepped.index());
  EXPECT_EQ(whole.index(), build_thing_index_silent(log));
  EXPECT_TRUE(counts_match_the_walk(whole.index()));
}

// A copy made on several threads folds on as the fold it was made from:
// every map the later events touch (states, keyless groups, lists, counts)
// came along, whether it gathers every keyless group, takes only those the
// original held (these after the original changed them) or gives up
// gathering part of the way, and once the original is gone.
TEST(IncrementalFold, AParallelCopyFoldsOnAsTheOriginal) {
  std::mt19937 rng(11);
  std::vector<StoredDomainEvent> log;
  auto add = [&](DomainEvent e) { log.push_back({static_cast<std::int64_t>(log.size() + 1), std::move(e)}); };
  auto id = [](int i) { return "t" + std::to_string(i); };
  const int things = 24000;
  for (int i = 0; i < things; ++i) {
    add(ThingCreated{id(i), i < 10 ? "" : id(static_cast<int>(rng() % i)), "L", "dev", "task", "", "", "T"});
  }
  for (int i = 0; i < 3000; ++i) {
    const int t = static_cast<int>(rng() % things);
    switch (rng() % 5) {
      case 0: add(ThingDeleted{"d", id(t), "dev", "T"}); break;
      case 1: add(rank_set(id(t), std::to_string(rng() % 100) + "|" + id(t), "T" + std::to_string(rng() % 9))); break;
      case 2: add(ThingParentSet{"p", id(t), id(static_cast<int>(rng() % things)), "dev", "T"}); break;
      case 3: add(ThingLabelSet{"l", id(t), "renamed", "dev", "T"}); break;
      default: add(ThingRestored{"r", id(t), std::nullopt, "dev", "T"}); break;
    }
  }
  const std::size_t split = things + 1000, held = split + 1000;
  enum class Groups { Every, Held, GivenUp };
  for (const Groups groups : {Groups::Every, Groups::Held, Groups::GivenUp}) {
    SCOPED_TRACE(groups == Groups::Every ? "every group gathered"
                 : groups == Groups::Held ? "held groups taken"
                                          : "gathering given up");
    auto original = std::make_unique<ThingIndexFold>(ThingIndexFold::from_events(std::span(log).first(split)));
    // The original keeps the groups these events changed.
    for (std::size_t i = split; i < held; ++i) original->apply(log[i]);
    // Asked from both gathering threads: the third question on says stop,
    // so some groups are gathered and others are not.
    std::atomic<int> asked{0};
    const std::function<bool()> abandoned = [&asked] { return ++asked > 2; };
    ThingIndexFold copy = original->copy_in_parallel(groups != Groups::Held,
                                                     groups == Groups::GivenUp ? abandoned : std::function<bool()>{});
    if (groups == Groups::GivenUp) {
      EXPECT_GT(asked.load(), 2);
    }
    EXPECT_EQ(copy.index(), original->index());
    EXPECT_EQ(copy.events_folded(), original->events_folded());
    const std::size_t gone = held + (log.size() - held) / 2;
    for (std::size_t i = held; i < gone; ++i) {
      original->apply(log[i]);
      copy.apply(log[i]);
    }
    EXPECT_EQ(copy.index(), original->index());
    original.reset();
    for (std::size_t i = gone; i < log.size(); ++i) copy.apply(log[i]);
    EXPECT_EQ(copy.index(), build_thing_index_silent(log));
    EXPECT_TRUE(counts_match_the_walk(copy.index()));
  }
}

// The heap bytes in use on this thread's arena.
std::size_t allocated_now() {
#ifdef ORVANE_FOLD_TEST_SANITIZED
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// glibc's per-thread cache holds freed small chunks that mallinfo2 still
// counts as in use, so a measured copy served from it (after earlier tests
// freed their folds) looks smaller than it is. Holding more chunks of every
// cached size than the cache keeps empties it for the measurement.
class SmallChunkCacheEmptied {
 public:
  SmallChunkCacheEmptied() {
#ifndef ORVANE_FOLD_TEST_SANITIZED
    constexpr std::size_t kLargestCached = 1040, kStep = 16, kPerSize = 8;
    for (std::size_t size = 8; size <= kLargestCached; size += kStep)
      for (std::size_t i = 0; i < kPerSize; ++i) held_.push_back(std::malloc(size));
#endif
  }
  ~SmallChunkCacheEmptied() {
    for (void* p : held_) std::free(p);
  }
  SmallChunkCacheEmptied(const SmallChunkCacheEmptied&) = delete;
  SmallChunkCacheEmptied& operator=(const SmallChunkCacheEmptied&) = delete;

 private:
  std::vector<void*> held_;
};

// The estimate snapshot buffers are budgeted by is within a factor of two of
// what a copy of the fold really allocates, for folds of very different
// sizes and shapes of records.
TEST(FoldEstimate, IsWithinAFactorOfTwoOfACopy) {
  const auto uuid = [](int i) { return "c9f0f895-fb98-4b91-99f5-" + std::to_string(100000000000 + i); };
  struct Case {
    int things;
    bool rich;  // labels and statuses past the short-string buffer, some deleted
  };
  for (const Case c : {Case{300, false}, Case{5000, true}, Case{40000, false}, Case{40000, true}}) {
    std::vector<StoredDomainEvent> log;
    auto add = [&](DomainEvent e) { log.push_back({static_cast<std::int64_t>(log.size() + 1), std::move(e)}); };
    for (int i = 0; i < c.things; ++i) {
      const std::string parent = i < 10 ? "" : uuid(i / 7);
      add(ThingCreated{uuid(i), parent, c.rich ? "A label long enough for the heap " + std::to_string(i) : "L",
                       "install-0001", "task", "", "en", "2026-01-01T00:00:" + std::to_string(i % 60) + "Z"});
      if (c.rich && i % 3 == 0) add(ThingStatusSet{"s", uuid(i), "in_progress", "install-0001", "2026-02-01T00:00:00Z"});
      if (c.rich && i % 11 == 0) add(ThingDeleted{"d", uuid(i), "install-0001", "2026-02-01T00:00:00Z"});
    }
    const ThingIndexFold fold = ThingIndexFold::from_events(log);
    const SmallChunkCacheEmptied emptied;
    const std::size_t before = allocated_now();
    std::size_t used = 0;
    {
      const ThingIndexFold copy = fold;
      used = allocated_now() - before;
    }
    const double ratio = static_cast<double>(fold.estimated_bytes()) / static_cast<double>(used);
    EXPECT_GT(ratio, 0.5) << c.things << " things, rich " << c.rich << ": estimated " << fold.estimated_bytes()
                          << ", copied " << used;
    EXPECT_LT(ratio, 2.0) << c.things << " things, rich " << c.rich << ": estimated " << fold.estimated_bytes()
                          << ", copied " << used;
  }
  EXPECT_EQ(ThingIndexFold().estimated_bytes(), 0u);
}

}  // namespace
}  // namespace orvane
