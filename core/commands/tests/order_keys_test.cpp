#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/commands/order_keys.hpp"

namespace orvane::commands {
namespace {

using OptKey = std::optional<std::string_view>;

RankValue pow36(int n) {
  RankValue v = 1;
  for (int i = 0; i < n; ++i) v *= 36;
  return v;
}

TEST(OrderKeys, FormatRank) {
  EXPECT_EQ(format_rank(0, 8), "00000000");
  EXPECT_EQ(format_rank(1000, 8), "000000rs");
  EXPECT_EQ(format_rank(pow36(8), 8), "100000000");  // never cut to the width
  EXPECT_EQ(format_rank(35, 0), "z");
  EXPECT_EQ(format_rank(~RankValue{0}, 16), "f5lxx1zz5pnorynqglhzmsp33");
}

TEST(OrderKeys, RankValueAtWidth) {
  struct Case {
    std::string key;
    std::size_t width;
    std::optional<RankValue> value;
  };
  const std::vector<Case> cases = {
      {"abc|x", 5, RankValue{17'324'928}},
      {"0000015o00000000", 16, rank_value_at_width("0000015O00000000", 16)},
      {"000000rs", 16, RankValue{1000} * pow36(8)},
      {"000000rs00000000|id", 16, RankValue{1000} * pow36(8)},
      {"", 16, RankValue{0}},
      {"|suffix", 16, RankValue{0}},
      {"00000000000000000", 16, std::nullopt},  // longer than the width
      {"abc-def", 16, std::nullopt},
      {"z", 25, std::nullopt},  // 35 * 36^24 does not fit in 128 bits
      {"1", 25, pow36(24)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rank_value_at_width(c.key, c.width), c.value) << c.key << " at " << c.width;
  }
  EXPECT_TRUE(rank_value_at_width("0000015O00000000", 16).has_value());
}

TEST(OrderKeys, RankBetweenWorkedTable) {
  struct Case {
    OptKey before;
    OptKey after;
    std::size_t index;
    std::string result;
  };
  const std::vector<Case> cases = {
      {{}, {}, 0, "000000rs00000000"},
      {{}, {}, 2, "000002bc00000000"},
      {"000000rs00000000", {}, 5, "000001jk00000000"},
      {{}, "000000rs00000000", 5, "000000dw00000000"},
      {"000000rs00000000", "000001jk00000000", 5, "0000015o00000000"},
      {"000000rs", "000001jk", 5, "0000015o00000000"},
      {"000000rs|a", "000001jk|b", 5, "0000015o00000000"},
      {"abc-def", "000000rs00000000", 5, "000000dw00000000"},
      // Past the end of the width: halfway to the end, one digit longer, so the
      // key still sorts after its neighbour.
      {"zzzzzzzzzzzzzzzz", {}, 5, "zzzzzzzzzzzzzzzzi"},
      {"zzzzzzzzzzzzzzzy", {}, 5, "zzzzzzzzzzzzzzzz"},
      {"zzzzzzzzzzzzzzzz", "zzzzzzzzzzzzzzzzz", 5, "zzzzzzzzzzzzzzzzh"},
      // Adjacent neighbours widen by a digit instead of falling back to a
      // default key that would sort after both.
      {"0000000000000001", "0000000000000002", 3, "0000000000000001i"},
      {{}, "0000000000000001", 0, "0000000000000000i"},
      // Equal or inverted neighbours have nothing between them at any width.
      {"000000rs00000000", "000000rs00000000", 1, "000001jk00000000"},
      {"000001jk", "000000rs", 0, "000000rs00000000"},
      {{}, "0000000000000000", 0, "000000rs00000000"},
      // A neighbour longer than 16 digits sets the width.
      {"0000000000000000i", "0000000000000001", 0, "0000000000000000r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rank_between(c.before, c.after, c.index), c.result)
        << (c.before ? *c.before : "none") << " / " << (c.after ? *c.after : "none");
  }
}

// The fault the widening guards against: repeated inserts at one place must
// keep producing keys strictly between their neighbours, however many.
TEST(OrderKeys, RepeatedInsertsNeverRunOutOfRoom) {
  std::string top = rank_between({}, {}, 0);
  for (int i = 0; i < 400; ++i) {
    const std::string next = rank_between({}, top, 0);
    ASSERT_LT(next, top) << "add at top #" << i;
    top = next;
  }
  EXPECT_GT(top.size(), 16u);

  std::string lo = "000000rs00000000";
  const std::string hi = "000001jk00000000";
  for (int i = 0; i < 400; ++i) {
    const std::string mid = rank_between(lo, hi, 0);
    ASSERT_LT(lo, mid) << "insert #" << i;
    ASSERT_LT(mid, hi) << "insert #" << i;
    lo = mid;
  }

  std::string bottom = "zzzzzzzzzzzzzzzz";
  for (int i = 0; i < 50; ++i) {
    const std::string next = rank_between(bottom, {}, 0);
    ASSERT_LT(bottom, next);
    bottom = next;
  }
}

TEST(OrderKeys, RandomInsertsKeepTextOrder) {
  std::mt19937 rng(7);
  std::vector<std::string> keys;  // sorted bases
  for (int i = 0; i < 2000; ++i) {
    const std::size_t at = keys.empty() ? 0 : rng() % (keys.size() + 1);
    const OptKey before = at == 0 ? OptKey{} : OptKey{keys[at - 1]};
    const OptKey after = at == keys.size() ? OptKey{} : OptKey{keys[at]};
    std::string k = rank_between(before, after, at);
    if (before) {
      ASSERT_LT(std::string(*before), k);
    }
    if (after) {
      ASSERT_LT(k, std::string(*after));
    }
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), std::move(k));
  }
}

TEST(OrderKeys, DefaultRanks) {
  EXPECT_EQ(thing_order_rank(0), "000000rs");
  EXPECT_EQ(thing_order_rank(1), "000001jk");
  EXPECT_EQ(thing_order_rank(2), "000002bc");
  EXPECT_EQ(rank_with_suffix("000000rs", "id-1"), "000000rs|id-1");
}

TEST(OrderKeys, RankForReorder) {
  // Usable neighbours: the midpoint, with the suffix.
  EXPECT_EQ(rank_for_reorder("000000rs", "000001jk", 1, "m", {}), "0000015o00000000|m");
  // Equal neighbours give the default key, which moves on with the index when
  // it equals the current key.
  EXPECT_EQ(rank_for_reorder("x", "x", 0, "m", "000000rs00000000|m"), "000001jk00000000|m");
  // Every candidate equal to the current key: the current key comes back.
  EXPECT_EQ(rank_for_reorder("000000rs", "000001jk", 0, "m", "0000015o00000000|m"), "0000015o00000000|m");
}

TEST(OrderKeys, ExtraIndicator) {
  EXPECT_EQ(thing_rank_extra_indicator({}, 1, 3), "Placed at 1 / 3");
  EXPECT_EQ(thing_rank_extra_indicator(3, 3, 4), "At 3 / 4");
  EXPECT_EQ(thing_rank_extra_indicator(2, 5, 7), "From 2 to 5 / 7");
}

TEST(OrderKeys, ResolveMovedThingId) {
  using Ids = std::vector<std::string>;
  struct Case {
    Ids current;
    Ids requested;
    std::optional<std::string> moved;
    std::optional<std::string> result;
  };
  const std::vector<Case> cases = {
      {{"a", "b", "c"}, {"b", "a", "c"}, {}, "b"},
      {{"a", "b", "c"}, {"c", "a", "b"}, {}, "c"},
      {{"a", "b", "c"}, {"b", "c", "a"}, {}, "a"},
      {{"a", "b", "c"}, {"a", "b", "c"}, {}, std::nullopt},
      {{"a", "b", "c", "d"}, {"b", "a", "d", "c"}, {}, std::nullopt},  // two moves
      {{"a", "b", "c"}, {"b", "a", "c"}, "a", "a"},
      {{"a", "b", "c"}, {"c", "b", "a"}, "b", std::nullopt},  // same index, others differ
      {{"a", "b"}, {"x", "b"}, "x", "x"},                     // not in the current order
      {{}, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = resolve_moved_thing_id(c.current, c.requested, c.moved);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.result);
  }
  const Ids cur{"a", "b"}, req{"b", "a"};
  auto missing = resolve_moved_thing_id(cur, req, "z");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Moved Thing missing from requested order");
}

}  // namespace
}  // namespace orvane::commands
