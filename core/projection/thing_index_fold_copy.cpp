// The fold's parallel copy and its size estimate.

#include "core/projection/thing_index_fold.hpp"

#include <algorithm>
#include <thread>

namespace orvane {

ThingIndexFold ThingIndexFold::copy_in_parallel(bool groups, const std::function<bool()>& abandoned) const {
  // Every map is shared, chunk by chunk, until either fold changes it: the
  // copy is its tables' pointers and the groups held.
  ThingIndexFold out = *this;
  // Below this the threads cost more than they save.
  constexpr std::size_t kParallelFrom = 20000;
  if (!groups || states_.size() < kParallelFrom) return out;
  std::thread deleted_groups([&] { out.hold_groups(true, abandoned); });
  out.hold_groups(false, abandoned);
  deleted_groups.join();
  return out;
}

void ThingIndexFold::share_records(const ThingIndexFold& same, ThingIndex& dropped) {
  dropped.records = std::move(index_.records);
  dropped.deleted_records = std::move(index_.deleted_records);
  index_.records = same.index_.records;
  index_.deleted_records = same.index_.deleted_records;
}

namespace {

// What the allocator hands out for `n` bytes: a header and 16-byte steps.
constexpr std::size_t allocated(std::size_t n) { return n == 0 ? 0 : (n + 8 + 15) / 16 * 16; }

std::size_t heap_of(const std::string& s) { return s.capacity() > 15 ? allocated(s.capacity() + 1) : 0; }
// Entries sampled per map.
constexpr std::size_t kSample = 64;

// The bytes of a map's nodes and buckets, with `heap` giving the heap of
// one value beside its key, averaged over the first entries.
template <class V, class Heap>
std::size_t map_bytes(const ThingMap<V>& map, Heap heap) {
  if (map.empty()) return 0;
  std::size_t sampled = 0, seen = 0;
  for (auto it = map.begin(); it != map.end() && seen < kSample; ++it, ++seen) {
    sampled += heap_of(it->first) + heap(it->second);
  }
  // A node holds the entry, the next pointer and the cached hash.
  const std::size_t node = allocated(sizeof(std::pair<const std::string, V>) + 2 * sizeof(void*));
  return map.size() * (node + sampled / seen) + map.bucket_count() * sizeof(void*);
}

}  // namespace

std::size_t ThingIndexFold::estimated_bytes() const {
  // A copy shares the states' and the index's chunks: it holds a pointer to
  // each slot of their tables, and its own chunks only once it changes
  // them. The keyless groups held are copied.
  const ThingIndex& x = index_;
  const std::size_t slots = states_.slot_count() + x.records.slot_count() + x.deleted_records.slot_count() +
                            x.labels.slot_count() + x.parent_by_child.slot_count() +
                            x.children_by_parent.slot_count() + x.visible.slot_count() +
                            x.descendant_counts.below.slot_count() + x.last_children.slot_count();
  const auto members = [](const std::vector<GroupMember>& m) { return allocated(m.capacity() * sizeof(GroupMember)); };
  return slots * sizeof(void*) + map_bytes(rankless_groups_.by_parent[0], members) +
         map_bytes(rankless_groups_.by_parent[1], members);
}

}  // namespace orvane
