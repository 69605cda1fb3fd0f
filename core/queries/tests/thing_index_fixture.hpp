#pragma once
// Builds thing indexes by hand for the query tests: records with their
// parent links, child lists and visibility, without folding events.

#include <string>
#include <string_view>

#include "core/things/thing_index.hpp"

namespace orvane::testing {

// Adds a live, visible record under `parent` ("" for a Things collection
// root) and returns it for further edits.
inline ThingRecord& add_thing(ThingIndex& index, std::string id, std::string parent, std::string label,
                              std::string created_ts = "2026-01-01T00:00:00Z") {
  index.descendant_counts.kept = false;  // a hand edit: readers walk
  ThingRecord r;
  r.id = id;
  r.parent_id = parent;
  r.label = std::move(label);
  r.created_ts = std::move(created_ts);
  r.creator = "install-a";
  index.labels[id] = r.label;
  index.parent_by_child[id] = parent;
  index.children_by_parent[parent].push_back(id);
  index.visible.insert(id);
  return index.records[id] = std::move(r);
}

// Moves a live record to the deleted records (and out of the visible set).
inline void delete_thing(ThingIndex& index, const std::string& id) {
  index.descendant_counts.kept = false;
  auto node = index.records.extract(id);
  index.visible.erase(id);
  index.deleted_records.insert(std::move(node));
}

}  // namespace orvane::testing
