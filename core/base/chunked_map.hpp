#pragma once
// ChunkedMap: a map from text keys to values that reads like
// std::unordered_map<std::string, V>, held in chunks by the keys' hashes and
// shared between copies until one of them changes a chunk. A copy costs a
// pointer per slot; a copy that then changes a few entries holds only the
// chunks of those entries of its own (copy on write per chunk), so several
// copies of a large map that differ in a few entries cost about one.
//
// The table has 2^bits slots, chosen by the top bits of the key's hash; it
// doubles, by repeating its pointers, when the map holds more than `Most`
// entries a slot. A chunk of depth d fills the 2^(bits-d) slots that share
// its top d bits; one that lags behind the table is split into one chunk a
// slot when this copy first changes it (its own nodes move; a shared one is
// copied straight into the parts). So growing never copies a chunk another
// copy holds, and a change copies only the chunk of the entry it changes.
// A null slot is an empty chunk.
//
// Access that may change an entry makes its chunk the copy's own first: a
// non-const find, at, operator[], begin (a non-const walk makes every chunk
// its own), and every insertion or removal. An element's address is stable
// while its chunk stays this copy's own (a split moves nodes, not values):
// from the access that made it so until the map is next copied from. A
// pointer taken through a const access may lead into a chunk another copy
// holds, so it must not be kept past a change of this copy.
//
// One owner changes a copy at a time (no lock); distinct copies may be read,
// changed, copied and dropped on different threads (the chunks' counts are
// atomic, and a chunk is changed in place only while one copy holds it).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvane {

namespace chunked_map_detail {

// A key with the hash its slot was chosen by, so that the chunk's map finds
// it without hashing it again.
struct Probe {
  const std::string& key;
  std::size_t hash;
};
// The chunks' maps hash as std::hash<std::string> does, but through a type
// of their own: libstdc++ takes std::hash<std::string> for slow and searches
// a map of up to 20 entries (every chunk) by comparing each key in turn.
// Not noexcept, so that the nodes still keep their hashes (a lookup compares
// hashes before keys) and are those of a plain map of the same entries,
// whose nodes a bulk build moves in.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(const std::string& key) const { return std::hash<std::string>{}(key); }
  std::size_t operator()(const Probe& p) const { return p.hash; }
};
struct KeyEqual {
  using is_transparent = void;
  bool operator()(const std::string& a, const std::string& b) const noexcept { return a == b; }
  bool operator()(const Probe& a, const std::string& b) const noexcept { return a.key == b; }
  bool operator()(const std::string& a, const Probe& b) const noexcept { return a == b.key; }
};

}  // namespace chunked_map_detail

// The hash whose top bits choose a key's slot in every ChunkedMap and
// ChunkedSet, whatever its size: the keys of a slot at any table size share
// its top bits, so the keys of a range of top bits fill a range of slots.
inline std::uint64_t chunked_slot_hash(const std::string& key) {
  return static_cast<std::uint64_t>(std::hash<std::string>{}(key)) * 0x9E3779B97F4A7C15ull;
}
// The key's part when the keys are cut into 2^bits parts by those top bits.
inline std::uint64_t chunked_part_of(const std::string& key, unsigned bits) {
  return bits == 0 ? 0 : chunked_slot_hash(key) >> (64 - bits);
}

// `Most`: the entries a slot holds at most on average before the table
// doubles. A change copies its chunk's entries (Most / 2 to Most), and the
// table costs a pointer per slot per copy (1 / Most to 2 / Most per entry):
// small for large values, larger for small ones.
template <class V, std::size_t Most = 3>
class ChunkedMap {
  static_assert(Most >= 1);
  using Inner = std::unordered_map<std::string, V, chunked_map_detail::KeyHash, chunked_map_detail::KeyEqual>;
  // The plain map a ChunkedMap is made from, and whose nodes it takes.
  using Plain = std::unordered_map<std::string, V>;
  static_assert(std::is_same_v<typename Inner::node_type, typename Plain::node_type>);
  using Probe = chunked_map_detail::Probe;
  // A chunk of a few entries keeps them in one bucket, the one inside its
  // map: a lookup then goes from the chunk straight to its first node,
  // where a map of several buckets first reads its bucket array and the
  // node before the bucket's first, each a miss in a large map. A chunk
  // that comes to hold more than kOneBucketLoad entries spreads them over
  // buckets of at most that many. (The map's first insertion makes room for
  // 11 entries at its load factor: above that, it stays one bucket.)
  static constexpr bool kOneBucket = Most <= 4;
  static constexpr float kOneBucketLoad = 12;
  struct Chunk {
    std::atomic<std::size_t> refs{1};
    unsigned depth = 0;
    Inner map;
    explicit Chunk(unsigned d) : depth(d) {
      if constexpr (kOneBucket) map.max_load_factor(kOneBucketLoad);
    }
    explicit Chunk(const Chunk& o) : depth(o.depth), map(o.map) {}
    // Room for `n` entries; a one-bucket chunk has it (a rehash would give
    // it buckets).
    void reserve(std::size_t n) {
      if constexpr (!kOneBucket) map.reserve(n);
    }
  };
  using Table = std::vector<Chunk*>;
  template <std::size_t>
  friend class ChunkedSet;

