// Applying one event to a built fold in place: the thing's record, its old
// and new child lists, the descendant counts, its sibling groups and its
// parents' last children; apply_all defers the groups' renaming and the
// last children to the end of a run.

#include "core/projection/thing_index_fold.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>
#include "core/events/domain.hpp"

namespace orvane {

void ThingIndexFold::list_insert(const std::string& parent, const std::string& id, const State& s) {
  auto& list = index_.children_by_parent[parent];
  const auto key = [this](const std::string& child) {
    const State& c = std::as_const(states_).at(child);
    return std::pair(c.deleted(), c.ordinal);
  };
  // Mostly a new thing, which goes last.
  if (list.empty() || key(list.back()) < std::pair(s.deleted(), s.ordinal)) {
    list.push_back(id);
    return;
  }
  auto pos = std::lower_bound(list.begin(), list.end(), std::pair(s.deleted(), s.ordinal),
                              [&](const std::string& child, const std::pair<bool, std::uint64_t>& k) {
                                return key(child) < k;
                              });
  list.insert(pos, id);
}

void ThingIndexFold::list_remove(const std::string& parent, const std::string& id, bool was_deleted,
                                 std::uint64_t ordinal) {
  auto it = index_.children_by_parent.find(parent);
  if (it == index_.children_by_parent.end()) return;
  auto& list = it->second;
  // The list is ordered by (deleted, ordinal) as the thing stood before this
  // event; its own entry is found by that key.
  const auto key = [&](const std::string& child) {
    if (child == id) return std::pair(was_deleted, ordinal);
    const State& c = std::as_const(states_).at(child);
    return std::pair(c.deleted(), c.ordinal);
  };
  auto pos = std::lower_bound(list.begin(), list.end(), std::pair(was_deleted, ordinal),
                              [&](const std::string& child, const std::pair<bool, std::uint64_t>& k) {
                                return key(child) < k;
                              });
  if (pos != list.end() && *pos == id) {
    list.erase(pos);
  } else {
    std::erase(list, id);
  }
  if (list.empty()) index_.children_by_parent.erase(it);
}

bool ThingIndexFold::closes_cycle(const std::string& id, const std::string& parent) const {
  // The chain above `parent` reaches `id` only through a created thing
  // whose parent link is `id`, which its child list holds: a thing without
  // one (a new thing, a leaf) closes no loop.
  if (!index_.children_by_parent.contains(id)) return false;
  // Only created things are listed, so the chain of lists ends at the first
  // id that was never created.
  const std::string* current = &parent;
  for (std::size_t steps = 0; steps <= states_.size(); ++steps) {
    if (current->empty()) return false;
    if (*current == id) return true;
    const auto s = states_.find(*current);
    if (s == states_.end() || !s->second.created) return false;
    current = &index_.parent_by_child.at(*current);
  }
  return true;
}

bool ThingIndexFold::add_to_counts(const std::string& from, std::int64_t delta) {
  auto& below = index_.descendant_counts.below;
  const std::string* current = &from;
  // A visible chain never repeats while the counts are kept; the bound only
  // guards that.
  for (std::size_t steps = 0; steps <= index_.visible.size() + 1; ++steps) {
    auto it = below.find(*current);
    const std::int64_t n = (it == below.end() ? 0 : std::int64_t{it->second}) + delta;
    if (n < 0) return false;
    if (n == 0) {
      if (it != below.end()) below.erase(it);
    } else if (it == below.end()) {
      below.emplace(*current, static_cast<std::uint32_t>(n));
    } else {
      it->second = static_cast<std::uint32_t>(n);
    }
    // An invisible thing hides what lies below it from its ancestors. The
    // visible things are those with a live record, whose parent is their
    // parent link.
    if (current->empty()) return true;
    const auto live = std::as_const(index_.records).find(*current);
    if (live == index_.records.end()) return true;
    current = &live->second.parent_id;
  }
  return false;
}

void ThingIndexFold::recount_move(const std::string& id, bool was_visible, const std::string& old_parent,
                                  bool now_visible, const std::string& new_parent) {
  DescendantCounts& counts = index_.descendant_counts;
  if (!counts.kept) return;
  // The thing's own count does not change with its place; it moves with it.
  const auto own_it = counts.below.find(id);
  const std::int64_t own = 1 + (own_it == counts.below.end() ? 0 : std::int64_t{own_it->second});
  bool ok = !closes_cycle(id, new_parent);
  if (ok && was_visible) ok = add_to_counts(old_parent, -own);
  if (ok && now_visible) ok = add_to_counts(new_parent, own);
  if (!ok) {
    // Readers walk from here on; the next full fold counts afresh.
    counts.below.clear();
    counts.kept = false;
  }
}

void ThingIndexFold::apply(const StoredDomainEvent& stored) {
  const std::string_view tid = thing_id(stored.event);
  if (tid.empty()) {
    ++events_folded_;
    return;
  }
  // How the thing stood before the event.
  bool was_created = false, was_deleted = false, was_rankless = false;
  std::string old_parent, old_created_ts;
  std::optional<std::string> old_rank;
  // Its stored record: the entry the new record replaces, compared by
  // address once the event is in.
  ThingRecord* old_record = nullptr;
  std::uint64_t ordinal = 0;
  std::optional<std::string> last_rank;
  probe_.assign(tid);
  if (auto it = states_.find(probe_); it != states_.end() && it->second.created) {
    const State& s = it->second;
    was_created = true;
    was_deleted = s.deleted();
    was_rankless = !s.rank;
    ordinal = s.ordinal;
    auto& map = was_deleted ? index_.deleted_records : index_.records;
    old_record = &map.at(it->first);
    // A built record's parent is its parent link.
    old_parent = old_record->parent_id;
    old_created_ts = s.fields ? s.fields->created_ts : old_record->created_ts;
    old_rank = old_record->rank;
    if (!was_deleted) {
      if (auto kept = std::as_const(index_.last_children).find(old_parent);
          kept != index_.last_children.end() && kept->second.id == tid) {
        last_rank = old_rank;
      }
    }
  }

  const std::string* touched = fold_event(stored);
  if (!touched) return;
  const std::string& id = *touched;
  State& s = *touched_state_;
  if (!s.created) return;  // only the label and parent maps moved
  // The record is still where it was: the event has only touched states.
  const std::string created_ts =
      s.fields ? s.fields->created_ts : (old_record ? old_record->created_ts : created_ts_of(id, s));

  // Read only: the parent links changed in fold_event, and a read holds its
  // chunk (shared or this fold's own) until this fold next changes them.
  const std::string& new_parent = std::as_const(index_.parent_by_child).at(id);
  const bool now_deleted = s.deleted();
  const bool now_rankless = !s.rank;
  const bool moved = !was_created || old_parent != new_parent || was_deleted != now_deleted;
  const bool group_changed = moved || was_rankless != now_rankless || old_created_ts != created_ts;

  if (was_created && moved) list_remove(old_parent, id, was_deleted, ordinal);
  if (moved) list_insert(new_parent, id, s);

  // The record takes the fields the event changed, or is the held one
  // refreshed (as take_record does, without looking it up again); its old
  // entry is replaced below.
  ThingRecord record;
  if (old_record && !s.fields) record = std::move(*old_record);
  take_record_into(record, id, s);
  // A rankless thing outside a changed group keeps its invented rank.
  const bool placed = group_changed || (!now_rankless && record.rank != old_rank);
  if (!group_changed && now_rankless) record.rank = std::move(old_rank);
  if (old_record && was_deleted == now_deleted) {
    // Same map, same visibility: the entry is replaced where it stands.
    *old_record = std::move(record);
  } else {
    if (old_record) (was_deleted ? index_.deleted_records : index_.records).erase(id);
    (now_deleted ? index_.deleted_records : index_.records).insert_or_assign(id, std::move(record));
    if (now_deleted) {
      index_.visible.erase(id);
    } else {
      index_.visible.insert(id);
    }
  }
  if (moved) recount_move(id, was_created && !was_deleted, old_parent, !now_deleted, new_parent);

  applying_ = &id;
  if (group_changed) {
    const bool same_group = was_created && old_parent == new_parent && was_deleted == now_deleted;
    std::optional<Leaving> left;
    if (was_created && was_rankless) left = Leaving{&id, old_created_ts, id};
    const GroupMember joined = now_rankless ? &id : nullptr;
    if (left && !same_group) refill_group(old_parent, was_deleted, &*left, nullptr);
    if (now_rankless || (same_group && was_rankless)) {
      refill_group(new_parent, now_deleted, same_group && left ? &*left : nullptr, joined);
    }
  }
  applying_ = nullptr;
  if (deferring_) {
    note_last_child(id, was_created && !was_deleted, old_parent, placed);
  } else {
    keep_last_child(id, was_created && !was_deleted, old_parent, last_rank, old_created_ts, placed);
  }
}

void ThingIndexFold::apply_all(std::span<const StoredDomainEvent> events, unsigned threads) {
  apply_deferring(events, threads);
}

void ThingIndexFold::apply_all(std::span<const std::shared_ptr<const StoredDomainEvent>> events, unsigned threads) {
  apply_deferring(events, threads);
}

template <class Events>
void ThingIndexFold::apply_deferring(const Events& events, unsigned threads) {
  const auto stored = [](const auto& e) -> const StoredDomainEvent& {
    if constexpr (std::is_same_v<std::decay_t<decltype(e)>, StoredDomainEvent>) {
      return e;
    } else {
      return *e;
    }
  };
  if (events.size() < 2) {
    for (const auto& e : events) apply(stored(e));
    return;
  }
  deferring_ = true;
  // Each event first looks its thing up in the states, the records, the
  // parent links and the labels; in a large fold each of those waits on
  // memory. The events are known ahead: their things' slots in those maps
  // are fetched a few events before, and the slots' chunks a few after,
  // then the records' nodes and the nodes' keys (a records chunk's lookup
  // walks its nodes), each step reading what the one before fetched.
  constexpr std::size_t kSlotsAhead = 10, kChunksAhead = 7, kNodesAhead = 4, kKeysAhead = 2, kRing = 16;
  static_assert(kRing >= kSlotsAhead + 1 && kChunksAhead < kSlotsAhead && kNodesAhead < kChunksAhead &&
                kKeysAhead < kNodesAhead);
  // An event that names the thing's new parent (a creation, a move) also
  // looks the parent up in the child lists, the counts, the records and the
  // kept last children.
  std::array<std::size_t, kRing> hashes{}, parent_hashes{};
  std::array<bool, kRing> parented{};
  const std::size_t n = events.size();
  const auto parent_of = [](const DomainEvent& ev) -> const std::string* {
    if (const auto* c = ev.get_if<ThingCreated>()) return &c->parent_id;
    if (const auto* m = ev.get_if<ThingParentSet>()) return &m->parent_id;
    return nullptr;
  };
  const auto fetch_slots = [&](std::size_t j) {
    const DomainEvent& ev = stored(events[j]).event;
    const std::size_t h = StateMap::key_hash(thing_id(ev));
    hashes[j % kRing] = h;
    states_.prefetch_slot(h);
    index_.records.prefetch_slot(h);
    index_.parent_by_child.prefetch_slot(h);
    index_.labels.prefetch_slot(h);
    const std::string* parent = parent_of(ev);
    parented[j % kRing] = parent != nullptr;
    if (!parent) return;
    const std::size_t p = StateMap::key_hash(*parent);
    parent_hashes[j % kRing] = p;
    index_.children_by_parent.prefetch_slot(p);
    index_.descendant_counts.below.prefetch_slot(p);
    index_.records.prefetch_slot(p);
    index_.last_children.prefetch_slot(p);
  };
  const auto fetch_chunks = [&](std::size_t j) {
    const std::size_t h = hashes[j % kRing];
    states_.prefetch_chunk(h);
    index_.records.prefetch_chunk(h);
    index_.parent_by_child.prefetch_chunk(h);
    index_.labels.prefetch_chunk(h);
    if (!parented[j % kRing]) return;
    const std::size_t p = parent_hashes[j % kRing];
    index_.children_by_parent.prefetch_chunk(p);
    index_.descendant_counts.below.prefetch_chunk(p);
    index_.records.prefetch_chunk(p);
    index_.last_children.prefetch_chunk(p);
  };
  const auto fetch_nodes = [&](std::size_t j) {
    index_.records.prefetch_nodes(hashes[j % kRing]);
    if (parented[j % kRing]) index_.records.prefetch_nodes(parent_hashes[j % kRing]);
  };
  const auto fetch_keys = [&](std::size_t j) {
    index_.records.prefetch_keys(hashes[j % kRing]);
    if (parented[j % kRing]) index_.records.prefetch_keys(parent_hashes[j % kRing]);
  };
  for (std::size_t j = 0; j < std::min(n, kSlotsAhead); ++j) fetch_slots(j);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kSlotsAhead < n) fetch_slots(i + kSlotsAhead);
    if (i + kChunksAhead < n) fetch_chunks(i + kChunksAhead);
    if (i + kNodesAhead < n) fetch_nodes(i + kNodesAhead);
    if (i + kKeysAhead < n) fetch_keys(i + kKeysAhead);
    apply(stored(events[i]));
  }
  deferring_ = false;
  settle_with_ = std::max(threads, 1u);
  settle_deferred();
  settle_with_ = 1;
}

}  // namespace orvane
