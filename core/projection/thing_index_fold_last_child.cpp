// The last child of each parent (index_.last_children): kept after each
// event by comparing with the kept one where that settles it, walked again
// where it does not, and settled once at the end of an apply_all.

#include "core/projection/thing_index_fold.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/cpu_cores.hpp"

namespace orvane {

namespace {

// Below this many lookups (members renamed, parents walked) a run settles
// on one thread: each lookup into a large fold waits on memory for about a
// microsecond, and starting a thread costs tens of them.
constexpr std::size_t kParallelSettleWork = 2048;

}  // namespace

unsigned ThingIndexFold::parallel_threads() { return std::min(4u, usable_cores()); }

unsigned ThingIndexFold::settle_threads(std::size_t work) const {
  return work < kParallelSettleWork ? 1 : settle_with_;
}

void ThingIndexFold::note_last_child(const std::string& id, bool was_live, const std::string& old_parent, bool placed) {
  // keep_last_child's steps that compare no ranks; the rest is settled.
  if (!placed) return;
  auto& kept = index_.last_children;
  const bool now_live = index_.records.contains(id);
  const std::string& new_parent = std::as_const(index_.parent_by_child).at(id);
  const bool stayed = was_live && now_live && old_parent == new_parent;
  const auto walk = [&](const std::string& parent) { deferred_lasts_[parent].walk = true; };
  if (was_live && !stayed) {
    if (auto it = kept.find(old_parent); it != kept.end()) {
      if (it->second.id == id) {
        walk(old_parent);
      } else {
        --it->second.live;
      }
    }
  }
  if (!now_live) return;
  auto it = kept.find(new_parent);
  if (it == kept.end() || it->second.id == id) {
    walk(new_parent);
    return;
  }
  if (!stayed) ++it->second.live;
  deferred_lasts_[new_parent].placed.push_back(id);
}

void ThingIndexFold::settle_deferred() {
  auto& kept = index_.last_children;
  // The kept last children that may still be the last, with their ranks of
  // before the run: a rename can only move a member of a group down when
  // one before it left.
  struct Settling {
    const std::string* parent;
    LastChild* entry;
    const ThingRecord* last;
    std::optional<std::string> rank;
  };
  std::vector<Settling> settling;
  const auto consider = [&](const std::string& parent, DeferredLast* noted) {
    if (noted && noted->walk) return;
    auto it = kept.find(parent);
    if (it == kept.end()) return;
    auto r = index_.records.find(it->second.id);
    if (r == index_.records.end() || r->second.parent_id != parent) {
      deferred_lasts_[parent].walk = true;
      return;
    }
    settling.push_back(Settling{&it->first, &it->second, &r->second, r->second.rank});
  };
  for (auto& [parent, noted] : deferred_lasts_) consider(parent, &noted);
  for (const auto& [parent, from] : deferred_groups_[0]) {
    if (!deferred_lasts_.contains(parent)) consider(parent, nullptr);
  }
  rank_deferred_groups();
  for (const Settling& s : settling) {
    const std::optional<std::string_view> before = s.rank, now = s.last->rank;
    if (compare_thing_rank(now, before) < 0) {
      deferred_lasts_[*s.parent].walk = true;
      continue;
    }
    const ThingRecord* last = s.last;
    const auto offer = [&](const ThingRecord& r) {
      if (compare_sibling_records(r, *last) > 0) last = &r;
    };
    if (auto held = rankless_groups_[0].find(*s.parent); held != rankless_groups_[0].end() && !held->second.empty()) {
      offer(member_record(held->second.back(), false));
    }
    if (auto noted = deferred_lasts_.find(*s.parent); noted != deferred_lasts_.end()) {
      for (const auto& id : noted->second.placed) {
        if (auto r = std::as_const(index_.records).find(id);
            r != index_.records.end() && r->second.parent_id == *s.parent) {
          offer(r->second);
        }
      }
    }
    s.entry->id = last->id;
  }
  // The walks read the records and lists only; they are kept after.
  std::vector<const std::string*> walks;
  for (const auto& [parent, noted] : deferred_lasts_) {
    if (noted.walk) walks.push_back(&parent);
  }
  // A walk reads a record for each of its parent's children: a few for most.
  constexpr std::size_t kLookupsPerWalk = 16;
  std::vector<std::optional<LastChild>> found(walks.size());
  run_on_threads(walks.size(), settle_threads(walks.size() * kLookupsPerWalk),
                 [&](std::size_t k) { found[k] = find_last_child(*walks[k]); });
  for (std::size_t k = 0; k < walks.size(); ++k) {
    if (found[k]) {
      kept.insert_or_assign(*walks[k], std::move(*found[k]));
    } else {
      kept.erase(*walks[k]);
    }
  }
  deferred_groups_[0].clear();
  deferred_groups_[1].clear();
  deferred_lasts_.clear();
}

std::optional<LastChild> ThingIndexFold::find_last_child(const std::string& parent) const {
  LastChild entry;
  const ThingRecord* last = nullptr;
  // Read only: a walk makes none of the children's or lists' chunks this
  // fold's own.
  if (auto list = index_.children_by_parent.find(parent); list != index_.children_by_parent.end()) {
    const std::vector<std::string>& children = list->second;
    // The children's records lie all over a large fold: their slots are
    // fetched a few children ahead, then the slots' chunks, their nodes and
    // the nodes' keys, each a few after the step before.
    constexpr std::size_t kSlotsAhead = 12, kChunksAhead = 8, kNodesAhead = 4, kKeysAhead = 2;
    std::array<std::size_t, kSlotsAhead> hashes{};
    const auto fetch_slot = [&](std::size_t j) {
      hashes[j % kSlotsAhead] = RecordMap::key_hash(children[j]);
      index_.records.prefetch_slot(hashes[j % kSlotsAhead]);
    };
    for (std::size_t j = 0; j < std::min(children.size(), kSlotsAhead); ++j) fetch_slot(j);
    for (std::size_t j = 0; j < children.size(); ++j) {
      const std::string& child = children[j];
      if (j + kKeysAhead < children.size()) index_.records.prefetch_keys(hashes[(j + kKeysAhead) % kSlotsAhead]);
      if (j + kNodesAhead < children.size()) index_.records.prefetch_nodes(hashes[(j + kNodesAhead) % kSlotsAhead]);
      if (j + kChunksAhead < children.size()) index_.records.prefetch_chunk(hashes[(j + kChunksAhead) % kSlotsAhead]);
      if (j + kSlotsAhead < children.size()) fetch_slot(j + kSlotsAhead);
      auto r = index_.records.find(child);
      if (r == index_.records.end() || r->second.parent_id != parent) continue;
      ++entry.live;
      if (last == nullptr || compare_sibling_records(r->second, *last) >= 0) last = &r->second;
    }
  }
  if (last == nullptr) return std::nullopt;
  entry.id = last->id;
  return entry;
}

void ThingIndexFold::walk_last_child(const std::string& parent) {
  if (auto entry = find_last_child(parent)) {
    index_.last_children.insert_or_assign(parent, std::move(*entry));
  } else {
    index_.last_children.erase(parent);
  }
}

bool ThingIndexFold::settle_renamed(const std::string& parent, const std::string& applying_id) {
  const auto entry = std::find_if(renamed_.begin(), renamed_.end(), [&](const Renamed& r) { return r.parent == parent; });
  const auto kept = index_.last_children.find(parent);
  if (entry == renamed_.end() || kept == index_.last_children.end()) return false;
  if (entry->last_moved_down || kept->second.id == applying_id) return false;
  const auto last = std::as_const(index_.records).find(kept->second.id);
  if (last == index_.records.end() || last->second.parent_id != parent) return false;
  // Every other live child kept its key, so none passed the kept last one
  // (whose rank did not go down); only a renamed member may have. The thing
  // the event is about is placed by the caller, as without renames.
  const ThingRecord* best = &last->second;
  for (const ThingRecord* m : entry->members) {
    if (m->parent_id == parent && compare_sibling_records(*m, *best) > 0) best = m;
  }
  if (best != &last->second) kept->second.id = best->id;
  return true;
}

void ThingIndexFold::keep_last_child(const std::string& id, bool was_live, const std::string& old_parent,
                                     const std::optional<std::string>& last_rank, const std::string& old_created_ts,
                                     bool placed) {
  auto& kept = index_.last_children;
  std::vector<std::string> renamed;  // the parents walked
  for (const auto& r : renamed_) {
    if (settle_renamed(r.parent, id)) continue;
    walk_last_child(r.parent);
    renamed.push_back(r.parent);
  }
  renamed_.clear();
  if (!placed) return;
  const auto walked = [&](const std::string& parent) {
    return std::find(renamed.begin(), renamed.end(), parent) != renamed.end();
  };
  const auto record = index_.records.find(id);
  const bool now_live = record != index_.records.end();
  const std::string& new_parent = std::as_const(index_.parent_by_child).at(id);
  const bool stayed = was_live && now_live && old_parent == new_parent;
  if (was_live && !stayed && !walked(old_parent)) {
    if (auto it = kept.find(old_parent); it != kept.end()) {
      if (it->second.id == id) {
        walk_last_child(old_parent);
      } else {
        --it->second.live;
      }
    }
  }
  if (!now_live || walked(new_parent)) return;
  auto it = kept.find(new_parent);
  // The first placement under a parent since the full fold walks it once.
  if (it == kept.end()) {
    walk_last_child(new_parent);
    return;
  }
  if (!stayed) ++it->second.live;
  if (it->second.id == id) {
    // Still the last unless it moved back among its siblings.
    ThingRecord before;
    before.rank = last_rank;
    before.created_ts = old_created_ts;
    before.id = id;
    if (!stayed || compare_sibling_records(record->second, before) < 0) walk_last_child(new_parent);
  } else if (compare_sibling_records(record->second, std::as_const(index_.records).at(it->second.id)) > 0) {
    it->second.id = id;
  }
}

}  // namespace orvane