 public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = typename Inner::value_type;
  using size_type = std::size_t;
  using node_type = typename Inner::node_type;

  template <bool Const>
  class Iter {
    friend class ChunkedMap;
    using InnerIt = std::conditional_t<Const, typename Inner::const_iterator, typename Inner::iterator>;

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ChunkedMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;

    Iter() = default;
    operator Iter<true>() const  // NOLINT(google-explicit-constructor): as a map's iterator converts
      requires(!Const)
    {
      Iter<true> out;
      out.map_ = map_;
      out.slot_ = slot_;
      out.it_ = it_;
      return out;
    }
    reference operator*() const { return *it_; }
    pointer operator->() const { return &*it_; }
    Iter& operator++() {
      ++it_;
      settle();
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iter& a, const Iter& b) {
      if (a.slot_ != b.slot_) return false;
      return a.map_ == nullptr || a.at_end() || a.it_ == b.it_;
    }

   private:
    const ChunkedMap* map_ = nullptr;
    std::size_t slot_ = 0;  // the table's size at the end; else the chunk's first slot
    InnerIt it_{};

    Iter(const ChunkedMap* map, std::size_t slot, InnerIt it) : map_(map), slot_(slot), it_(it) {}
    Inner& inner() const { return map_->table_[slot_]->map; }
    bool at_end() const { return slot_ >= map_->table_.size(); }
    // Past the chunk's end: on to the first entry of a later chunk.
    void settle() {
      while (it_ == inner().end()) {
        do {
          slot_ += map_->span(slot_);
          if (slot_ >= map_->table_.size()) {
            slot_ = map_->table_.size();
            return;
          }
        } while (!map_->table_[slot_] || map_->table_[slot_]->map.empty());
        it_ = inner().begin();
      }
    }
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  ChunkedMap() = default;
  ChunkedMap(const ChunkedMap& o) : table_(o.table_), bits_(o.bits_), size_(o.size_) {
    each_chunk([](Chunk* c) { c->refs.fetch_add(1, std::memory_order_relaxed); });
    o.renew_epoch();
  }
  // The chunks move, and the addresses of their entries stay this map's
  // own: so does the epoch.
  ChunkedMap(ChunkedMap&& o) noexcept
      : table_(std::move(o.table_)),
        bits_(std::exchange(o.bits_, 0)),
        size_(std::exchange(o.size_, 0)),
        epoch_(o.epoch_.load(std::memory_order_relaxed)) {
    o.table_.clear();
    o.renew_epoch();
  }
  ChunkedMap& operator=(const ChunkedMap& o) {
    if (this != &o) {
      ChunkedMap copy(o);
      swap_chunks(copy);
      renew_epoch();
    }
    return *this;
  }
  ChunkedMap& operator=(ChunkedMap&& o) noexcept {
    if (this != &o) {
      release_all();
      table_ = std::move(o.table_);
      o.table_.clear();
      bits_ = std::exchange(o.bits_, 0);
      size_ = std::exchange(o.size_, 0);
      epoch_.store(o.epoch_.load(std::memory_order_relaxed), std::memory_order_relaxed);
      o.renew_epoch();
    }
    return *this;
  }
  // From a plain map: its nodes are moved in, not its values.
  ChunkedMap(Plain&& from) {  // NOLINT(google-explicit-constructor): reads as the plain map it replaces
    merge(from);
  }
  ChunkedMap(std::initializer_list<value_type> entries) {
    for (const auto& e : entries) insert(e);
  }
  ~ChunkedMap() { release_all(); }

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    release_all();
    renew_epoch();
    bits_ = 0;
    size_ = 0;
  }
  // The table `n` entries fill, so that a bulk load does not split its
  // chunks step by step.
  void reserve(size_type n) {
    if (table_.empty()) table_.assign(1, nullptr);
    while (bits_ < kMostBits && (Most << bits_) < n) grow();
  }

