#include "core/queries/thing_view.hpp"

namespace orvane {

ThingView::ThingView(std::shared_ptr<const ThingIndex> index) : index_(std::move(index)) {
  const ThingIndex& ix = *index_;
  for (const auto& [id, r] : ix.records) live_[r.parent_id].push_back(&r);
  for (const auto& [id, r] : ix.deleted_records) deleted_[r.parent_id].push_back(&r);

  // The child lists as a forest: each id below at most one parent.
  std::unordered_map<std::string_view, std::string_view> parent_of;
  std::size_t occurrences = 0;
  for (const auto& [parent, kids] : ix.children_by_parent) {
    for (const auto& child : kids) {
      ++occurrences;
      if (!parent_of.emplace(child, parent).second) return;  // listed twice: walk instead
    }
  }
  // Post-order from every list that no list holds. A thing on a cycle is
  // never reached, which shows as fewer children visited than listed.
  std::size_t visited = 0;
  struct Frame {
    std::string_view id;
    const std::vector<std::string>* kids;
    std::size_t next;
    std::uint32_t sum;
  };
  std::vector<Frame> stack;
  auto kids_of = [&](std::string_view id) -> const std::vector<std::string>* {
    const auto it = ix.children_by_parent.find(std::string(id));
    return it == ix.children_by_parent.end() ? nullptr : &it->second;
  };
  for (const auto& [top, kids] : ix.children_by_parent) {
    if (parent_of.contains(top)) continue;
    stack.push_back({top, &kids, 0, 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.kids != nullptr && f.next < f.kids->size()) {
        const std::string& child = (*f.kids)[f.next++];
        ++visited;
        stack.push_back({child, kids_of(child), 0, 0});
        continue;
      }
      const Frame done = f;
      stack.pop_back();
      if (!ix.visible.contains(std::string(done.id))) continue;  // hides its subtree
      counts_.emplace(done.id, done.sum);
      if (!stack.empty()) stack.back().sum += 1 + done.sum;
    }
  }
  forest_ = visited == occurrences;
  if (!forest_) counts_.clear();
}

std::span<const ThingRecord* const> ThingView::find(const Group& g, std::string_view parent_id) {
  const auto it = g.find(parent_id);
  if (it == g.end()) return {};
  return it->second;
}

std::span<const ThingRecord* const> ThingView::live_children(std::string_view parent_id) const {
  return find(live_, parent_id);
}

std::span<const ThingRecord* const> ThingView::deleted_children(std::string_view parent_id) const {
  return find(deleted_, parent_id);
}

std::uint32_t ThingView::descendant_count(std::string_view id) const {
  if (!forest_) return static_cast<std::uint32_t>(thing_descendant_count(*index_, id));
  // Only visible things have an entry; a visible thing outside every child
  // list has nothing below it.
  const auto it = counts_.find(id);
  return it == counts_.end() ? 0 : it->second;
}

std::span<const LocatedThing> ThingView::located() const {
  std::call_once(located_once_, [this] { located_ = located_things(*index_); });
  return located_;
}

std::shared_ptr<const ThingView> ThingViewCache::view_of(const std::shared_ptr<const ThingIndex>& index) {
  std::lock_guard lock(mu_);
  // The view holds its snapshot, so the same address is the same snapshot.
  if (!view_ || view_->snapshot().get() != index.get()) view_ = std::make_shared<const ThingView>(index);
  return view_;
}

}  // namespace orvane
