#include "core/queries/thing_view.hpp"

#include "core/async/runtime.hpp"

namespace orvane {

ThingView::ThingView(std::shared_ptr<const ThingIndex> index) : index_(std::move(index)) {}

void ThingView::group() const {
  std::call_once(grouped_, [this] {
    for (const auto& [id, r] : index_->records) live_[r.parent_id].push_back(&r);
    for (const auto& [id, r] : index_->deleted_records) deleted_[r.parent_id].push_back(&r);
  });
}

std::span<const ThingRecord* const> ThingView::find(const Group& g, std::string_view parent_id) {
  const auto it = g.find(parent_id);
  if (it == g.end()) return {};
  return it->second;
}

std::span<const ThingRecord* const> ThingView::live_children(std::string_view parent_id) const {
  group();
  return find(live_, parent_id);
}

std::span<const ThingRecord* const> ThingView::deleted_children(std::string_view parent_id) const {
  group();
  return find(deleted_, parent_id);
}

std::uint32_t ThingView::descendant_count(std::string_view id) const {
  {
    std::lock_guard lock(counts_mu_);
    if (const auto it = counts_.find(id); it != counts_.end()) return it->second;
  }
  // Walked outside the lock; two queries asking at once both walk and agree.
  const auto n = static_cast<std::uint32_t>(thing_descendant_count(*index_, id));
  std::lock_guard lock(counts_mu_);
  counts_.emplace(std::string(id), n);
  return n;
}

std::span<const LocatedThing> ThingView::located() const {
  std::call_once(located_once_, [this] { located_ = located_things(*index_); });
  return located_;
}

std::shared_ptr<const ThingView> ThingViewCache::view_of(const std::shared_ptr<const ThingIndex>& index) {
  std::shared_ptr<const ThingView> old;
  std::shared_ptr<const ThingView> current;
  {
    std::lock_guard lock(mu_);
    // The view holds its snapshot, so the same address is the same snapshot.
    if (!view_ || view_->snapshot().get() != index.get()) {
      old = std::move(view_);
      view_ = std::make_shared<const ThingView>(index);
    }
    current = view_;
  }
  // The old view may hold the last reference to a whole index; freeing it
  // is left to the blocking pool rather than to the query that noticed.
  if (old) {
    if (auto* rt = async::Runtime::current()) rt->post_blocking([dropped = std::move(old)]() mutable { dropped.reset(); });
  }
  return current;
}

}  // namespace orvane