  const_iterator begin() const { return first(); }
  const_iterator end() const { return const_iterator(this, table_.size(), {}); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  // A walk that may change entries: every chunk becomes this copy's own.
  iterator begin() {
    for (std::size_t k = 0; k < table_.size(); k += span(k)) {
      if (table_[k] && table_[k]->refs.load(std::memory_order_acquire) != 1) refine(k);
    }
    const_iterator c = first();
    if (c.slot_ >= table_.size()) return end();
    return iterator(this, c.slot_, table_[c.slot_]->map.begin());
  }
  iterator end() { return iterator(this, table_.size(), {}); }

  const_iterator find(const std::string& key) const {
    if (table_.empty()) return end();
    const std::size_t h = hash_of(key);
    const std::size_t k = slot_of(mixed(h));
    const Chunk* c = table_[k];
    if (!c) return end();
    auto it = c->map.find(Probe{key, h});
    if (it == c->map.end()) return end();
    return const_iterator(this, first_slot(k), it);
  }
  iterator find(const std::string& key) {
    if (table_.empty()) return end();
    const std::size_t raw = hash_of(key);
    const std::uint64_t h = mixed(raw);
    std::size_t k = slot_of(h);
    const Chunk* c = table_[k];
    if (!c) return end();
    const Probe probe{key, raw};
    // A chunk to copy or split first is searched before: a miss changes
    // nothing.
    if (c->depth != bits_ || c->refs.load(std::memory_order_acquire) != 1) {
      if (!c->map.contains(probe)) return end();
      k = own(h);
    }
    Inner& map = table_[k]->map;
    auto it = map.find(probe);
    if (it == map.end()) return end();
    return iterator(this, k, it);
  }
  // The entry `at` (this map's, found through const access, not end) for
  // a change: its chunk made this copy's own first, as a non-const find
  // makes it, at no second lookup when it is so already.
  iterator own_entry(const_iterator at) {
    Chunk* c = table_[at.slot_];
    if (c->depth == bits_ && c->refs.load(std::memory_order_acquire) == 1) {
      return iterator(this, at.slot_, c->map.erase(at.it_, at.it_));
    }
    // The chunk may be let go while it is made this copy's own.
    const std::string key = at->first;
    return find(key);
  }
  // The entry `at` (this map's, found through const access, not end) to
  // change in place, when its chunk is this copy's own and fills its slot
  // alone; null when a change must first copy or split it (own_entry does).
  // Changes nothing: several threads may take and change distinct entries
  // side by side while nothing else changes the map.
  V* own_in_place(const_iterator at) {
    const Chunk* c = table_[at.slot_];
    if (c->depth != bits_ || c->refs.load(std::memory_order_acquire) != 1) return nullptr;
    return const_cast<V*>(&at->second);
  }
  bool contains(const std::string& key) const { return find(key) != end(); }
  // A lookup of a large map waits on memory at each step: the slot, the
  // chunk, its bucket, the node. A caller about to look up keys it knows
  // ahead fetches a key's slot (by its hash, key_hash), and in a later call,
  // once the slot is in, its chunk. Reads nothing else, changes nothing.
  static std::size_t key_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  void prefetch_slot(std::size_t hash) const {
    if (!table_.empty()) __builtin_prefetch(&table_[slot_of(mixed(hash))]);
  }
  void prefetch_chunk(std::size_t hash) const {
    if (table_.empty()) return;
    if (const Chunk* c = table_[slot_of(mixed(hash))]) {
      // The chunk's own map (its bucket list's head) ends past its first line.
      __builtin_prefetch(c);
      __builtin_prefetch(reinterpret_cast<const char*>(c) + 64);
    }
  }
  // Past the chunk, a one-bucket chunk's lookup walks its nodes from the
  // first (see Chunk): a caller that fetched the chunk fetches, in a later
  // call, its first node, and in one after that the first node's key text
  // and the second node. Each reads only what the call before fetched.
  // Other chunks have nothing to fetch here.
  void prefetch_nodes(std::size_t hash) const {
    if constexpr (kOneBucket) {
      if (const Chunk* c = chunk_at(hash); c && !c->map.empty()) prefetch_node(*c->map.begin());
    }
  }
  void prefetch_keys(std::size_t hash) const {
    if constexpr (kOneBucket) {
      const Chunk* c = chunk_at(hash);
      if (!c || c->map.empty()) return;
      auto it = c->map.begin();
      __builtin_prefetch(it->first.data());
      if (++it != c->map.end()) prefetch_node(*it);
    }
  }
  size_type count(const std::string& key) const { return contains(key) ? 1 : 0; }
  const V& at(const std::string& key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("ChunkedMap::at");
    return it->second;
  }
  V& at(const std::string& key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("ChunkedMap::at");
    return it->second;
  }
  V& operator[](const std::string& key) { return try_emplace(key).first->second; }
  V& operator[](std::string&& key) { return try_emplace(std::move(key)).first->second; }

  template <class K, class... A>
  std::pair<iterator, bool> try_emplace(K&& key, A&&... args) {
    const std::size_t k = writable(key);
    auto [it, fresh] = table_[k]->map.try_emplace(std::forward<K>(key), std::forward<A>(args)...);
    size_ += fresh ? 1 : 0;
    return {iterator(this, k, it), fresh};
  }
  template <class K, class... A>
  std::pair<iterator, bool> emplace(K&& key, A&&... args) {
    return try_emplace(std::forward<K>(key), std::forward<A>(args)...);
  }
  template <class K, class M>
  std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
    const std::size_t k = writable(key);
    auto [it, fresh] = table_[k]->map.insert_or_assign(std::forward<K>(key), std::forward<M>(value));
    size_ += fresh ? 1 : 0;
    return {iterator(this, k, it), fresh};
  }
  std::pair<iterator, bool> insert(const value_type& entry) { return try_emplace(entry.first, entry.second); }
  std::pair<iterator, bool> insert(value_type&& entry) {
    return try_emplace(std::move(const_cast<std::string&>(entry.first)), std::move(entry.second));
  }
  // A node taken from a map of this value type; left in `node` when its key
  // is held already.
  std::pair<iterator, bool> insert(node_type&& node) {
    if (node.empty()) return {end(), false};
    const std::size_t k = writable(node.key());
    auto r = table_[k]->map.insert(std::move(node));
    if (!r.inserted) node = std::move(r.node);
    size_ += r.inserted ? 1 : 0;
    return {iterator(this, k, r.position), r.inserted};
  }

