#include "core/queries/thing_view.hpp"

#include "core/async/runtime.hpp"
#include "core/queries/thing_dto.hpp"

namespace orvane {

ThingView::ThingView(std::shared_ptr<const ThingIndex> index) : index_(std::move(index)) {}

void ThingView::group() const {
  std::call_once(grouped_, [this] {
    for (const auto& [id, r] : index_->records) live_[r.parent_id].push_back(&r);
    for (const auto& [id, r] : index_->deleted_records) deleted_[r.parent_id].push_back(&r);
    for (auto* g : {&live_, &deleted_}) {
      for (auto& [parent, records] : *g) sort_in_thing_order(records);
    }
  });
}

std::span<const ThingRecord* const> ThingView::children(std::string_view parent_id, bool deleted) const {
  const ThingIndex& index = *index_;
  if (!index.descendant_counts.kept) {
    group();
    return find(deleted ? deleted_ : live_, parent_id);
  }
  auto& gathered = gathered_[deleted ? 1 : 0];
  {
    std::lock_guard lock(gathered_mu_);
    if (const auto it = gathered.find(parent_id); it != gathered.end()) return it->second;
  }
  // Kept counts mean every record is listed once under its parent_id, so the
  // child list holds exactly the parent's records. Gathered outside the
  // lock; two queries asking at once both gather and agree.
  std::vector<const ThingRecord*> out;
  const auto& map = deleted ? index.deleted_records : index.records;
  if (const auto list = index.children_by_parent.find(std::string(parent_id)); list != index.children_by_parent.end()) {
    out.reserve(list->second.size());
    for (const auto& kid : list->second) {
      if (const auto r = map.find(kid); r != map.end()) out.push_back(&r->second);
    }
  }
  sort_in_thing_order(out);
  std::lock_guard lock(gathered_mu_);
  return gathered.try_emplace(std::string(parent_id), std::move(out)).first->second;
}

std::span<const ThingRecord* const> ThingView::find(const Group& g, std::string_view parent_id) {
  const auto it = g.find(parent_id);
  if (it == g.end()) return {};
  return it->second;
}

std::span<const ThingRecord* const> ThingView::live_children(std::string_view parent_id) const {
  return children(parent_id, false);
}

std::span<const ThingRecord* const> ThingView::deleted_children(std::string_view parent_id) const {
  return children(parent_id, true);
}

std::uint32_t ThingView::descendant_count(std::string_view id) const {
  {
    std::lock_guard lock(counts_mu_);
    if (const auto it = counts_.find(id); it != counts_.end()) return it->second;
  }
  // Looked up or walked outside the lock; two queries asking at once both
  // count and agree.
  const auto kept = kept_descendant_count(*index_, id);
  const auto n = kept ? *kept : static_cast<std::uint32_t>(thing_descendant_count(*index_, id));
  std::lock_guard lock(counts_mu_);
  counts_.emplace(std::string(id), n);
  return n;
}

std::shared_ptr<const QueryAnswer> ThingView::kept_reply(std::string_view parent_id, bool deleted) const {
  std::lock_guard lock(replies_mu_);
  const auto& kept = replies_[deleted ? 1 : 0];
  const auto it = kept.find(parent_id);
  return it == kept.end() ? nullptr : it->second;
}

std::shared_ptr<const QueryAnswer> ThingView::keep_reply(std::string_view parent_id, bool deleted,
                                                         json::Tree reply) const {
  auto shared = std::make_shared<const QueryAnswer>(std::move(reply));
  std::lock_guard lock(replies_mu_);
  auto& kept = replies_[deleted ? 1 : 0];
  if (replies_[0].size() + replies_[1].size() >= kMaxKeptReplies) return shared;
  // Two queries making the same reply at once agree; the first one is kept.
  return kept.try_emplace(std::string(parent_id), std::move(shared)).first->second;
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
