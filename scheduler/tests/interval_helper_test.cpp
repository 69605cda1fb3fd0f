// Interval subtraction and the compatible ranges of an activity.

#include "scheduler/services/interval_helper.hpp"

#include <gtest/gtest.h>

#include "scheduler_support.hpp"

namespace orvane::scheduler {
namespace {

using testing::dt;
using testing::period;
using V = std::vector<Interval>;
constexpr auto Mon = Weekday::Monday;
constexpr auto Tue = Weekday::Tuesday;

TEST(SubtractIntervals, Table) {
  const struct {
    V base, remove, expected;
  } cases[] = {
      {{{0, 100}}, {{10, 20}, {50, 60}}, {{0, 10}, {20, 50}, {60, 100}}},
      // Relies on ascending removals: out of order, the later one is lost.
      {{{0, 100}}, {{50, 60}, {10, 20}}, {{0, 50}, {60, 100}}},
      {{{0, 10}, {5, 5}, {20, 30}}, {}, {{0, 10}, {20, 30}}},
      {{{0, 10}, {20, 30}}, {{0, 10}}, {{20, 30}}},
      {{{0, 10}, {20, 30}}, {{5, 25}}, {{0, 5}, {25, 30}}},
      {{{0, 10}}, {{0, 100}}, {}},
      {{{10, 20}}, {{0, 5}, {25, 30}}, {{10, 20}}},
      {{{10, 20}}, {{10, 11}, {11, 12}, {19, 20}}, {{12, 19}}},
      // Empty and reversed removals take nothing and split nothing.
      {{{0, 100}}, {{50, 50}}, {{0, 100}}},
      {{{0, 100}}, {{50, 30}}, {{0, 100}}},
      {{{0, 100}}, {{20, 30}, {40, 40}, {60, 70}}, {{0, 20}, {30, 60}, {70, 100}}},
      // A reversed base range never survives.
      {{{30, 10}}, {{50, 60}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(subtract_intervals(c.base, c.remove), c.expected);
}

class CompatibleIntervals : public ::testing::Test {
 protected:
  // Monday 2024-05-06 for one day: Monday is calendar day 1 = [288, 576).
  Calendar cal = Calendar::create(dt("2024-05-06T00:00"), dt("2024-05-07T00:00"));
};

TEST_F(CompatibleIntervals, WithoutPeriodsIsTheRangeLessNotOnAndOccupied) {
  EXPECT_EQ(get_compatible_intervals(cal, nullptr, dt("2024-05-06T09:00"), dt("2024-05-06T12:00"), nullptr),
            (V{{396, 432}}));
  const std::vector<Slot> not_on{{dt("2024-05-06T10:00"), dt("2024-05-06T10:30")},
                                 {dt("2024-05-06T11:00"), dt("2024-05-06T10:00")},   // reversed: ignored
                                 {dt("2024-05-06T11:30"), dt("2024-05-06T11:30")}};  // empty: ignored
  EXPECT_EQ(get_compatible_intervals(cal, nullptr, dt("2024-05-06T09:00"), dt("2024-05-06T12:00"), &not_on),
            (V{{396, 408}, {414, 432}}));
  std::vector<Activity> acts(1);
  acts[0].goal_id = "x";
  cal.register_interval({400, 404}, 0);
  cal.occupy({400, 404}, 0, acts);
  EXPECT_EQ(get_compatible_intervals(cal, nullptr, dt("2024-05-06T09:00"), dt("2024-05-06T12:00"), nullptr),
            (V{{396, 400}, {404, 432}}));
  // Empty or reversed start–deadline pairs give nothing.
  EXPECT_EQ(get_compatible_intervals(cal, nullptr, dt("2024-05-06T12:00"), dt("2024-05-06T09:00"), nullptr), V{});
  EXPECT_EQ(get_compatible_intervals(cal, nullptr, dt("2024-05-06T12:00"), dt("2024-05-06T12:00"), nullptr), V{});
}

TEST_F(CompatibleIntervals, PeriodsKeepTheirDailyWindows) {
  const DateTime from = dt("2024-05-05T00:00");
  const DateTime to = dt("2024-05-08T00:00");
  const struct {
    const char* name;
    std::vector<BudgetPeriod> periods;
    V expected;
  } cases[] = {
      {"Monday 09:00-12:00", {period("p", {Mon}, 108, 144, 0, 0)}, {{396, 432}}},
      // 22:00-02:00 on Monday: Monday's first two hours and last two hours.
      {"over midnight", {period("p", {Mon}, 264, 24, 0, 0)}, {{288, 312}, {552, 576}}},
      {"over midnight, Tuesday too",
       {period("p", {Mon}, 264, 24, 0, 0), period("q", {Tue}, 0, 24, 0, 0)},
       {{288, 312}, {552, 600}}},
      {"equal times: the whole day", {period("p", {Mon, Mon}, 100, 100, 0, 0)}, {{288, 576}}},
      {"window past the day's end is cut", {period("p", {Mon}, 280, 400, 0, 0)}, {{568, 576}}},
      {"afterTime past the day", {period("p", {Mon}, 300, 12, 0, 0)}, {{288, 300}}},
      {"two periods of one day", {period("p", {Mon}, 12, 24, 0, 0), period("q", {Mon}, 18, 36, 0, 0)}, {{300, 324}}},
      {"present but empty", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_compatible_intervals(cal, &c.periods, from, to, nullptr), c.expected) << c.name;
  }
  // Absent periods exclude nothing.
  EXPECT_EQ(get_compatible_intervals(cal, nullptr, from, to, nullptr), (V{{0, 864}}));
}

TEST(CompatibleIntervalsGrid, DaysFollowTheWindowStartNotMidnight) {
  // From Monday 12:00, calendar day 1 is Monday 12:00 to Tuesday 12:00 and
  // takes Monday's windows at offsets from noon.
  const auto cal = Calendar::create(dt("2024-05-06T12:00"), dt("2024-05-07T12:00"));
  const std::vector<BudgetPeriod> ps{period("p", {Mon}, 0, 12, 0, 0)};
  EXPECT_EQ(get_compatible_intervals(cal, &ps, dt("2024-05-05T12:00"), dt("2024-05-08T12:00"), nullptr),
            (V{{288, 300}}));
}

}  // namespace
}  // namespace orvane::scheduler