  size_type erase(const std::string& key) {
    auto it = find(key);
    if (it == end()) return 0;
    table_[it.slot_]->map.erase(it.it_);
    --size_;
    return 1;
  }
  // `at` must come from this copy's non-const access (its chunk is its own).
  iterator erase(iterator at) {
    iterator next = at;
    ++next;
    table_[at.slot_]->map.erase(at.it_);
    --size_;
    return next;
  }
  node_type extract(const std::string& key) {
    auto it = find(key);
    if (it == end()) return {};
    --size_;
    return table_[it.slot_]->map.extract(it.it_);
  }
  // Moves the nodes of `from` whose keys this map lacks; the rest stay.
  void merge(Plain& from) {
    reserve(size_ + from.size());
    std::vector<node_type> held;  // keys this map holds already: back into `from`
    for (auto it = from.begin(); it != from.end();) {
      auto next = std::next(it);
      const std::size_t k = writable(it->first);
      auto r = table_[k]->map.insert(from.extract(it));
      if (r.inserted) {
        ++size_;
      } else {
        held.push_back(std::move(r.node));
      }
      it = next;
    }
    for (auto& node : held) from.insert(std::move(node));
  }

  // A map of the nodes of `parts` (moved in, not copied), built at once on
  // up to `threads` threads: each key is hashed once for its slot, each
  // chunk made at its final size, and the slots are split between the
  // threads. What a load of many entries takes instead of inserting them one
  // by one. A key two parts hold is taken from the first; the others' nodes
  // stay in their parts, which are empty otherwise. The result reads and
  // changes as a map the same entries were inserted into.
  static ChunkedMap built_from(std::span<Plain* const> parts, unsigned threads = 1) {
    ChunkedMap out;
    out.build(
        parts, threads, [](Plain& part) { return part.extract(part.begin()); },
        [](const node_type& node) -> const std::string& { return node.key(); },
        [](Inner& map, node_type& node) {
          auto r = map.insert(std::move(node));
          if (!r.inserted) node = std::move(r.node);
          return r.inserted;
        });
    return out;
  }

