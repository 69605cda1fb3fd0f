// A fold whose states, records and other maps its copies share chunk by chunk,
// against a plain fold (built afresh from the log, holding maps of its own)
// after every event of seeded logs, while reader threads hold copies taken
// along the way and other copies fold on by themselves, as the projection's
// snapshots do.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/events/domain.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/things/thing_index.hpp"
#include "core/things/thing_rank.hpp"

namespace orvane {
namespace {

// The chunks `records` holds (a slot no entry hashed to holds none): every
// one of them is shared with a fresh copy.
std::size_t held_chunks(const RecordMap& records) {
  const RecordMap probe = records;
  return probe.shared_chunks();
}

// What the fold keeps beside the compared maps, as the child lists and
// records tell it: the descendant counts (while kept) and each kept last
// child, the last of its parent's live children with their number.
bool derived_sound(const ThingIndex& index) {
  if (index.descendant_counts.kept) {
    ThingIndex recounted = index;
    recount_descendants(recounted);
    if (!recounted.descendant_counts.kept || !(recounted.descendant_counts.below == index.descendant_counts.below)) {
      return false;
    }
  }
  for (const auto& [parent, last] : index.last_children) {
    const ThingRecord* kept = index.record(last.id);
    if (kept == nullptr || kept->parent_id != parent) return false;
    std::uint32_t live = 0;
    const auto list = index.children_by_parent.find(parent);
    if (list == index.children_by_parent.end()) return false;
    for (const auto& child : list->second) {
      const ThingRecord* r = index.record(child);
      if (r == nullptr || r->parent_id != parent) continue;
      ++live;
      if (compare_sibling_records(*r, *kept) > 0) return false;
    }
    if (live != last.live) return false;
  }
  return true;
}

// The chunks each of the index's maps holds, and those of them shared with
// another copy.
struct Chunks {
  const char* map;
  std::size_t held = 0, shared = 0;
};
std::vector<Chunks> index_chunks(const ThingIndex& x) {
  std::vector<Chunks> out;
  const auto add = [&](const char* name, const auto& map) {
    out.push_back({name, map.chunk_count(), map.shared_chunks()});
  };
  add("records", x.records);
  add("deleted records", x.deleted_records);
  add("labels", x.labels);
  add("parent links", x.parent_by_child);
  add("child lists", x.children_by_parent);
  add("visible set", x.visible);
  add("descendant counts", x.descendant_counts.below);
  add("last children", x.last_children);
  return out;
}
bool all_shared(const ThingIndex& x) {
  for (const Chunks& c : index_chunks(x)) {
    if (c.shared != c.held) return false;
  }
  return true;
}

// A few parents with long keyless groups, and events that renumber them:
// joins at random times, keys around the invented ones, deletions and
// restores, moves, renames, edits and things created late.
std::vector<StoredDomainEvent> seeded_log(std::mt19937& rng, int things, int changes) {
  const auto ts = [](unsigned m) { return "2026-01-01T00:" + std::string(m < 10 ? "0" : "") + std::to_string(m) + ":00Z"; };
  std::vector<StoredDomainEvent> log;
  auto add = [&](DomainEvent e) { log.push_back({static_cast<std::int64_t>(log.size() + 1), std::move(e)}); };
  const std::vector<std::string> parents{"p", "q", "s", "u"};
  for (const auto& p : parents) add(ThingCreated{p, "", "P", "dev", "task", "", "", ts(0)});
  const auto id = [](unsigned i) { return "c9f0f895-fb98-4b91-99f5-" + std::to_string(100000 + i); };
  for (int i = 0; i < things; ++i) {
    add(ThingCreated{id(i), parents[i % 4], "L", "dev", "task", "", "", ts(10 + i % 40)});
  }
  for (int i = 0; i < changes; ++i) {
    const std::string t = id(rng() % (things + things / 8));  // past `things`: created later, or never
    const std::string& parent = parents[rng() % 4];
    const std::string n = std::to_string(i);
    switch (rng() % 9) {
      case 0: add(ThingCreated{t, parent, "L", "dev", "task", "", "", ts(rng() % 60)}); break;
      case 1: add(ThingRankSet{"r" + n, t, format_rank_key(rng() % 70000) + "|" + t, "dev", ts(59), std::nullopt}); break;
      case 2: add(ThingDeleted{"d" + n, t, "dev", ts(1)}); break;
      case 3: add(ThingRestored{"u" + n, t, std::nullopt, "dev", ts(1)}); break;
      case 4: add(ThingParentSet{"m" + n, t, rng() % 5 ? parent : id(rng() % things), "dev", ts(1)}); break;
      case 5: add(ThingLabelSet{"l" + n, t, "renamed " + n, "dev", ts(1)}); break;
      case 6: add(ThingStatusSet{"s" + n, t, "done", "dev", ts(2)}); break;
      case 7: add(ThingAssigneeAdded{"a" + n, t, "install-0001", ts(2)}); break;
      default: add(ThingColorSet{"c" + n, t, "#12345" + std::to_string(i % 10), "dev", ts(2)}); break;
    }
  }
  return log;
}

TEST(SharedRecordsFold, EqualsAPlainFoldAfterEveryEventWhileCopiesAreHeldAndFoldOn) {
  constexpr std::size_t kEvery = 40;
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::vector<StoredDomainEvent> log = seeded_log(rng, 300, 600);
    const std::size_t start = 304;  // the creations, folded at once
    // The plain fold at each point a copy is taken, and at the end.
    std::vector<std::shared_ptr<const ThingIndex>> plain_at(log.size() + 1);
    for (std::size_t n = start; n <= log.size(); n += kEvery) {
      plain_at[n] = std::make_shared<const ThingIndex>(build_thing_index_silent(std::span(log).first(n)));
    }
    plain_at[log.size()] = std::make_shared<const ThingIndex>(build_thing_index_silent(log));

    std::atomic<int> failures{0};
    std::vector<std::jthread> threads;  // joined also when an ASSERT below returns early
    ThingIndexFold fold = ThingIndexFold::from_events(std::span(log).first(start));
    for (std::size_t i = start; i < log.size(); ++i) {
      if ((i - start) % kEvery == 0) {
        // A reader holds a copy of this point and reads it again and again
        // while everything else changes; another copy folds on alone.
        auto held = std::make_shared<const ThingIndexFold>(fold);
        EXPECT_EQ(held->index().records.shared_chunks(), held_chunks(held->index().records));
        EXPECT_TRUE(all_shared(held->index()));
        EXPECT_EQ(held->state_chunks().shared, held->state_chunks().held);
        threads.emplace_back([held, expected = plain_at[i], &failures] {
          if (!derived_sound(held->index())) ++failures;
          for (int round = 0; round < 20; ++round) {
            if (!(held->index() == *expected)) ++failures;
          }
        });
        threads.emplace_back([copy = fold, &log, &plain_at, &failures, i]() mutable {
          for (std::size_t j = i; j < log.size(); ++j) {
            copy.apply(log[j]);
            if (plain_at[j + 1] && (!(copy.index() == *plain_at[j + 1]) || !derived_sound(copy.index()))) ++failures;
          }
        });
      }
      fold.apply(log[i]);
      ASSERT_EQ(fold.index(), build_thing_index_silent(std::span(log).first(i + 1)))
          << "after event " << i << " (" << event_type(log[i].event) << ")";
      ASSERT_TRUE(derived_sound(fold.index())) << "after event " << i << " (" << event_type(log[i].event) << ")";
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(fold.index(), *plain_at[log.size()]);
  }
}

// A copy holds of its own only the chunks of the entries it changed: edits
// of a few things' own fields, renames, moves and deletions leave every
// other chunk of every map shared with the fold it was copied from, and both
// fold on alike. The things moved and deleted hold ranks of their own (a
// keyless one leaving its group renames the members after it).
TEST(SharedRecordsFold, ACopyHoldsOnlyTheChunksOfWhatItChanged) {
  std::mt19937 rng(7);
  std::vector<StoredDomainEvent> log = seeded_log(rng, 2000, 0);
  const auto id = [](unsigned i) { return "c9f0f895-fb98-4b91-99f5-" + std::to_string(100000 + i); };
  auto add = [&](DomainEvent e) { log.push_back({static_cast<std::int64_t>(log.size() + 1), std::move(e)}); };
  std::vector<std::string> ranked;
  for (unsigned k = 0; k < 8; ++k) {
    ranked.push_back(id(k * 241 % 2000));
    add(ThingRankSet{"r", ranked.back(), format_rank_key(k + 1), "dev", "T", std::nullopt});
  }
  const std::size_t start = log.size();
  constexpr int kEdits = 20;
  for (int i = 0; i < kEdits; ++i) {
    const std::string t = id(rng() % 2000);
    switch (i % 5) {
      case 0: add(ThingLabelSet{"l", t, "renamed", "dev", "T"}); break;
      case 1: add(ThingStatusSet{"s", t, "done", "dev", "T"}); break;
      case 2: add(ThingParentSet{"m", ranked[rng() % ranked.size()], id(rng() % 2000), "dev", "T"}); break;
      case 3: add(ThingDeleted{"d", ranked[rng() % ranked.size()], "dev", "T"}); break;
      default: add(ThingColorSet{"c", t, "#123456", "dev", "T"}); break;
    }
  }
  ThingIndexFold fold = ThingIndexFold::from_events(std::span(log).first(start));
  ThingIndexFold copy = fold;
  const std::size_t chunks = held_chunks(copy.index().records);
  ASSERT_GT(chunks, 64u);
  ASSERT_TRUE(all_shared(copy.index()));
  const auto with_states = [](const ThingIndexFold& f) {
    std::vector<Chunks> out = index_chunks(f.index());
    out.push_back({"states", f.state_chunks().held, f.state_chunks().shared});
    return out;
  };
  const std::vector<Chunks> before = with_states(copy);
  ASSERT_EQ(before.back().shared, before.back().held);
  for (std::size_t i = start; i < log.size(); ++i) copy.apply(log[i]);
  EXPECT_GE(copy.index().records.shared_chunks() + kEdits, chunks);
  // An event changes at most a few entries of each map (its thing's own,
  // its old and new parents' lists, counts and last children, and theirs
  // up the short chain here), and each change at most splits a chunk.
  constexpr std::size_t kMostPerEvent = 3;
  const std::vector<Chunks> after = with_states(copy);
  for (std::size_t m = 0; m < after.size(); ++m) {
    SCOPED_TRACE(after[m].map);
    EXPECT_GE(after[m].shared + 2 * kEdits * kMostPerEvent, before[m].held);
  }
  // Enough chunks that a map copied whole would show.
  EXPECT_GT(before[2].held, 2 * kEdits * kMostPerEvent);
  EXPECT_GT(before.back().held, 2 * kEdits * kMostPerEvent);
  EXPECT_EQ(fold.index(), build_thing_index_silent(std::span(log).first(start)));
  for (std::size_t i = start; i < log.size(); ++i) fold.apply(log[i]);
  EXPECT_EQ(fold.index(), copy.index());
  EXPECT_EQ(fold.index(), build_thing_index_silent(log));
}

// A copy keeps the keyless groups the fold it came from held, and they stay
// sound after the copy has made its own the chunks of the states and
// records it changed and the fold it came from is gone (its chunks freed):
// the copy folds on as a plain fold, event by event.
TEST(SharedRecordsFold, ACopyKeepsItsKeylessGroupsWhenTheFoldItCameFromIsGone) {
  for (const unsigned seed : {4u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::vector<StoredDomainEvent> log = seeded_log(rng, 300, 500);
    const std::size_t start = 304, mid = 450, dropped_at = 560;
    auto source = std::make_unique<ThingIndexFold>(ThingIndexFold::from_events(std::span(log).first(start)));
    for (std::size_t i = start; i < mid; ++i) source->apply(log[i]);
    ASSERT_GT(source->groups_held(), 0u);
    ThingIndexFold copy = *source;
    EXPECT_EQ(copy.groups_held(), source->groups_held());
    // Both change chunks the other still holds, then the source goes.
    for (std::size_t i = mid; i < dropped_at; ++i) {
      source->apply(log[i]);
      copy.apply(log[i]);
    }
    EXPECT_EQ(copy.index(), source->index());
    source.reset();
    for (std::size_t i = dropped_at; i < log.size(); ++i) {
      copy.apply(log[i]);
      ASSERT_EQ(copy.index(), build_thing_index_silent(std::span(log).first(i + 1)))
          << "after event " << i << " (" << event_type(log[i].event) << ")";
      ASSERT_TRUE(derived_sound(copy.index())) << "after event " << i;
    }
  }
}

// Runs that rename long keyless groups (apply_all renames each once per
// run, writing the records it reached in earlier runs where they are) equal
// a plain fold after every run, whatever happens between the runs: a copy
// taken and held, the records taken from an equal fold, the fold moved, or
// a copy folding on once the fold it came from is gone. Each fold and copy
// set aside still equals the plain fold of its point at the end: no rename
// wrote into a chunk another copy holds.
TEST(SharedRecordsFold, RunsRenamingLongGroupsEqualAPlainFoldWhateverHappensBetweenThem) {
  enum class Between { Nothing, CopyHeld, RecordsShared, Moved, CopyGoesOn };
  const std::pair<const char*, Between> cases[] = {
      {"nothing", Between::Nothing},
      {"a copy taken and held", Between::CopyHeld},
      {"the records taken from an equal fold", Between::RecordsShared},
      {"the fold moved", Between::Moved},
      {"a copy going on without the fold it came from", Between::CopyGoesOn},
  };
  for (const auto& [what, between] : cases) {
    for (const unsigned seed : {11u, 12u}) {
      SCOPED_TRACE(std::string(what) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      const std::vector<StoredDomainEvent> log = seeded_log(rng, 1200, 900);
      const std::size_t start = 1204;
      auto fold = std::make_unique<ThingIndexFold>(ThingIndexFold::from_events(std::span(log).first(start)));
      // Set aside along the way, with the number of events each reflects.
      std::vector<std::pair<std::unique_ptr<ThingIndexFold>, std::size_t>> aside;
      std::size_t runs = 0;
      for (std::size_t i = start; i < log.size(); ++runs) {
        const std::size_t n = std::min(log.size() - i, std::size_t{1} + rng() % 60);
        fold->apply_all(std::span(log).subspan(i, n));
        i += n;
        ASSERT_EQ(fold->index(), build_thing_index_silent(std::span(log).first(i))) << "after event " << i;
        ASSERT_TRUE(derived_sound(fold->index())) << "after event " << i;
        if (runs % 3 != 0) continue;
        switch (between) {
          case Between::Nothing: break;
          case Between::CopyHeld: aside.emplace_back(std::make_unique<ThingIndexFold>(*fold), i); break;
          case Between::RecordsShared: {
            auto same = std::make_unique<ThingIndexFold>(ThingIndexFold::from_events(std::span(log).first(i)));
            ThingIndex dropped;
            fold->share_records(*same, dropped);
            aside.emplace_back(std::move(same), i);
            break;
          }
          case Between::Moved: fold = std::make_unique<ThingIndexFold>(std::move(*fold)); break;
          case Between::CopyGoesOn: {
            auto copy = std::make_unique<ThingIndexFold>(*fold);
            aside.emplace_back(std::move(fold), i);
            fold = std::move(copy);
            break;
          }
        }
      }
      ASSERT_GT(runs, 20u);
      for (const auto& [held, at] : aside) {
        EXPECT_EQ(held->index(), build_thing_index_silent(std::span(log).first(at))) << "set aside after event " << at;
      }
    }
  }
}

// Two folds of the same events made apart hold records of their own; one
// that takes the other's shares every chunk with it, reads as before, and
// both fold on alike from there.
TEST(SharedRecordsFold, AFoldTakingTheRecordsOfAnEqualOneSharesThemAndFoldsOn) {
  std::mt19937 rng(9);
  const std::vector<StoredDomainEvent> log = seeded_log(rng, 400, 400);
  const std::size_t split = 600;
  ThingIndexFold a = ThingIndexFold::from_events(std::span(log).first(split));
  ThingIndexFold b = ThingIndexFold::from_events(std::span(log).first(300));
  for (std::size_t i = 300; i < split; ++i) b.apply(log[i]);
  ASSERT_EQ(b.index().records.shared_chunks(), 0u);
  ThingIndex dropped;
  b.share_records(a, dropped);
  EXPECT_EQ(b.index().records.shared_chunks(), held_chunks(b.index().records));
  EXPECT_EQ(dropped.records, a.index().records);
  EXPECT_EQ(b.index(), a.index());
  for (std::size_t i = split; i < log.size(); ++i) {
    a.apply(log[i]);
    b.apply(log[i]);
    ASSERT_EQ(a.index(), b.index()) << "after event " << i;
  }
  EXPECT_EQ(b.index(), build_thing_index_silent(log));
}

}  // namespace
}  // namespace orvane
