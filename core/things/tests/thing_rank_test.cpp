#include "core/things/thing_rank.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvane {
namespace {

RankWrite write(std::string ts, std::int64_t seq, std::string rank = "r") {
  return RankWrite{std::move(ts), seq, "dev", "ev", std::move(rank)};
}

TEST(RankWrite, InstantsOrderBeforeSequence) {
  // 10:00Z is after 11:00+02:00 (09:00Z) although its text sorts first.
  EXPECT_TRUE((compare_rank_write(write("2024-05-01T10:00:00Z", 1), write("2024-05-01T11:00:00+02:00", 2))) > 0);
  // Equal instants written differently fall back to seq.
  EXPECT_TRUE((compare_rank_write(write("2024-05-01T10:00:00Z", 1), write("2024-05-01T12:00:00+02:00", 2))) < 0);
  EXPECT_TRUE((compare_rank_write(write("2024-05-01T10:00:00.5Z", 9), write("2024-05-01T10:00:00.500000001Z", 1))) < 0);
  // Unparsable timestamps compare as text.
  EXPECT_TRUE((compare_rank_write(write("later", 5), write("soon", 1))) < 0);
  EXPECT_TRUE((compare_rank_write(write("2024-05-01T10:00:00Z", 1), write("10:00", 2))) > 0);
  // Then set_by, event id, rank.
  RankWrite a = write("t", 1, "a"), b = write("t", 1, "b");
  EXPECT_TRUE((compare_rank_write(a, b)) < 0);
  EXPECT_TRUE((compare_rank_write(a, a)) == 0);
}

TEST(CompareThingRank, KeysThenWholeTextAbsentLast) {
  using R = std::optional<std::string>;
  EXPECT_TRUE((compare_thing_rank(R(), R())) == 0);
  EXPECT_TRUE((compare_thing_rank(R(), R(""))) > 0);
  EXPECT_TRUE((compare_thing_rank(R(""), R())) < 0);
  EXPECT_TRUE((compare_thing_rank(R("000001|b"), R("000002|a"))) < 0);
  EXPECT_TRUE((compare_thing_rank(R("000001|a"), R("000001|b"))) < 0);
  // A bare key that equals another rank's key is a proper prefix of it.
  EXPECT_TRUE((compare_thing_rank(R("000001"), R("000001|a"))) < 0);
  // The key decides before the suffix: "a|z" < "a0|a" although '|' > '0'.
  EXPECT_TRUE((compare_thing_rank(R("a|z"), R("a0|a"))) < 0);
}

ThingRecord rec(std::string id, std::string parent, std::string created, std::optional<std::string> rank = {}) {
  ThingRecord r;
  r.id = std::move(id);
  r.parent_id = std::move(parent);
  r.created_ts = std::move(created);
  r.rank = std::move(rank);
  return r;
}

TEST(FillMissingRanks, NumbersEachParentsRanklessGroupByCreation) {
  ThingMap<ThingRecord> m;
  for (auto r : {rec("c3", "p", "T3"), rec("c1", "p", "T1"), rec("c2", "p", "T2"), rec("ranked", "p", "T0", "zz"),
                 rec("q1", "q", "T9"), rec("top", "", "T1")}) {
    m[r.id] = r;
  }
  fill_missing_ranks(m);
  EXPECT_EQ(m["c1"].rank, "000000rs|c1");
  EXPECT_EQ(m["c2"].rank, "000001jk|c2");
  EXPECT_EQ(m["c3"].rank, "000002bc|c3");
  EXPECT_EQ(m["ranked"].rank, "zz");
  EXPECT_EQ(m["q1"].rank, "000000rs|q1");
  EXPECT_FALSE(m["top"].rank);
  EXPECT_EQ(format_rank_key(36ull * 36 * 36 * 36 * 36 * 36 * 36 * 36), "100000000");
}

TEST(RankSortedPosition, SortsByEffectiveRank) {
  auto a = rec("a", "p", "T1", "000001|a"), b = rec("b", "p", "T2", "000002|b"), n1 = rec("n1", "p", "T2"),
       n0 = rec("n0", "p", "T1");
  const ThingRecord* sib[] = {&n1, &b, &n0, &a};
  EXPECT_EQ(rank_sorted_position_1based(sib, "a", std::nullopt), 1u);
  EXPECT_EQ(rank_sorted_position_1based(sib, "b", std::nullopt), 2u);
  EXPECT_EQ(rank_sorted_position_1based(sib, "n0", std::nullopt), 3u);
  EXPECT_EQ(rank_sorted_position_1based(sib, "n1", std::nullopt), 4u);
  EXPECT_EQ(rank_sorted_position_1based(sib, "n1", "0"), 1u);
  EXPECT_EQ(compare_sibling_records(n0, n1), std::strong_ordering::less);
  EXPECT_THROW(rank_sorted_position_1based(sib, "zz", std::nullopt), std::logic_error);
}

}  // namespace
}  // namespace orvane
