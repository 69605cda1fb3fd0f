// ChunkedMap: copies share chunks until one of them changes an entry, every
// change stays in the copy that made it, and the map reads like the plain
// map it stands in for.

#include "core/base/chunked_map.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvane {
namespace {

using Map = ChunkedMap<std::string>;

std::string key(int i) { return "c9f0f895-fb98-4b91-99f5-" + std::to_string(100000 + i); }

Map filled(int n) {
  Map m;
  for (int i = 0; i < n; ++i) m.emplace(key(i), "v" + std::to_string(i));
  return m;
}

// The chunks a map holds (a slot no entry hashed to holds none): every one
// of them is shared with a fresh copy.
std::size_t held_chunks(const Map& m) {
  const Map probe = m;
  return probe.shared_chunks();
}

// What a map holds, in key order.
template <class M>
std::map<std::string, std::string> contents(const M& m) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : m) EXPECT_TRUE(out.emplace(k, v).second) << "visited twice: " << k;
  return out;
}

TEST(ChunkedMap, AChangeStaysInTheCopyThatMadeIt) {
  const Map original = filled(500);
  const auto before = contents(original);
  ASSERT_EQ(before.size(), 500u);
  ASSERT_GT(original.chunk_count(), 1u);
  // Each change, made to a fresh copy: the original and an untouched copy
  // read as before, and the changed copy shares every chunk but the ones
  // it changed.
  struct Case {
    const char* name;
    void (*change)(Map&);
    std::size_t own_chunks;  // most of the original's chunks the change may stop sharing
  };
  const Case cases[] = {
      {"assign through find", [](Map& m) { m.find(key(7))->second = "x"; }, 1},
      {"assign through at", [](Map& m) { m.at(key(8)) = "x"; }, 1},
      {"assign through own_entry of a read", [](Map& m) { m.own_entry(std::as_const(m).find(key(14)))->second = "x"; }, 1},
      {"operator[] of a new key", [](Map& m) { m["new"] = "x"; }, 1},
      {"insert_or_assign", [](Map& m) { m.insert_or_assign(key(9), std::string("x")); }, 1},
      {"erase by key", [](Map& m) { EXPECT_EQ(m.erase(key(10)), 1u); }, 1},
      {"extract", [](Map& m) { EXPECT_FALSE(m.extract(key(11)).empty()); }, 1},
      {"two entries", [](Map& m) {
         m.at(key(12)) = "x";
         m.at(key(13)) = "y";
       }, 2},
      {"a walk that writes", [](Map& m) {
         for (auto& [k, v] : m) v += "!";
       }, static_cast<std::size_t>(-1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map copy = original;
    const Map untouched = original;
    const std::size_t held = held_chunks(copy);
    EXPECT_EQ(copy.shared_chunks(), held);
    c.change(copy);
    EXPECT_EQ(contents(original), before);
    EXPECT_EQ(contents(untouched), before);
    EXPECT_TRUE(untouched == original);
    EXPECT_FALSE(copy == original);
    if (c.own_chunks != static_cast<std::size_t>(-1)) {
      EXPECT_GE(copy.shared_chunks() + c.own_chunks, held);
    }
  }
}

TEST(ChunkedMap, ReadingACopyCopiesNothing) {
  const Map original = filled(300);
  Map copy = original;
  const Map& view = copy;
  for (int i = 0; i < 300; ++i) ASSERT_EQ(view.at(key(i)), "v" + std::to_string(i));
  EXPECT_TRUE(view.contains(key(3)));
  EXPECT_FALSE(view.contains("absent"));
  EXPECT_EQ(view.count(key(4)), 1u);
  // A non-const find of a missing key is no change either.
  EXPECT_EQ(copy.find("absent"), copy.end());
  EXPECT_EQ(copy.erase("absent"), 0u);
  EXPECT_EQ(copy.shared_chunks(), held_chunks(copy));
}

// An entry read through const access is handed out for a change in place
// only where that changes nothing of the map's shape: its chunk the map's
// own and filling its slot alone. Else the caller must go through own_entry,
// and asking changed nothing.
TEST(ChunkedMap, AnEntryIsChangedInPlaceOnlyWhereItsChunkIsTheMapsOwn) {
  // Each entry in place or, where its chunk still fills two slots since the
  // table doubled, once a change has split it; how many were not at first.
  const auto take_all = [](Map& m, int n) {
    std::size_t lagging = 0;
    for (int i = 0; i < n; ++i) {
      std::string* in_place = m.own_in_place(std::as_const(m).find(key(i)));
      if (in_place == nullptr) {
        ++lagging;
        m.at(key(i)) += "";
        in_place = m.own_in_place(std::as_const(m).find(key(i)));
      }
      EXPECT_EQ(in_place, &m.at(key(i))) << i;
    }
    return lagging;
  };
  // Right after the table doubles, every chunk but the new key's lags.
  Map own;
  int n = 0;
  for (std::size_t slots = own.slot_count(); own.slot_count() == slots || n < 100; ++n) {
    slots = own.slot_count();
    own.emplace(key(n), "v" + std::to_string(n));
  }
  EXPECT_GT(take_all(own, n), 0u);
  EXPECT_EQ(take_all(own, n), 0u);
  *own.own_in_place(std::as_const(own).find(key(3))) = "changed";
  EXPECT_EQ(std::as_const(own).at(key(3)), "changed");

  Map copy = own;
  const std::size_t held = held_chunks(copy);
  for (int i = 0; i < n; ++i) ASSERT_EQ(copy.own_in_place(std::as_const(copy).find(key(i))), nullptr) << i;
  EXPECT_EQ(copy.shared_chunks(), held);
  copy.at(key(7)) = "x";
  EXPECT_EQ(copy.own_in_place(std::as_const(copy).find(key(7))), &copy.at(key(7)));
  EXPECT_EQ(std::as_const(own).at(key(7)), "v7");
  EXPECT_EQ(contents(own).size(), static_cast<std::size_t>(n));
}

// An entry's address holds while its chunk is the copy's own, through the
// table's growth and other entries' insertions and removals.
TEST(ChunkedMap, OwnEntriesKeepTheirAddressesAsTheMapGrows) {
  Map m;
  m.emplace("first", "1");
  const std::string* first = &m.at("first");
  std::vector<const std::string*> early;
  for (int i = 0; i < 50; ++i) early.push_back(&m.try_emplace(key(i), "v").first->second);
  const std::size_t chunks = m.chunk_count();
  for (int i = 50; i < 5000; ++i) m.emplace(key(i), "v");
  for (int i = 100; i < 200; ++i) m.erase(key(i));
  EXPECT_GT(m.chunk_count(), chunks);
  EXPECT_EQ(&m.at("first"), first);
  EXPECT_EQ(&m.own_entry(std::as_const(m).find("first"))->second, first);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(&m.at(key(i)), early[i]) << i;
  EXPECT_EQ(m.size(), 4901u);
  EXPECT_EQ(contents(m).size(), 4901u);
}

// The epoch stays through every change of the map's own entries and moves
// with its chunks; it is renewed, to a value no map had, whenever a pointer
// into the map may lead into a chunk another copy holds, or nowhere.
TEST(ChunkedMap, TheEpochChangesWhenKeptPointersMayNoLongerBeTheMapsOwn) {
  struct Case {
    const char* what;
    bool renewed;  // the epoch of `m` afterwards
    void (*step)(Map& m, Map& other);
  };
  const Case cases[] = {
      {"inserts, erases, growth and own_entry", false,
       [](Map& m, Map&) {
         for (int i = 100; i < 3000; ++i) m.emplace(key(i), "v");
         m.erase(key(5));
         m.own_entry(std::as_const(m).find(key(6)))->second = "changed";
       }},
      {"copied from", true, [](Map& m, Map& other) { other = Map(m); }},
      {"assigned a copy", true, [](Map& m, Map& other) { m = other; }},
      {"assigned to another map", true, [](Map& m, Map& other) { other = m; }},
      {"moved from", true, [](Map& m, Map& other) { other = std::move(m); }},
      {"cleared", true, [](Map& m, Map&) { m.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Map m = filled(40), other = filled(3);
    const std::uint64_t before = m.epoch(), others = other.epoch();
    ASSERT_NE(before, others);
    c.step(m, other);
    EXPECT_EQ(m.epoch() != before, c.renewed);
    EXPECT_NE(m.epoch(), other.epoch());
  }
  // A map moved to takes the epoch with the chunks: what was its own is.
  Map m = filled(40);
  std::string* kept = &m.at(key(7));
  const std::uint64_t epoch = m.epoch();
  Map moved(std::move(m));
  EXPECT_EQ(moved.epoch(), epoch);
  EXPECT_EQ(&moved.at(key(7)), kept);
  Map assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.epoch(), epoch);
  EXPECT_EQ(&assigned.at(key(7)), kept);
}

// A copy that takes new keys splits only the chunks they go to: the
// table's growth copies none of the chunks it shares, at whatever size the
// map stands when the copy is taken (among them the sizes at which a table
// of three entries a slot doubles, and powers of two).
TEST(ChunkedMap, GrowingACopyCopiesOnlyTheChunksItsNewKeysGoTo) {
  for (const int n : {3, 4, 64, 766, 768, 1024, 1025, 1535, 3072, 4096}) {
    SCOPED_TRACE("entries " + std::to_string(n));
    const Map original = filled(n);
    const auto before = contents(original);
    Map copy = original;
    const std::size_t held = held_chunks(copy);
    constexpr int kNew = 5;
    for (int i = 0; i < kNew; ++i) copy.emplace("new-" + std::to_string(i), "x");
    EXPECT_GE(copy.shared_chunks() + kNew, held);
    EXPECT_EQ(contents(original), before);
    EXPECT_EQ(contents(copy).size(), before.size() + kNew);
  }
}

// The map against std::unordered_map under the same random operations,
// with copies taken along the way that must keep what they held; with
// small and large chunks.
template <class M>
void follow_the_plain_map() {
  std::mt19937 rng(55);
  M m;
  std::unordered_map<std::string, std::string> plain;
  std::vector<std::pair<M, std::unordered_map<std::string, std::string>>> taken;
  for (int step = 0; step < 20000; ++step) {
    const std::string k = key(static_cast<int>(rng() % 3000));
    const std::string v = std::to_string(step);
    switch (rng() % 8) {
      case 0: m.try_emplace(k, v), plain.try_emplace(k, v); break;
      case 7:
        if (auto it = std::as_const(m).find(k); it != m.end()) {
          m.own_entry(it)->second += "*";
          plain[k] += "*";
        }
        break;
      case 1: m.insert_or_assign(k, v), plain.insert_or_assign(k, v); break;
      case 2: ASSERT_EQ(m.erase(k), plain.erase(k)); break;
      case 3:
        if (auto it = m.find(k); it != m.end()) {
          it = m.erase(it);
          plain.erase(k);
        }
        break;
      case 4: {
        auto node = m.extract(k);
        auto plain_node = plain.extract(k);
        ASSERT_EQ(node.empty(), plain_node.empty());
        if (!node.empty()) {
          node.key() = k + "-moved";
          plain_node.key() = k + "-moved";
          m.insert(std::move(node));
          plain.insert(std::move(plain_node));
        }
        break;
      }
      case 5: {
        std::unordered_map<std::string, std::string> part{{k, v}, {k + "-merged", v}};
        auto plain_part = part;
        m.merge(part);
        plain.merge(plain_part);
        ASSERT_EQ(part.size(), plain_part.size());
        break;
      }
      default: m[k] += "+", plain[k] += "+"; break;
    }
    ASSERT_EQ(m.size(), plain.size()) << "step " << step;
    if (step % 2000 == 0) taken.emplace_back(m, plain);
  }
  const auto as_ordered = [](const auto& map) { return std::map<std::string, std::string>(map.begin(), map.end()); };
  EXPECT_EQ(contents(m), as_ordered(plain));
  for (const auto& [copy, then] : taken) EXPECT_EQ(contents(copy), as_ordered(then));
  auto plain_copy = plain;
  const M rebuilt(std::move(plain_copy));
  EXPECT_TRUE(rebuilt == m);
}

TEST(ChunkedMap, FollowsThePlainMapThroughRandomChanges) {
  follow_the_plain_map<Map>();
  follow_the_plain_map<ChunkedMap<std::string, 1>>();
  follow_the_plain_map<ChunkedMap<std::string, 16>>();
}

// The set against std::unordered_set the same way.
TEST(ChunkedSet, FollowsThePlainSetThroughRandomChanges) {
  std::mt19937 rng(56);
  ChunkedSet<16> set;
  std::unordered_set<std::string> plain;
  std::vector<std::pair<ChunkedSet<16>, std::unordered_set<std::string>>> taken;
  const auto as_ordered = [](const auto& s) {
    std::set<std::string> out;
    for (const auto& k : s) EXPECT_TRUE(out.insert(k).second) << "visited twice: " << k;
    return out;
  };
  for (int step = 0; step < 20000; ++step) {
    const std::string k = key(static_cast<int>(rng() % 3000));
    switch (rng() % 4) {
      case 0: ASSERT_EQ(set.insert(k).second, plain.insert(k).second); break;
      case 1: ASSERT_EQ(set.erase(k), plain.erase(k)); break;
      case 2: {
        std::unordered_set<std::string> part{k, k + "-merged"};
        auto plain_part = part;
        set.merge(part);
        plain.merge(plain_part);
        ASSERT_EQ(part.size(), plain_part.size());
        break;
      }
      default:
        ASSERT_EQ(set.contains(k), plain.contains(k));
        ASSERT_EQ(set.find(k) == set.end(), !plain.contains(k));
        break;
    }
    ASSERT_EQ(set.size(), plain.size()) << "step " << step;
    if (step % 2000 == 0) taken.emplace_back(set, plain);
  }
  EXPECT_EQ(as_ordered(set), as_ordered(plain));
  for (const auto& [copy, then] : taken) EXPECT_EQ(as_ordered(copy), as_ordered(then));
  auto plain_copy = plain;
  const ChunkedSet<16> rebuilt(std::move(plain_copy));
  EXPECT_TRUE(rebuilt == set);
  EXPECT_FALSE(rebuilt == taken.front().first);
}

// A map built at once from parts reads, copies and changes as the map the
// same entries were inserted into one by one: at the sizes where the table
// doubles (three entries a slot, and sixteen), with one part or many,
// parts left empty and keys two parts hold, on one thread or several.
template <std::size_t Most>
void built_like_inserted() {
  using M = ChunkedMap<std::string, Most>;
  using Part = std::unordered_map<std::string, std::string>;
  struct Case {
    int entries;
    std::size_t parts;
    int repeated;  // keys the last part holds again, with another value
    unsigned threads;
  };
  const int most = static_cast<int>(Most);
  const Case cases[] = {
      {0, 1, 0, 1},           {1, 1, 0, 1},           {most, 1, 0, 2},         {most + 1, 3, 0, 4},
      {most * 256, 4, 0, 3},  {most * 256 + 1, 4, 0, 3}, {most * 256 - 1, 7, 0, 1}, {2000, 64, 0, 4},
      {2000, 3, 25, 4},       {500, 2, 500, 2},       {3, 9, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "entries " << c.entries << " parts " << c.parts << " repeated "
                                      << c.repeated << " threads " << c.threads);
    std::vector<Part> parts(c.parts);
    M inserted;
    for (int i = 0; i < c.entries; ++i) {
      parts[static_cast<std::size_t>(i) * c.parts / static_cast<std::size_t>(std::max(c.entries, 1))].emplace(
          key(i), "v" + std::to_string(i));
      inserted.emplace(key(i), "v" + std::to_string(i));
    }
    for (int i = 0; i < c.repeated; ++i) parts.back().emplace(key(i), "again");
    std::map<std::string, std::string> again;  // what stays in the last part
    for (const auto& [k, v] : parts.back()) {
      if (v == "again") again.emplace(k, v);
    }
    std::vector<Part*> from;
    for (auto& p : parts) from.push_back(&p);
    M built = M::built_from(from, c.threads);

    EXPECT_EQ(built.size(), inserted.size());
    EXPECT_EQ(contents(built), contents(inserted));
    EXPECT_TRUE(built == inserted);
    // As many slots as the one-by-one map (the table is sized before the
    // repeated keys are found), each chunk its own.
    if (c.repeated == 0) EXPECT_EQ(built.slot_count(), inserted.slot_count());
    EXPECT_EQ(built.shared_chunks(), 0u);
    // Every node went in but those of repeated keys, which stay where they
    // were, with their values.
    for (std::size_t p = 0; p + 1 < parts.size(); ++p) EXPECT_TRUE(parts[p].empty()) << p;
    EXPECT_EQ(contents(parts.back()), again);
    for (const auto& [k, v] : again) EXPECT_EQ(built.at(k), inserted.at(k));

    // It copies on write and takes changes as the inserted one does.
    const M copy = built;
    const auto before = contents(built);
    for (int i = 0; i < c.entries; i += 7) {
      built.at(key(i)) = "changed";
      inserted.at(key(i)) = "changed";
    }
    for (int i = 0; i < 40; ++i) {
      built.emplace("new-" + std::to_string(i), "n");
      inserted.emplace("new-" + std::to_string(i), "n");
      EXPECT_EQ(built.erase(key(i * 3)), inserted.erase(key(i * 3)));
    }
    EXPECT_EQ(contents(built), contents(inserted));
    EXPECT_EQ(contents(copy), before);
  }
}

TEST(ChunkedMap, BuiltFromPartsIsTheMapOfInsertingThem) {
  built_like_inserted<3>();
  built_like_inserted<16>();
  built_like_inserted<1>();
}

// A chunk of a few entries keeps them in the one bucket inside its map,
// however it was made or changed, and one of more entries spreads them over
// buckets of a few; every entry is found either way, and the fetches ahead
// of a lookup read only what they may (an empty map, an empty slot).
TEST(ChunkedMap, SmallChunksKeepOneBucketAndAreFoundThroughEveryChange) {
  constexpr std::size_t kFew = Map::one_bucket_entries();
  static_assert(kFew > 0 && ChunkedMap<std::string, 16>::one_bucket_entries() == 0);
  using Plain = std::unordered_map<std::string, std::string>;
  const auto plain_of = [](int n) {
    Plain p;
    for (int i = 0; i < n; ++i) p.emplace(key(i), "v" + std::to_string(i));
    return p;
  };
  // Keys whose slots share their top two bits: in a map of only them, a
  // chunk holds many.
  const auto crowded = [] {
    Map m;
    for (int i = 0; m.size() < 24; ++i) {
      if (chunked_slot_hash(key(i)) >> 62 == 0) m.emplace(key(i), "c" + std::to_string(i));
    }
    return m;
  };
  struct Case {
    const char* name;
    std::function<Map()> make;
    bool crowded = false;  // a chunk held many entries: some may stay spread
  };
  const std::vector<Case> cases = {
      {"inserted one by one", [] { return filled(3000); }},
      {"after erases",
       [] {
         Map m = filled(3000);
         for (int i = 0; i < 3000; i += 3) m.erase(key(i));
         return m;
       }},
      {"a copy changed and grown",
       [] {
         const Map original = filled(1000);
         Map copy = original;
         for (int i = 0; i < 1000; i += 7) copy[key(i)] += "*";
         for (int i = 1000; i < 5000; ++i) copy.emplace(key(i), "n");
         return copy;
       }},
      {"grown alone (its nodes split into parts)",
       [] {
         Map m = filled(10);
         for (int i = 10; i < 3000; ++i) m.emplace(key(i), "n");
         return m;
       }},
      {"nodes moved in from another map",
       [] {
         Map from = filled(2000), to;
         for (int i = 0; i < 2000; i += 2) to.insert(from.extract(key(i)));
         return to;
       }},
      {"built from parts",
       [&] {
         std::vector<Plain> parts = {plain_of(1500), plain_of(3000)};
         std::vector<Plain*> from = {&parts[0], &parts[1]};
         return Map::built_from(from, 2);
       }},
      {"merged from a plain map",
       [&] {
         Map m = filled(100);
         Plain p = plain_of(3000);
         m.merge(p);
         return m;
       }},
      {"filled in parts",
       [&] {
         Map m;
         m.lay_out(3000);
         const unsigned bits = std::min(2u, m.slot_bits());
         for (std::uint64_t part = 0; part < (std::uint64_t{1} << bits); ++part) {
           Map::Filler in(m, bits, part);
           for (int i = 0; i < 3000; ++i) in.try_emplace(key(i), "v" + std::to_string(i));
         }
         m.filled(3000);
         return m;
       }},
      {"crowded", crowded, true},
      {"crowded, then erased and copied",
       [&] {
         Map m = crowded();
         std::vector<std::string> keys;
         for (const auto& [k, v] : std::as_const(m)) keys.push_back(k);
         for (std::size_t i = 0; i < keys.size(); i += 4) m.erase(keys[i]);
         const Map copy = m;
         m.emplace(keys[0], "back");
         return m;
       },
       true},
  };
  const Map empty;
  empty.prefetch_nodes(Map::key_hash(key(0)));
  empty.prefetch_keys(Map::key_hash(key(0)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Map m = c.make();
    if (!c.crowded) {
      EXPECT_EQ(m.most_buckets(kFew), 1u);
    }
    std::size_t found = 0;
    for (const auto& [k, v] : contents(m)) {
      const std::size_t h = Map::key_hash(k);
      m.prefetch_slot(h);
      m.prefetch_chunk(h);
      m.prefetch_nodes(h);
      m.prefetch_keys(h);
      const auto it = m.find(k);
      ASSERT_NE(it, m.end()) << k;
      EXPECT_EQ(it->second, v);
      ++found;
    }
    EXPECT_EQ(found, m.size());
    // Keys it does not hold: some of their slots hold no chunk.
    for (int i = 0; i < 64; ++i) {
      const std::string absent = "absent-" + std::to_string(i);
      m.prefetch_nodes(Map::key_hash(absent));
      m.prefetch_keys(Map::key_hash(absent));
      EXPECT_EQ(m.find(absent), m.end());
    }
  }
  // A chunk of more than a few entries spreads them over buckets, none of
  // more than a few.
  const Map many = crowded();
  EXPECT_GT(many.most_buckets(many.size()), 1u);
}

// A node's value moves in with it: addresses taken in a part hold in the
// built map (the fold's groups point at its states' keys).
TEST(ChunkedMap, BuiltFromPartsKeepsTheNodesItTakes) {
  std::vector<std::unordered_map<std::string, std::string>> parts(5);
  std::map<std::string, const std::string*> where;
  for (int i = 0; i < 3000; ++i) {
    auto& part = parts[static_cast<std::size_t>(i) % parts.size()];
    where[key(i)] = &part.emplace(key(i), "v").first->first;
  }
  std::vector<std::unordered_map<std::string, std::string>*> from;
  for (auto& p : parts) from.push_back(&p);
  Map built = Map::built_from(from, 3);
  for (const auto& [k, at] : where) {
    auto it = built.find(k);
    ASSERT_NE(it, built.end());
    EXPECT_EQ(&it->first, at) << k;
  }
}

TEST(ChunkedSet, BuiltFromPartsIsTheSetOfInsertingThem) {
  for (const auto& [entries, parts_n, threads] :
       std::vector<std::tuple<int, std::size_t, unsigned>>{{0, 2, 1}, {1, 1, 1}, {16, 2, 2}, {17, 3, 4}, {4096, 8, 3}}) {
    SCOPED_TRACE(::testing::Message() << "entries " << entries << " parts " << parts_n);
    std::vector<std::unordered_set<std::string>> parts(parts_n);
    ChunkedSet<16> inserted;
    for (int i = 0; i < entries; ++i) {
      parts[static_cast<std::size_t>(i) % parts_n].insert(key(i));
      inserted.insert(key(i));
    }
    // A key the first part holds again goes in once and stays in the last.
    if (entries > 0 && parts_n > 1) parts.back().insert(key(0));
    std::vector<std::unordered_set<std::string>*> from;
    for (auto& p : parts) from.push_back(&p);
    ChunkedSet<16> built = ChunkedSet<16>::built_from(from, threads);
    EXPECT_TRUE(built == inserted);
    EXPECT_EQ(built.size(), inserted.size());
    if (entries == 0 || parts_n == 1) EXPECT_EQ(built.slot_count(), inserted.slot_count());
    if (entries > 0 && parts_n > 1) {
      EXPECT_EQ(parts.back(), std::unordered_set<std::string>{key(0)});
    } else {
      for (const auto& p : parts) EXPECT_TRUE(p.empty());
    }
    ChunkedSet<16> copy = built;
    copy.insert("new");
    copy.erase(key(0));
    EXPECT_TRUE(built == inserted);
    EXPECT_FALSE(copy == built);
  }
}

// Copies changed, read and dropped on other threads while the original
// changes: each sees only its own changes (the thread sanitizer checks the
// chunks' hand-over).
TEST(ChunkedMap, CopiesLiveOnOtherThreads) {
  Map original = filled(2000);
  const auto before = contents(original);
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([copy = Map(original), &before, &ok, t]() mutable {
      for (int round = 0; round < 3; ++round) {
        if (contents(copy) != before) return;
      }
      for (int i = t; i < 2000; i += 4) copy.at(key(i)) = "mine";
      for (int i = 0; i < 2000; ++i) {
        const bool mine = i % 4 == t;
        if ((copy.at(key(i)) == "mine") != mine) return;
      }
      ok[t] = 1;
    });
  }
  for (int i = 0; i < 2000; i += 3) original.at(key(i)) = "original";
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(original.at(key(i)), i % 3 == 0 ? "original" : before.at(key(i)));
  }
}

}  // namespace
}  // namespace orvane
