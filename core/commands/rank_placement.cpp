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
  ThingRecord provisional;
  provisional.id = std::string(thing_id);
  provisional.parent_id = std::string(parent_id);
  provisional.created_ts = std::string(created_ts);

  // Only the first and last sibling in sibling order matter, so one pass
  // finds them instead of sorting a parent's children on every creation.
  // Ties keep the order a stable sort would: the first of equal minima, the
  // last of equal maxima.
  std::vector<const ThingRecord*> siblings;
  const ThingRecord* first = nullptr;
  const ThingRecord* last = nullptr;
  bool id_taken = false;
  if (const auto children = index.children_by_parent.find(std::string(parent_id));
      children != index.children_by_parent.end()) {
    siblings.reserve(children->second.size());
    for (const auto& id : children->second) {
      const auto record = index.records.find(id);
      if (record == index.records.end() || record->second.parent_id != parent_id) continue;
      const ThingRecord* r = &record->second;
      siblings.push_back(r);
      id_taken = id_taken || r->id == thing_id;
      if (first == nullptr || compare_sibling_records(*r, *first) < 0) first = r;
      if (last == nullptr || compare_sibling_records(*r, *last) >= 0) last = r;
    }
  }
  std::string base;
  if (siblings.empty()) {
    base = rank_between({}, {}, 0);
  } else if (place_at_bottom) {
    const auto& neighbour = last->rank;
    base = neighbour ? rank_between(*neighbour, {}, siblings.size()) : rank_between({}, {}, siblings.size());
  } else {
    const auto& neighbour = first->rank;
    base = neighbour ? rank_between({}, *neighbour, 0) : rank_between({}, {}, 0);
  }

  ChildRankPlacement out;
  out.rank = rank_with_suffix(base, thing_id);
  provisional.rank = out.rank;
  const std::size_t count = siblings.size() + 1;
  // The usual case: the new child sorts past the end it was placed at.
  if (!id_taken && siblings.empty()) {
    out.extra_indicator = thing_rank_extra_indicator(std::nullopt, 1, count);
    return out;
  }
  if (!id_taken && place_at_bottom && compare_sibling_records(provisional, *last) > 0) {
    out.extra_indicator = thing_rank_extra_indicator(std::nullopt, count, count);
    return out;
  }
  if (!id_taken && !place_at_bottom && compare_sibling_records(provisional, *first) < 0) {
    out.extra_indicator = thing_rank_extra_indicator(std::nullopt, 1, count);
    return out;
  }
  siblings.push_back(&provisional);
  // The place, in stable sibling order, of the first record named
  // `thing_id` (the new one unless a sibling already bears its id).
  std::size_t named = siblings.size() - 1;
  const auto before = [&](std::size_t i, std::size_t j) {
    const auto c = compare_sibling_records(*siblings[i], *siblings[j]);
    return c < 0 || (c == 0 && i < j);
  };
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i]->id == thing_id && before(i, named)) named = i;
  }
  std::size_t position = 1;
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    if (before(i, named)) ++position;
  }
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
