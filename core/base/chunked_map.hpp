#pragma once
// ChunkedMap: a map from text keys to values that reads like
// std::unordered_map<std::string, V>, held in chunks by the keys' hashes and
// shared between copies until one of them changes a chunk. A copy costs a
// pointer per chunk; a copy that then changes a few entries holds only the
// chunks of those entries of its own (copy on write per chunk), so several
// copies of a large map that differ in a few entries cost about one.
//
// Access that may change an entry makes its chunk the copy's own first: a
// non-const find, at, operator[], begin (a non-const walk makes every chunk
// its own), and every insertion or removal. An element's address is stable
// while its chunk stays this copy's own (growing moves nodes, not values);
// a pointer taken through a const access may lead into a chunk another copy
// holds, so it must not be kept past a change of this copy.
//
// One owner changes a copy at a time (no lock); distinct copies may be read,
// changed, copied and dropped on different threads (the chunks' counts are
// atomic, and a chunk is changed in place only while one copy holds it).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane {

template <class V>
class ChunkedMap {
  using Inner = std::unordered_map<std::string, V>;
  struct Chunk {
    std::atomic<std::size_t> refs{1};
    Inner map;
    Chunk() = default;
    explicit Chunk(const Inner& m) : map(m) {}
  };

 public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = typename Inner::value_type;
  using size_type = std::size_t;
  using node_type = typename Inner::node_type;

  template <bool Const>
  class Iter {
    friend class ChunkedMap;
    using Table = std::vector<Chunk*>;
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
      out.table_ = table_;
      out.chunk_ = chunk_;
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
      if (a.chunk_ != b.chunk_) return false;
      return a.table_ == nullptr || a.chunk_ >= a.table_->size() || a.it_ == b.it_;
    }

   private:
    const Table* table_ = nullptr;
    std::size_t chunk_ = 0;  // the table's size at the end
    InnerIt it_{};

