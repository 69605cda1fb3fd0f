#pragma once
// Where a new or moved child goes among its siblings: its ordering key, the
// position text of its ThingRankSet, and the time of its latest rank write.
//
// Pure functions of their arguments (latest_rank_timestamp also traces);
// safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/timestamps.hpp"

namespace orvane {
struct ThingIndex;
struct ThingRecord;
struct StoredDomainEvent;
}  // namespace orvane

namespace orvane::commands {

struct ChildRankPlacement {
  std::string rank;             // base "|" the new thing's id
  std::string extra_indicator;  // "Placed at {position} / {total}"
  bool operator==(const ChildRankPlacement&) const = default;
};

// The live records under `parent_id`, in sibling order (key, creation time,
// id).
std::vector<const ThingRecord*> sorted_siblings(const ThingIndex& index, std::string_view parent_id);

// Key and position text of a new child `thing_id` (not yet in the index)
// placed after the last sibling when `place_at_bottom`, else before the
// first.
ChildRankPlacement new_child_rank_placement(const ThingIndex& index, std::string_view parent_id,
                                            std::string_view thing_id, bool place_at_bottom,
                                            std::string_view created_ts);

// The latest (as an instant) timestamp of the ThingRankSet events of
// `thing_id`, with the offset of its text; of equal instants the first seen.
// A timestamp that does not parse (foreign data) is traced and skipped, so it
// can never block a reorder. None without a parsable rank write.
std::optional<Timestamp> latest_rank_timestamp(std::span<const StoredDomainEvent> events, std::string_view thing_id);

}  // namespace orvane::commands