  // Filling a map on several threads at once, with no nodes to move after:
  // lay_out(n) empties the map and lays out its table for `n` entries, as
  // inserting them would; then each thread fills the slots of one part of
  // the keys (chunked_part_of, at no more bits than the table's) through a
  // Filler of its own, and once every thread is done filled(n) counts them.
  // Nothing else may touch the map meanwhile.
  void lay_out(size_type n) {
    clear();
    reserve(n);
  }
  unsigned slot_bits() const { return bits_; }
  void filled(size_type n) { size_ = n; }
  class Filler {
   public:
    Filler(ChunkedMap& map, unsigned part_bits, std::uint64_t part) : map_(&map), part_bits_(part_bits), part_(part) {}
    // As try_emplace: the entry and whether it is new; null for a key of
    // another part (nothing is put).
    template <class... A>
    std::pair<value_type*, bool> try_emplace(std::string&& key, A&&... args) {
      const std::uint64_t h = mixed(key);
      if (part_bits_ > 0 && h >> (64 - part_bits_) != part_) return {nullptr, false};
      const std::size_t k = map_->slot_of(h);
      Chunk*& c = map_->table_[k];
      if (!c) {
        c = new Chunk(map_->bits_);
        c->reserve(Most);
      }
      auto [it, fresh] = c->map.try_emplace(std::move(key), std::forward<A>(args)...);
      added_ += fresh ? 1 : 0;
      return {&*it, fresh};
    }
    size_type added() const { return added_; }

   private:
    ChunkedMap* map_;
    unsigned part_bits_;
    std::uint64_t part_;
    size_type added_ = 0;
  };

  // A value no other map had or will have, renewed whenever this map is
  // copied from, assigned, moved from or cleared. An entry reached through
  // a non-const access keeps its address while the epoch stays, as long as
  // it is not erased: the epoch tells whether a pointer kept since then
  // still leads to this map's own entry.
  std::uint64_t epoch() const { return epoch_.load(std::memory_order_relaxed); }
  // The chunks this copy holds with another (for tests and estimates).
  std::size_t shared_chunks() const {
    std::size_t n = 0;
    each_chunk([&](const Chunk* c) { n += c->refs.load(std::memory_order_acquire) > 1 ? 1 : 0; });
    return n;
  }
  // The chunks this copy holds, and the slots of its table (a pointer each).
  std::size_t chunk_count() const {
    std::size_t n = 0;
    each_chunk([&](const Chunk*) { ++n; });
    return n;
  }
  std::size_t slot_count() const { return table_.size(); }
  // The most buckets a chunk of at most `entries` entries spreads them over
  // (for tests: a one-bucket chunk keeps one).
  std::size_t most_buckets(std::size_t entries) const {
    std::size_t most = 0;
    each_chunk([&](const Chunk* c) {
      if (c->map.size() <= entries) most = std::max(most, c->map.bucket_count());
    });
    return most;
  }
  static constexpr std::size_t one_bucket_entries() { return kOneBucket ? static_cast<std::size_t>(kOneBucketLoad) : 0; }

  friend bool operator==(const ChunkedMap& a, const ChunkedMap& b) {
    if (a.size_ != b.size_) return false;
    const bool same_shape = a.bits_ == b.bits_ && a.table_.size() == b.table_.size();
    for (std::size_t k = 0; k < a.table_.size(); k += a.span(k)) {
      const Chunk* c = a.table_[k];
      if (!c || (same_shape && c == b.table_[k])) continue;
      for (const auto& [key, value] : c->map) {
        auto it = b.find(key);
        if (it == b.end() || !(it->second == value)) return false;
      }
    }
    return true;
  }

 private:
  // The table stops doubling here.
  static constexpr unsigned kMostBits = 40;

