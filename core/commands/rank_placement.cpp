#include "core/commands/rank_placement.hpp"

#include <algorithm>

#include "core/base/trace.hpp"
#include "core/commands/order_keys.hpp"
#include "core/events/domain.hpp"
#include "core/things/thing_index.hpp"
#include "core/things/thing_rank.hpp"

namespace orvane::commands {

std::vector<const ThingRecord*> sorted_siblings(const ThingIndex& index, std::string_view parent_id) {
  std::vector<const ThingRecord*> out;
  // The parent's child list names every record under it (deleted ones
  // included), so the other records need not be walked.
  const auto children = index.children_by_parent.find(std::string(parent_id));
  if (children == index.children_by_parent.end()) return out;
  out.reserve(children->second.size());
  for (const auto& id : children->second) {
    const auto record = index.records.find(id);
    if (record != index.records.end() && record->second.parent_id == parent_id) out.push_back(&record->second);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ThingRecord* a, const ThingRecord* b) { return compare_sibling_records(*a, *b) < 0; });
  return out;
}

ChildRankPlacement new_child_rank_placement(const ThingIndex& index, std::string_view parent_id,
                                            std::string_view thing_id, bool place_at_bottom,
                                            std::string_view created_ts) {
  std::vector<const ThingRecord*> siblings = sorted_siblings(index, parent_id);
  std::string base;
  if (siblings.empty()) {
    base = rank_between({}, {}, 0);
  } else if (place_at_bottom) {
    const auto& neighbour = siblings.back()->rank;
    base = neighbour ? rank_between(*neighbour, {}, siblings.size()) : rank_between({}, {}, siblings.size());
  } else {
    const auto& neighbour = siblings.front()->rank;
    base = neighbour ? rank_between({}, *neighbour, 0) : rank_between({}, {}, 0);
  }

  ChildRankPlacement out;
  out.rank = rank_with_suffix(base, thing_id);

  ThingRecord provisional;
  provisional.id = std::string(thing_id);
  provisional.parent_id = std::string(parent_id);
  provisional.created_ts = std::string(created_ts);
  provisional.rank = out.rank;
  siblings.push_back(&provisional);
  const std::size_t position = rank_sorted_position_1based(siblings, thing_id, std::nullopt);
  out.extra_indicator = thing_rank_extra_indicator(std::nullopt, position, siblings.size());
  return out;
}

std::optional<Timestamp> latest_rank_timestamp(std::span<const StoredDomainEvent> events, std::string_view thing_id) {
  std::optional<Timestamp> latest;
  for (const auto& stored : events) {
    const auto* rank_set = stored.event.get_if<ThingRankSet>();
    if (!rank_set || rank_set->thing_id != thing_id) continue;
    auto parsed = parse_rfc3339(rank_set->timestamp);
    if (!parsed) {
      trace::warn("orvane_core::commands", "skipping rank write with an unreadable timestamp",
                  {{"event_id", rank_set->id},
                   {"thing_id", rank_set->thing_id},
                   {"timestamp", rank_set->timestamp},
                   {"error", parsed.error().message}});
      continue;
    }
    if (!latest || *parsed > *latest) latest = *parsed;
  }
  return latest;
}

}  // namespace orvane::commands
