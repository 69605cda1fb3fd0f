// The thing index as a value: the labels, the tree queries and the scans.

#include "core/things/thing_index.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

ThingRecord bare_record(std::string id, std::string parent, std::string label = "L") {
  ThingRecord r;
  r.id = std::move(id);
  r.parent_id = std::move(parent);
  r.label = std::move(label);
  return r;
}

TEST(ThingLabels, MeaningfulAndDisplay) {
  const std::string id = "ABCDEF12-3456";
  struct Case {
    const char* label;
    const char* shown;
  } cases[] = {
      {"   ", "Untitled thing [ABCDEF12]"},
      {"abcdef12-3456", "Untitled thing [ABCDEF12]"},
      {"abcdef12", "Untitled thing [ABCDEF12]"},
      {"abcdef12-", "abcdef12-"},
      {"  word  ", "word"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_thing_label(id, c.label), c.shown) << c.label;
  EXPECT_EQ(display_thing_label("short", ""), "Untitled thing [short]");
  EXPECT_EQ(display_thing_label("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", ""),
            "Untitled thing [\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9]");
}

// R with children [A, B], A with A1, B with B1, and C under B1.
ThingIndex small_tree() {
  ThingIndex index;
  auto add = [&](std::string id, std::string parent) {
    index.parent_by_child[id] = parent;
    index.children_by_parent[parent].push_back(id);
    index.records[id] = bare_record(id, parent, "label " + id);
    index.visible.insert(id);
  };
  add("R", "");
  add("A", "R");
  add("B", "R");
  add("A1", "A");
  add("B1", "B");
  add("C", "B1");
  return index;
}

TEST(TreeQueries, DescendantsBreadthFirstAndDeepestFirst) {
  ThingIndex index = small_tree();
  using V = std::vector<std::string>;
  EXPECT_EQ(thing_descendant_ids(index, "R"), (V{"A", "B", "A1", "B1", "C"}));
  EXPECT_EQ(thing_subtree_ids_deepest_first(index, "B"), (V{"C", "B1", "B"}));
  EXPECT_EQ(thing_descendant_count(index, "C"), 0u);
  EXPECT_EQ(thing_subtree_ids_deepest_first(index, "nobody"), (V{"nobody"}));
  index.visible.erase("A");
  EXPECT_EQ(thing_descendant_ids(index, "R"), (V{"B", "B1", "C"}));
  EXPECT_TRUE(thing_descendant_ids(index, "A").empty());
  EXPECT_TRUE(thing_descendant_ids(ThingIndex{}, "R").empty());
}

TEST(TreeQueries, DrillPath) {
  ThingIndex index = small_tree();
  EXPECT_EQ(thing_drill_ancestor_path(index, "R"), std::nullopt);
  EXPECT_EQ(thing_drill_ancestor_path(index, "A"), (DrillPath{"R", {}}));
  EXPECT_EQ(thing_drill_ancestor_path(index, "C"), (DrillPath{"B1", {{"B", "label B"}, {"B1", "label B1"}}}));
  index.records.erase("B");  // walk meets a missing record: what was collected stays
  EXPECT_EQ(thing_drill_ancestor_path(index, "C"), (DrillPath{"B1", {{"B1", "label B1"}}}));
  index.records.erase("B1");
  EXPECT_EQ(thing_drill_ancestor_path(index, "C"), (DrillPath{"B1", {}}));
}

TEST(TreeQueries, CollectionRoot) {
  ThingIndex index = small_tree();
  EXPECT_EQ(resolve_things_collection_root_from_index(index, "C"), "R");
  EXPECT_EQ(resolve_things_collection_root_from_index(index, "R"), "R");
  EXPECT_EQ(resolve_things_collection_root_from_index(index, "nobody"), std::nullopt);
  // Phase 2 stops at a parent this device holds no record of.
  ThingIndex partial;
  partial.records["x"] = bare_record("x", "far-root");
  EXPECT_EQ(resolve_things_collection_root_from_index(partial, "x"), "far-root");
}

ThingIndex chain(int links) {
  ThingIndex index;
  for (int i = 0; i <= links; ++i) {
    const std::string id = "t" + std::to_string(i);
    const std::string parent = i == links ? "" : "t" + std::to_string(i + 1);
    index.parent_by_child[id] = parent;
    index.records[id] = bare_record(id, parent);
  }
  return index;
}

TEST(TreeQueries, CollectionRootLookupLimit) {
  EXPECT_EQ(resolve_things_collection_root_from_index(chain(199), "t0"), "t199");
  EXPECT_EQ(resolve_things_collection_root_from_index(chain(200), "t0"), std::nullopt);
}

TEST(TreeQueries, ParentCyclesTerminate) {
  // Two devices moved A under B and B under A.
  ThingIndex index;
  for (auto [id, parent] : {std::pair{"A", "B"}, std::pair{"B", "A"}}) {
    index.parent_by_child[id] = parent;
    index.children_by_parent[parent].push_back(id);
    index.records[id] = bare_record(id, parent);
    index.visible.insert(id);
  }
  EXPECT_EQ(resolve_things_collection_root_from_index(index, "A"), std::nullopt);
  EXPECT_EQ(thing_descendant_ids(index, "A"), (std::vector<std::string>{"B"}));
  EXPECT_EQ(thing_drill_ancestor_path(index, "A"), (DrillPath{"B", {{"B", "L"}}}));
}

TEST(RecordScans, CountAndFilterVisibleRecords) {
  ThingIndex index = small_tree();
  index.records["A"].time_budget_id = "tb";
  index.records["B"].time_budget_id = "tb";
  index.records["A"].thing_type_version = "@orvane/text-thing@1.0.0";
  index.records["B"].thing_type_version = "@orvane/text-thing@2.0.0";
  index.deleted_records["D"] = bare_record("D", "R");
  index.deleted_records["D"].time_budget_id = "tb";
  EXPECT_EQ(count_records_with_parent(index, "R"), 2u);
  EXPECT_EQ(count_records_with_parent(index, ""), 1u);
  EXPECT_EQ(count_records_with_time_budget(index, "tb"), 2u);
  EXPECT_EQ(records_under_parent_with_definition(index, "R", "@orvane/text-thing").size(), 2u);
  EXPECT_EQ(records_under_parent_with_definition(index, "R", std::nullopt).size(), 0u);
  index.records["B"].thing_type_version = "not a package";
  auto plain = records_under_parent_with_definition(index, "R", std::nullopt);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].id, "B");
}

}  // namespace
}  // namespace orvane