  Table table_;  // empty, or 2^bits_ slots, each leading to a chunk or null (empty)
  unsigned bits_ = 0;
  std::size_t size_ = 0;
  mutable std::atomic<std::uint64_t> epoch_{next_epoch()};

  static std::uint64_t next_epoch() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  void renew_epoch() const { epoch_.store(next_epoch(), std::memory_order_relaxed); }

  // The key's hash, as the chunks' maps keep it, and the same spread over
  // the top bits that choose its slot.
  static std::size_t hash_of(const std::string& key) { return std::hash<std::string>{}(key); }
  static std::uint64_t mixed(std::size_t h) { return static_cast<std::uint64_t>(h) * 0x9E3779B97F4A7C15ull; }
  static std::uint64_t mixed(const std::string& key) { return chunked_slot_hash(key); }
  std::size_t slot_of(std::uint64_t h) const { return bits_ == 0 ? 0 : static_cast<std::size_t>(h >> (64 - bits_)); }
  std::size_t slot_of(const std::string& key) const { return slot_of(mixed(key)); }
  // The slots the chunk at slot `k` fills, and the first of them.
  std::size_t span(std::size_t k) const {
    return table_[k] ? std::size_t{1} << (bits_ - table_[k]->depth) : std::size_t{1};
  }
  std::size_t first_slot(std::size_t k) const { return k & ~(span(k) - 1); }

  // Each chunk once; `f` may release it (its span is read first).
  template <class F>
  void each_chunk(F f) const {
    for (std::size_t k = 0; k < table_.size();) {
      Chunk* c = table_[k];
      k += span(k);
      if (c) f(c);
    }
  }

  const Chunk* chunk_at(std::size_t hash) const { return table_.empty() ? nullptr : table_[slot_of(mixed(hash))]; }
  // A node's line with its key, and the one with the hash it keeps after
  // its value, which a lookup compares first.
  static void prefetch_node(const value_type& entry) {
    __builtin_prefetch(&entry);
    __builtin_prefetch(reinterpret_cast<const char*>(&entry) + sizeof(value_type));
  }

  const_iterator first() const {
    for (std::size_t k = 0; k < table_.size(); k += span(k)) {
      if (table_[k] && !table_[k]->map.empty()) return const_iterator(this, k, table_[k]->map.cbegin());
    }
    return end();
  }

