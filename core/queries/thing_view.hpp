#pragma once
// ThingView: what the list queries derive from one thing index snapshot,
// built once per snapshot instead of once per listed thing: the live and
// the deleted records grouped by parent id, and every thing's visible
// descendant count.
//
// The counts equal thing_descendant_count exactly. They are summed bottom-up
// when the child lists form a forest (each id in at most one list, no
// cycle); otherwise the view answers by walking, as the function does.
//
// Immutable once built; holds its snapshot alive. ThingViewCache is
// thread-safe.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/queries/things_near.hpp"
#include "core/thing_projection.hpp"

namespace orvane {

class ThingView {
 public:
  explicit ThingView(std::shared_ptr<const ThingIndex> index);

  const ThingIndex& index() const { return *index_; }
  const std::shared_ptr<const ThingIndex>& snapshot() const { return index_; }
  // Records whose parent_id is `parent_id`, in no particular order.
  std::span<const ThingRecord* const> live_children(std::string_view parent_id) const;
  std::span<const ThingRecord* const> deleted_children(std::string_view parent_id) const;
  std::uint32_t descendant_count(std::string_view id) const;
  // The located live records with their collection roots; gathered on first
  // use, since only the things-near query asks.
  std::span<const LocatedThing> located() const;

 private:
  using Group = std::unordered_map<std::string_view, std::vector<const ThingRecord*>>;
  static std::span<const ThingRecord* const> find(const Group& g, std::string_view parent_id);

  std::shared_ptr<const ThingIndex> index_;
  Group live_;
  Group deleted_;
  bool forest_ = false;
  std::unordered_map<std::string_view, std::uint32_t> counts_;
  mutable std::once_flag located_once_;
  mutable std::vector<LocatedThing> located_;
};

// One view, of the latest snapshot asked for.
class ThingViewCache {
 public:
  std::shared_ptr<const ThingView> view_of(const std::shared_ptr<const ThingIndex>& index);

 private:
  std::mutex mu_;
  std::shared_ptr<const ThingView> view_;
};

}  // namespace orvane
