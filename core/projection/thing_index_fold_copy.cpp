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
  // Every member of the fold and of its index, in shares of about the same
  // weight; each share touches only its own members. The records are
  // shared, chunk by chunk, until either fold changes them.
  out.index_.records = index_.records;
  out.index_.deleted_records = index_.deleted_records;
  // The states weigh about as much as all the rest.
  auto states = [&] {
    copy_in_parts(states_, out.states_, 4);
    leave_room(out.states_);
  };
  auto lists = [&] {
    out.index_.children_by_parent = index_.children_by_parent;
    leave_room(out.index_.children_by_parent);
  };
  auto labels = [&] {
    out.index_.labels = index_.labels;
    leave_room(out.index_.labels);
  };
  auto links = [&] {
    out.index_.parent_by_child = index_.parent_by_child;
    out.index_.last_children = index_.last_children;
    leave_room(out.index_.parent_by_child);
    leave_room(out.index_.last_children);
  };
  auto sets = [&] {
    out.index_.visible = index_.visible;
    out.index_.descendant_counts = index_.descendant_counts;
    leave_room(out.index_.visible);
    leave_room(out.index_.descendant_counts.below);
  };
  std::thread b(lists), c(labels), d(links), e(sets);
  states();
  b.join();
  c.join();
  d.join();
  e.join();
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
  const auto none = [](const auto&) { return std::size_t{0}; };
  const auto text = [](const std::string& s) { return heap_of(s); };
  const auto state = [](const State& s) { return s.fields ? allocated(sizeof(Fields)) : std::size_t{0}; };
  const auto last = [](const LastChild& l) { return heap_of(l.id); };
  // Every created thing is listed once under its parent; the lists vary too
  // much in length to be sampled, so they count by the things' ids.
  const std::size_t things = index_.records.size() + index_.deleted_records.size();
  std::size_t id_heap = 0;
  if (!index_.parent_by_child.empty()) {
    std::size_t seen = 0;
    for (auto it = index_.parent_by_child.begin(); it != index_.parent_by_child.end() && seen < kSample; ++it, ++seen) {
      id_heap += heap_of(it->first);
    }
    id_heap /= seen;
  }
  const std::size_t lists = map_bytes(index_.children_by_parent, none) +
                            things * (sizeof(std::string) + id_heap) * 5 / 4;  // and the vectors' room to grow
  std::size_t visible = 0;
  if (!index_.visible.empty()) {
    std::size_t sampled = 0, seen = 0;
    for (auto it = index_.visible.begin(); it != index_.visible.end() && seen < kSample; ++it, ++seen) {
      sampled += heap_of(*it);
    }
    visible = index_.visible.size() * (allocated(sizeof(std::string) + 2 * sizeof(void*)) + sampled / seen) +
              index_.visible.bucket_count() * sizeof(void*);
  }
  // A copy shares the records' chunks: it holds a pointer to each, and its
  // own chunks only once it changes them.
  const std::size_t records = (index_.records.chunk_count() + index_.deleted_records.chunk_count()) * sizeof(void*);
  return map_bytes(states_, state) + records + map_bytes(index_.labels, text) +
         map_bytes(index_.parent_by_child, text) + lists + visible +
         map_bytes(index_.descendant_counts.below, none) + map_bytes(index_.last_children, last);
}

}  // namespace orvane