  static void release(Chunk* c) {
    if (c->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete c;
  }
  void release_all() {
    each_chunk(release);
    table_.clear();
  }
  void swap_chunks(ChunkedMap& o) {
    table_.swap(o.table_);
    std::swap(bits_, o.bits_);
    std::swap(size_, o.size_);
  }

  // Runs `fn(k)` for k in [0, n) on up to `threads` threads, the calling
  // one among them.
  template <class F>
  static void run_split(std::size_t n, unsigned threads, F fn) {
    const std::size_t workers = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(n, 1));
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t k = next++; k < n; k = next++) fn(k);
    };
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (std::size_t t = 1; t < workers; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
  }

  // Fills this empty map from `parts`: `take(part)` moves an item out of a
  // part (until it is empty) and `key_of(item)` gives its key, hashed once
  // for its slot; `put(inner, item)` puts it into its chunk's map (false:
  // the key is held already, the item left as it was). Each thread makes
  // the chunks of a range of slots, counted first so that each is made at
  // its final size; an item whose key was held goes back into its part once
  // every thread is done.
  template <class Part, class Take, class KeyOf, class Put>
  void build(std::span<Part* const> parts, unsigned threads, Take take, KeyOf key_of, Put put) {
    using Item = decltype(take(*parts[0]));
    std::size_t n = 0;
    for (const Part* p : parts) n += p->size();
    if (n == 0) return;
    reserve(n);
    // The items' keys are read twice, for the slot and by the chunk's map,
    // far apart and in no order the memory knows: each key is fetched a few
    // items ahead, the text it holds (read through the key) a few after.
    constexpr std::size_t kAhead = 8;
    const auto fetch = [&](const auto& at, std::size_t j, std::size_t end) {
      if (j + 2 * kAhead < end) __builtin_prefetch(&key_of(at(j + 2 * kAhead)));
      if (j + kAhead < end) __builtin_prefetch(key_of(at(j + kAhead)).data());
    };
    std::vector<std::vector<Item>> items(parts.size());
    std::vector<std::vector<std::size_t>> slots(parts.size());
    run_split(parts.size(), threads, [&](std::size_t p) {
      std::vector<Item>& mine = items[p];
      mine.reserve(parts[p]->size());
      while (!parts[p]->empty()) mine.push_back(take(*parts[p]));
      slots[p].resize(mine.size());
      const auto at = [&](std::size_t i) -> const Item& { return mine[i]; };
      for (std::size_t i = 0; i < mine.size(); ++i) {
        fetch(at, i, mine.size());
        slots[p][i] = slot_of(key_of(mine[i]));
      }
    });
    const std::size_t table = table_.size();
    const std::size_t ranges = std::clamp<std::size_t>(threads, 1, table);
    std::vector<std::vector<std::pair<std::size_t, Item>>> held(ranges);
    std::vector<std::size_t> placed(ranges, 0);
    run_split(ranges, threads, [&](std::size_t r) {
      const std::size_t lo = table * r / ranges, hi = table * (r + 1) / ranges;
      std::vector<std::uint32_t> count(hi - lo, 0);
      std::vector<std::pair<std::uint32_t, std::uint32_t>> mine;  // part, index
      mine.reserve(n / ranges + n / 16 + 16);
      for (std::size_t p = 0; p < slots.size(); ++p) {
        for (std::size_t i = 0; i < slots[p].size(); ++i) {
          const std::size_t k = slots[p][i];
          if (k < lo || k >= hi) continue;
          ++count[k - lo];
          mine.emplace_back(static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(i));
        }
      }
      for (std::size_t k = lo; k < hi; ++k) {
        if (count[k - lo] == 0) continue;
        table_[k] = new Chunk(bits_);
        table_[k]->reserve(count[k - lo]);
      }
      const auto at = [&](std::size_t j) -> const Item& { return items[mine[j].first][mine[j].second]; };
      for (std::size_t j = 0; j < mine.size(); ++j) {
        fetch(at, j, mine.size());
        const auto [p, i] = mine[j];
        if (put(table_[slots[p][i]]->map, items[p][i])) {
          ++placed[r];
        } else {
          held[r].emplace_back(p, std::move(items[p][i]));
        }
      }
    });
    for (const std::size_t k : placed) size_ += k;
    for (auto& range : held) {
      for (auto& [p, item] : range) parts[p]->insert(std::move(item));
    }
  }

  // Twice the slots, each chunk filling twice as many.
  void grow() {
    Table doubled(table_.size() * 2);
    for (std::size_t k = 0; k < table_.size(); ++k) doubled[2 * k] = doubled[2 * k + 1] = table_[k];
    table_ = std::move(doubled);
    ++bits_;
  }
  // Replaces the chunk at its first slot `k` by one of this copy's own a
  // slot: a shared chunk is copied into them, one held alone gives them its
  // nodes. Slots no entry goes to are left null.
  void refine(std::size_t k) {
    Chunk* c = table_[k];
    const std::size_t n = span(k);
    const bool shared = c->refs.load(std::memory_order_acquire) != 1;
    if (n == 1) {
      if (shared) {
        table_[k] = new Chunk(*c);
        release(c);
      }
      return;
    }
    for (std::size_t s = k; s < k + n; ++s) table_[s] = nullptr;
    const auto part = [&](const std::string& key) -> Inner& {
      Chunk*& to = table_[slot_of(mixed(key))];
      if (!to) to = new Chunk(bits_);
      return to->map;
    };
    if (shared) {
      for (const auto& e : c->map) part(e.first).insert(e);
    } else {
      for (auto it = c->map.begin(); it != c->map.end();) {
        auto next = std::next(it);
        part(it->first).insert(c->map.extract(it));
        it = next;
      }
    }
    release(c);
  }
  // The slot of hash `h`, its chunk this copy's own and filling it alone
  // (made so first: copied while another copy holds it, split while it
  // fills several slots), created when null.
  std::size_t own(std::uint64_t h) {
    const std::size_t k = slot_of(h);
    Chunk* c = table_[k];
    if (c && (c->depth != bits_ || c->refs.load(std::memory_order_acquire) != 1)) refine(first_slot(k));
    if (!table_[k]) {
      table_[k] = new Chunk(bits_);
      table_[k]->reserve(Most);
    }
    return k;
  }
  // The slot an entry of `key` goes to, made this copy's own, after the
  // table grew for one more entry.
  std::size_t writable(const std::string& key) {
    if (table_.empty()) table_.assign(1, nullptr);
    if (size_ + 1 > (Most << bits_) && bits_ < kMostBits) grow();
    return own(mixed(key));
  }
};

