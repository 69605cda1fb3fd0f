#include "core/queries/thing_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/projection/thing_index_fold.hpp"
#include "core/queries/tests/query_fixture.hpp"
#include "core/queries/tests/thing_index_fixture.hpp"

namespace orvane {
namespace {

using testing::add_thing;
using testing::delete_thing;

// Every id the index mentions, and some it does not.
std::set<std::string> all_ids(const ThingIndex& index) {
  std::set<std::string> ids = {"", "nobody"};
  for (const auto& [id, r] : index.records) ids.insert(id);
  for (const auto& [id, r] : index.deleted_records) ids.insert(id);
  for (const auto& [parent, kids] : index.children_by_parent) {
    ids.insert(parent);
    ids.insert(kids.begin(), kids.end());
  }
  return ids;
}

void expect_counts_match_the_walk(const ThingIndex& built, const char* what) {
  const auto index = std::make_shared<const ThingIndex>(built);
  const ThingView view(index);
  for (const auto& id : all_ids(*index)) {
    EXPECT_EQ(view.descendant_count(id), thing_descendant_count(*index, id)) << what << ": " << id;
  }
}

ThingIndex hidden_tree() {
  ThingIndex index;
  add_thing(index, "R", "", "root");
  add_thing(index, "A", "R", "a");
  add_thing(index, "A1", "A", "a1");
  add_thing(index, "A2", "A1", "a2");
  add_thing(index, "B", "R", "b");
  add_thing(index, "B1", "B", "b1");
  add_thing(index, "Q", "", "other root");
  index.visible.erase("A1");  // hides A1's subtree from R and A, not A2's own count
  delete_thing(index, "B1");
  index.children_by_parent["ghost-parent"].push_back("ghost");  // listed without a record
  return index;
}

TEST(ThingView, CountsEqualTheWalk) {
  expect_counts_match_the_walk(build_thing_index_silent(testing::fixture_query_log()), "fixture log");
  expect_counts_match_the_walk(hidden_tree(), "hidden subtree");

  // Two devices moved A under B and B under A: a cycle beside a tree.
  ThingIndex cycle = hidden_tree();
  cycle.children_by_parent["C1"].push_back("C2");
  cycle.children_by_parent["C2"].push_back("C1");
  cycle.visible.insert("C1");
  cycle.visible.insert("C2");
  expect_counts_match_the_walk(cycle, "cycle");

  // A thing listed under two parents is counted once from a common root.
  ThingIndex twice = hidden_tree();
  twice.children_by_parent["B"].push_back("A2");
  twice.visible.insert("A1");
  expect_counts_match_the_walk(twice, "listed twice");

  expect_counts_match_the_walk(ThingIndex{}, "empty");
}

TEST(ThingView, GroupsLiveAndDeletedRecordsByParent) {
  const auto index = std::make_shared<const ThingIndex>(hidden_tree());
  const ThingView view(index);
  auto ids = [](std::span<const ThingRecord* const> records) {
    std::vector<std::string> out;
    for (const ThingRecord* r : records) out.push_back(r->id);
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(view.live_children("")), (V{"Q", "R"}));
  EXPECT_EQ(ids(view.live_children("R")), (V{"A", "B"}));
  EXPECT_EQ(ids(view.live_children("B")), V{});
  EXPECT_EQ(ids(view.deleted_children("B")), V{"B1"});
  EXPECT_EQ(ids(view.live_children("nobody")), V{});
}

// A folded index keeps its counts, and its view gathers a parent's records
// from the child list: the same records, in the same order, as grouping the
// whole index does.
TEST(ThingView, GathersFromChildListsAsGroupingDoes) {
  auto folded = build_thing_index_silent(testing::fixture_query_log());
  ASSERT_TRUE(folded.descendant_counts.kept);
  ThingIndex unkept = folded;
  unkept.descendant_counts = {};
  const ThingView fast(std::make_shared<const ThingIndex>(std::move(folded)));
  const ThingView grouped(std::make_shared<const ThingIndex>(std::move(unkept)));
  auto ids = [](std::span<const ThingRecord* const> records) {
    std::vector<std::string> out;
    for (const ThingRecord* r : records) out.push_back(r->id);
    return out;
  };
  std::size_t listed = 0;
  for (const auto& id : all_ids(fast.index())) {
    EXPECT_EQ(ids(fast.live_children(id)), ids(grouped.live_children(id))) << id;
    EXPECT_EQ(ids(fast.deleted_children(id)), ids(grouped.deleted_children(id))) << id;
    EXPECT_EQ(fast.descendant_count(id), grouped.descendant_count(id)) << id;
    listed += fast.live_children(id).size() + fast.deleted_children(id).size();
  }
  EXPECT_EQ(listed, fast.index().records.size() + fast.index().deleted_records.size());
}

TEST(ThingViewCache, RebuildsOnlyForANewSnapshot) {
  ThingViewCache cache;
  auto first = std::make_shared<const ThingIndex>(hidden_tree());
  const auto a = cache.view_of(first);
  EXPECT_EQ(cache.view_of(first), a);
  ThingIndex changed = hidden_tree();
  add_thing(changed, "A3", "A", "a3");
  auto second = std::make_shared<const ThingIndex>(std::move(changed));
  const auto b = cache.view_of(second);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->descendant_count("A"), 1u);
  EXPECT_EQ(a->descendant_count("A"), 0u);  // a held view keeps its snapshot
}

}  // namespace
}  // namespace orvane
