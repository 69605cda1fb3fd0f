// The fold's parallel copy and its size estimate.

#include "core/projection/thing_index_fold.hpp"

#include <algorithm>
#include <thread>

namespace orvane {

namespace {

// A copy goes on to take new things. A map copied from one built to its
// size would rehash at one of the first of them, relinking every node in the
// middle of a catch-up: it may fill a little past its load first.
template <class Map>
void leave_room(Map& map) {
  constexpr float kMostLoad = 1.25f;
  if (map.bucket_count() == 0) return;
  const std::size_t room = map.size() / 32 + 64;
  const float needed = static_cast<float>(map.size() + room) / static_cast<float>(map.bucket_count());
  if (needed > map.max_load_factor() && needed <= kMostLoad) map.max_load_factor(needed);
}

// Copies `from` into `into` (empty) on `parts` threads: each copies a run of
// the entries in `from`'s own order (mostly the order of their nodes in
// memory) into a map of its own, and the runs are merged into the first
// (a merge moves nodes, keeping their cached hashes). `into` gets `from`'s
// buckets, so that room left in it stays.
template <class Map>
void copy_in_parts(const Map& from, Map& into, std::size_t parts) {
  const std::size_t n = from.size(), buckets = from.bucket_count();
  std::vector<Map> runs(parts - 1);
  auto run = [&](std::size_t k) {
    Map& to = k == 0 ? into : runs[k - 1];
    to.max_load_factor(from.max_load_factor());
    // A run's share of the buckets needed varies a little with the hashes.
    to.rehash(k == 0 ? buckets : buckets / parts + buckets / (8 * parts));
    auto it = std::next(from.begin(), static_cast<std::ptrdiff_t>(n * k / parts));
    for (std::size_t i = n * k / parts, end = n * (k + 1) / parts; i < end; ++i, ++it) {
      to.emplace(it->first, it->second);
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < parts; ++k) threads.emplace_back(run, k);
  run(0);
  for (std::size_t k = 1; k < parts; ++k) {
    threads[k - 1].join();
    into.merge(runs[k - 1]);
  }
}

}  // namespace

ThingIndexFold ThingIndexFold::copy_in_parallel(bool groups) const {
  // Below this the threads cost more than they save.
  constexpr std::size_t kParallelFrom = 20000;
  if (states_.size() < kParallelFrom) return *this;
  ThingIndexFold out;
  out.next_ordinal_ = next_ordinal_;
  out.events_folded_ = events_folded_;
  // The index's maps are shared, chunk by chunk, until either fold changes
  // them: the states are what a copy copies.
  out.index_ = index_;
  copy_in_parts(states_, out.states_, 4);
  leave_room(out.states_);
  // The groups' members are keys of the copy's own states, once copied.
  auto take_groups = [&](bool deleted) {
    if (groups) {
      out.hold_groups(deleted);
    } else {
      out.carry_groups(deleted, rankless_groups_);
    }
  };
  std::thread deleted_groups(take_groups, true);
  take_groups(false);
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
  const auto state = [](const State& s) { return s.fields ? allocated(sizeof(Fields)) : std::size_t{0}; };
  // A copy shares the index's chunks: it holds a pointer to each slot of
  // their tables, and its own chunks only once it changes them.
  const ThingIndex& x = index_;
  const std::size_t slots = x.records.slot_count() + x.deleted_records.slot_count() + x.labels.slot_count() +
                            x.parent_by_child.slot_count() + x.children_by_parent.slot_count() +
                            x.visible.slot_count() + x.descendant_counts.below.slot_count() +
                            x.last_children.slot_count();
  return map_bytes(states_, state) + slots * sizeof(void*);
}

}  // namespace orvane