// The same for a set of text keys: reads like std::unordered_set<std::string>.
template <std::size_t Most = 16>
class ChunkedSet {
  struct None {
    bool operator==(const None&) const = default;
  };
  using Map = ChunkedMap<None, Most>;

 public:
  using key_type = std::string;
  using value_type = std::string;
  using size_type = std::size_t;

  class const_iterator {
    friend class ChunkedSet;

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    const_iterator() = default;
    reference operator*() const { return it_->first; }
    pointer operator->() const { return &it_->first; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++it_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.it_ == b.it_; }

   private:
    typename Map::const_iterator it_;
    explicit const_iterator(typename Map::const_iterator it) : it_(it) {}
  };
  using iterator = const_iterator;

  ChunkedSet() = default;
  ChunkedSet(std::initializer_list<std::string> keys) {
    for (const auto& k : keys) insert(k);
  }
  // From a plain set: its keys are moved in.
  ChunkedSet(std::unordered_set<std::string>&& from) {  // NOLINT(google-explicit-constructor): as the plain set it replaces
    merge(from);
  }

  size_type size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  void clear() { map_.clear(); }
  void reserve(size_type n) { map_.reserve(n); }
  const_iterator begin() const { return const_iterator(map_.begin()); }
  const_iterator end() const { return const_iterator(map_.end()); }
  const_iterator find(const std::string& key) const { return const_iterator(map_.find(key)); }
  bool contains(const std::string& key) const { return map_.contains(key); }
  size_type count(const std::string& key) const { return map_.count(key); }
  template <class K>
  std::pair<const_iterator, bool> insert(K&& key) {
    auto [it, fresh] = map_.try_emplace(std::forward<K>(key));
    return {const_iterator(it), fresh};
  }
  template <class K>
  std::pair<const_iterator, bool> emplace(K&& key) {
    return insert(std::forward<K>(key));
  }
  size_type erase(const std::string& key) { return map_.erase(key); }
  // A set of the keys of `parts` (moved in), built at once as
  // ChunkedMap::built_from builds a map; a key two parts hold stays in all
  // but the first.
  static ChunkedSet built_from(std::span<std::unordered_set<std::string>* const> parts, unsigned threads = 1) {
    using Part = std::unordered_set<std::string>;
    ChunkedSet out;
    out.map_.build(
        parts, threads, [](Part& part) { return std::move(part.extract(part.begin()).value()); },
        [](const std::string& key) -> const std::string& { return key; },
        [](auto& map, std::string& key) { return map.try_emplace(std::move(key)).second; });
    return out;
  }

  // Filled on several threads as ChunkedMap::lay_out describes.
  void lay_out(size_type n) { map_.lay_out(n); }
  unsigned slot_bits() const { return map_.slot_bits(); }
  void filled(size_type n) { map_.filled(n); }
  class Filler {
   public:
    Filler(ChunkedSet& set, unsigned part_bits, std::uint64_t part) : in_(set.map_, part_bits, part) {}
    // Whether the key is new; none for a key of another part.
    std::optional<bool> insert(std::string&& key) {
      const auto [at, fresh] = in_.try_emplace(std::move(key));
      if (!at) return std::nullopt;
      return fresh;
    }
    size_type added() const { return in_.added(); }

   private:
    typename Map::Filler in_;
  };

  // Moves the keys of `from` this set lacks; the rest stay.
  void merge(std::unordered_set<std::string>& from) {
    reserve(size() + from.size());
    for (auto it = from.begin(); it != from.end();) {
      auto next = std::next(it);
      if (!contains(*it)) insert(std::move(from.extract(it).value()));
      it = next;
    }
  }

  std::size_t shared_chunks() const { return map_.shared_chunks(); }
  std::size_t chunk_count() const { return map_.chunk_count(); }
  std::size_t slot_count() const { return map_.slot_count(); }

  friend bool operator==(const ChunkedSet& a, const ChunkedSet& b) { return a.map_ == b.map_; }

 private:
  Map map_;
};

}  // namespace orvane