    Iter(const Table* table, std::size_t chunk, InnerIt it) : table_(table), chunk_(chunk), it_(it) {}
    Inner& inner(std::size_t k) const { return (*table_)[k]->map; }
    // Past the chunk's end: on to the first entry of a later chunk.
    void settle() {
      while (it_ == inner(chunk_).end()) {
        do {
          if (++chunk_ == table_->size()) return;
        } while ((*table_)[chunk_] == nullptr || (*table_)[chunk_]->map.empty());
        it_ = inner(chunk_).begin();
      }
    }
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  ChunkedMap() = default;
  ChunkedMap(const ChunkedMap& o) : table_(o.table_), bits_(o.bits_), size_(o.size_) {
    for (Chunk* c : table_) {
      if (c) c->refs.fetch_add(1, std::memory_order_relaxed);
    }
    o.copies_.fetch_add(1, std::memory_order_relaxed);
  }
  ChunkedMap(ChunkedMap&& o) noexcept
      : table_(std::move(o.table_)),
        bits_(std::exchange(o.bits_, 0)),
        size_(std::exchange(o.size_, 0)),
        copies_(o.copies_.load(std::memory_order_relaxed)) {
    o.table_.clear();
  }
  ChunkedMap& operator=(const ChunkedMap& o) {
    if (this != &o) {
      ChunkedMap copy(o);
      swap_chunks(copy);
      copies_.fetch_add(1, std::memory_order_relaxed);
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
      copies_.store(o.copies_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    return *this;
  }
  // From a plain map: its nodes are moved in, not its values.
  ChunkedMap(Inner&& from) {  // NOLINT(google-explicit-constructor): reads as the plain map it replaces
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
    bits_ = 0;
    size_ = 0;
  }
  void reserve(size_type n) {
    unsigned bits = bits_;
    while ((kPerChunk << bits) < n) ++bits;
    if (bits != bits_ || table_.empty()) regrow(bits);
  }

  const_iterator begin() const { return first(); }
  const_iterator end() const { return const_iterator(&table_, table_.size(), {}); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  // A walk that may change entries: every chunk becomes this copy's own.
  iterator begin() {
    for (std::size_t k = 0; k < table_.size(); ++k) {
      if (table_[k]) own(k);
    }
    const_iterator c = first();
    if (c.chunk_ >= table_.size()) return end();
    return iterator(&table_, c.chunk_, table_[c.chunk_]->map.begin());
  }
  iterator end() { return iterator(&table_, table_.size(), {}); }

  const_iterator find(const std::string& key) const {
    if (table_.empty()) return end();
    const std::size_t k = chunk_of(key);
    const Chunk* c = table_[k];
    if (!c) return end();
    auto it = c->map.find(key);
    if (it == c->map.end()) return end();
    return const_iterator(&table_, k, it);
  }
  iterator find(const std::string& key) {
    if (table_.empty()) return end();
    const std::size_t k = chunk_of(key);
    if (!table_[k] || !table_[k]->map.contains(key)) return end();
    Inner& m = own(k);
    return iterator(&table_, k, m.find(key));
  }
  bool contains(const std::string& key) const { return find(key) != end(); }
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
    return {iterator(&table_, k, it), fresh};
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
    return {iterator(&table_, k, it), fresh};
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
    return {iterator(&table_, k, r.position), r.inserted};
  }

  size_type erase(const std::string& key) {
    if (!contains(key)) return 0;
    own(chunk_of(key)).erase(key);
    --size_;
    return 1;
  }
  // `at` must come from this copy's non-const access (its chunk is its own).
  iterator erase(iterator at) {
    iterator next = at;
    ++next;
    table_[at.chunk_]->map.erase(at.it_);
    --size_;
    return next;
  }
  node_type extract(const std::string& key) {
    if (!contains(key)) return {};
    --size_;
    return own(chunk_of(key)).extract(key);
  }
  // Moves the nodes of `from` whose keys this map lacks; the rest stay.
  void merge(Inner& from) {
    reserve(size_ + from.size());
    for (auto it = from.begin(); it != from.end();) {
      auto next = std::next(it);
      const std::size_t k = writable(it->first);
      if (!table_[k]->map.contains(it->first)) {
        table_[k]->map.insert(from.extract(it));
        ++size_;
      }
      it = next;
    }
  }

  // How many times this map was copied from, or assigned a copy: a pointer
  // into one of its chunks taken before may since lead into a chunk another
  // copy holds.
  std::uint64_t copies() const { return copies_.load(std::memory_order_relaxed); }
  // The chunks this copy holds with another (for tests and estimates).
  std::size_t shared_chunks() const {
    std::size_t n = 0;
    for (const Chunk* c : table_) n += c && c->refs.load(std::memory_order_acquire) > 1 ? 1 : 0;
    return n;
  }
  std::size_t chunk_count() const { return table_.size(); }
  // Whether both hold the same chunk at slot `k` (equal without comparing).
  bool same_chunk(const ChunkedMap& o, std::size_t k) const { return table_[k] == o.table_[k]; }

  friend bool operator==(const ChunkedMap& a, const ChunkedMap& b) {
    if (a.size_ != b.size_) return false;
    const bool same_shape = a.table_.size() == b.table_.size();
    for (std::size_t k = 0; k < a.table_.size(); ++k) {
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
  // Entries per chunk the table grows to keep: a change copies about this
  // many entries, and the table costs a pointer per chunk per copy.
  static constexpr std::size_t kPerChunk = 2;

  std::vector<Chunk*> table_;  // empty, or a power of two in size; null: an empty chunk
  unsigned bits_ = 0;
  std::size_t size_ = 0;
  mutable std::atomic<std::uint64_t> copies_{0};

  std::size_t chunk_of(const std::string& key) const { return slot(std::hash<std::string>{}(key), bits_); }
  static std::size_t slot(std::size_t hash, unsigned bits) {
    if (bits == 0) return 0;
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
  }

  const_iterator first() const {
    for (std::size_t k = 0; k < table_.size(); ++k) {
      if (table_[k] && !table_[k]->map.empty()) return const_iterator(&table_, k, table_[k]->map.cbegin());
    }
    return end();
  }

  static void release(Chunk* c) {
    if (c && c->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete c;
  }
  void release_all() {
    for (Chunk* c : table_) release(c);
    table_.clear();
  }
  void swap_chunks(ChunkedMap& o) {
    table_.swap(o.table_);
    std::swap(bits_, o.bits_);
    std::swap(size_, o.size_);
  }

  // Chunk `k` (held) as this copy's own: copied first while another holds it.
  Inner& own(std::size_t k) {
    Chunk* c = table_[k];
    if (c->refs.load(std::memory_order_acquire) != 1) {
      table_[k] = new Chunk(c->map);
      release(c);
    }
    return table_[k]->map;
  }
  // The chunk a new entry of `key` goes to, made this copy's own, after the
  // table grew for one more entry.
  std::size_t writable(const std::string& key) {
    if (table_.empty() || size_ + 1 > (kPerChunk << bits_)) {
      unsigned bits = bits_;
      while ((kPerChunk << bits) < size_ + 1) ++bits;
      regrow(bits);
    }
    const std::size_t k = chunk_of(key);
    if (!table_[k]) {
      table_[k] = new Chunk();
    } else {
      own(k);
    }
    return k;
  }
  // Spreads the entries over 2^bits chunks: the nodes of chunks this copy
  // holds alone move, those of shared ones are copied.
  void regrow(unsigned bits) {
    std::vector<Chunk*> fresh(std::size_t{1} << bits, nullptr);
    auto target = [&](const std::string& key) -> Inner& {
      Chunk*& c = fresh[slot(std::hash<std::string>{}(key), bits)];
      if (!c) c = new Chunk();
      return c->map;
    };
    for (Chunk* c : table_) {
      if (!c) continue;
      if (c->refs.load(std::memory_order_acquire) == 1) {
        for (auto it = c->map.begin(); it != c->map.end();) {
          auto next = std::next(it);
          Inner& to = target(it->first);
          to.insert(c->map.extract(it));
          it = next;
        }
      } else {
        for (const auto& e : c->map) target(e.first).insert(e);
      }
      release(c);
    }
    table_ = std::move(fresh);
    bits_ = bits;
  }
};

}  // namespace orvane
