// Activities narrowing their ranges, and the weekly budget bookkeeping.

#include "scheduler/models/activity.hpp"

#include <gtest/gtest.h>

#include "scheduler/models/budget.hpp"
#include "scheduler_support.hpp"

namespace orvane::scheduler {
namespace {

using testing::dt;
using testing::period;
using V = std::vector<Interval>;
constexpr auto Mon = Weekday::Monday;
constexpr auto Tue = Weekday::Tuesday;

// Each row cuts one removal out of the compatible ranges. What is left on either side stays
// compatible only if a whole block still fits: taking [5, 6) from [0, 100) with a block of 10
// leaves five slots on the left, which move to the incompatible list.
TEST(ActivityRemoveInterval, Table) {
  const struct {
    V compatible;
    SlotIndex block;
    Interval removal;
    // The order in incompatible is part of the expectation: for each range first the removed part,
    // then a left rest that is too short, then a right one.
    V kept, incompatible;
    bool flex_cleared;
  } cases[] = {
      {{{0, 100}}, 10, {40, 50}, {{0, 40}, {50, 100}}, {{40, 50}}, true},
      {{{0, 100}}, 10, {5, 6}, {{6, 100}}, {{5, 6}, {0, 5}}, true},
      {{{0, 100}}, 10, {92, 93}, {{0, 92}}, {{92, 93}, {93, 100}}, true},
      {{{0, 20}, {30, 50}}, 16, {15, 35}, {}, {{15, 20}, {0, 15}, {30, 35}, {35, 50}}, true},
      {{{0, 20}, {30, 50}}, 5, {15, 35}, {{0, 15}, {35, 50}}, {{15, 20}, {30, 35}}, true},
      {{{0, 20}}, 10, {20, 30}, {{0, 20}}, {}, false},
      {{{0, 20}}, 10, {0, 20}, {}, {{0, 20}}, true},
      // Empty or reversed removals change nothing.
      {{{0, 100}}, 10, {50, 50}, {{0, 100}}, {}, false},
      {{{0, 100}}, 10, {60, 40}, {{0, 100}}, {}, false},
  };
  for (const auto& c : cases) {
    Activity a;
    a.compatible_intervals = c.compatible;
    a.block_size = c.block;
    // Any set value will do; it stands for a cached count that a real removal must drop, so that
    // select_next computes a new one. Removals that touch nothing, such as [20, 30) next to [0,
    // 20), must leave it set.
    a.flexibility = 7;
    a.remove_interval(c.removal);
    EXPECT_EQ(a.compatible_intervals, c.kept) << c.removal.start;
    EXPECT_EQ(a.incompatible_intervals, c.incompatible) << c.removal.start;
    EXPECT_EQ(!a.flexibility, c.flex_cleared || c.kept != c.compatible) << c.removal.start;
  }
}

TEST(ActivityFlexibility, CountsBlockPositions) {
  Activity a;
  a.block_size = 12;
  a.compatible_intervals = {{0, 12}, {20, 25}, {30, 50}};
  // A range of n slots offers n - block + 1 positions, or none when it is shorter than the block:
  // [30, 50) with 12 gives 20 - 12 + 1 = 9.
  EXPECT_EQ(a.compute_flexibility(), 1u + 0u + 9u);
  a.block_size = 1;
  EXPECT_EQ(a.compute_flexibility(), 12u + 5u + 20u);
}

TEST(TimeBudgets, EntriesPerWeekFromTheWindowStart) {
  Budget b;
  b.id = "b";
  b.periods = {period("p0", {Mon}, 0, 0, 1, 2), period("p1", {Tue}, 0, 0, 3, 4)};
  b.min_per_week = 5;
  b.max_per_week = 6;
  // The argument is the window's length in slots, and weeks are counted from index 288, where the
  // window begins. Even a one-day window gets a full week, 288 + 2016 = 2304. Within a week the
  // period entries come first, in period order, and the week entry last.
  const auto one_day = get_time_budgets_from(288, b);
  ASSERT_EQ(one_day.size(), 3u);
  EXPECT_EQ(one_day[0], (TimeBudget{0, 288, 2304, 0, 1, 2, false}));
  EXPECT_EQ(one_day[1], (TimeBudget{1, 288, 2304, 0, 3, 4, false}));
  EXPECT_EQ(one_day[2], (TimeBudget{std::nullopt, 288, 2304, 0, 5, 6, true}));
  EXPECT_EQ(get_time_budgets_from(2016, b).size(), 3u);
  // One slot beyond a week opens a second full week, with three more entries.
  const auto two = get_time_budgets_from(2017, b);
  ASSERT_EQ(two.size(), 6u);
  EXPECT_EQ(two[5].start, 2304u);
  EXPECT_EQ(two[5].end, 4320u);
  EXPECT_TRUE(get_time_budgets_from(0, b).empty());
}

TEST(TimeBudgets, SlotInPeriodWindowUsesTheSlotsOwnDayAndTime) {
  const DateTime start = dt("2024-05-06T00:00");  // Monday; index 288
  // 22:00 to 02:00 wraps past midnight. The weekday tested is that of the slot itself, so with
  // only Monday listed the window covers Monday's first two hours and its last two, not the early
  // hours of Tuesday.
  const auto late = period("p", {Mon}, 264, 24, 0, 0);
  const auto late_both = period("p", {Mon, Tue}, 264, 24, 0, 0);
  // Equal ends mean the whole day, so slot 576 (Tuesday 00:00) is in and 575 (Monday 23:55) is
  // out.
  const auto whole = period("p", {Tue}, 50, 50, 0, 0);
  const struct {
    const BudgetPeriod& p;
    SlotIndex slot;
    bool in;
  } cases[] = {
      {late, 288 + 276, true},                                // Monday 23:00
      {late, 288 + 12, true},                                 // Monday 01:00
      {late, 576 + 12, false},                                // Tuesday 01:00, Tuesday not listed
      {late_both, 576 + 12, true}, {late, 288 + 200, false},  // Monday 16:40
      {late, 288 + 264, true},                                // Monday 22:00, inclusive start
      {late, 288 + 24, false},                                // Monday 02:00, exclusive end
      {whole, 576, true},          {whole, 575, false},
  };
  for (const auto& c : cases) EXPECT_EQ(slot_in_period_window(start, c.p, c.slot), c.in) << c.slot;
}

TEST(TimeBudgets, ReduceCountsOnlyMembersAndWindowSlots) {
  CalendarBudget cb;
  cb.id = "b";
  cb.goal_ids = {"g1", "g2"};
  cb.periods = {period("p", {Mon}, 108, 120, 0, 100)};  // Monday 09:00-10:00
  Budget b;
  b.periods = cb.periods;
  b.max_per_week = 100;
  // Entry 0 is the period's and entry 1 the week's. The same slots can count in both, but the
  // period's entry takes only those inside its window, here [396, 408).
  cb.time_budgets = get_time_budgets_from(288, b);
  const DateTime start = dt("2024-05-06T00:00");
  cb.reduce_for_(start, "other", 390, 400);
  EXPECT_EQ(cb.time_budgets[1].scheduled, 0u);
  cb.reduce_for_(start, "g2", 390, 400);  // 08:30-09:20: 4 slots in the window
  EXPECT_EQ(cb.time_budgets[0].scheduled, 4u);
  EXPECT_EQ(cb.time_budgets[1].scheduled, 10u);
  // The budget's own id counts like a member goal, since budget activities carry it as their goal
  // id. The twelve slots from 288 raise the week from 10 to 22.
  cb.reduce_for_(start, "b", 100, 300);  // before the week: only [288, 300)
  EXPECT_EQ(cb.time_budgets[1].scheduled, 22u);
  cb.reduce_for_(start, "g1", 300, 300);
  EXPECT_EQ(cb.time_budgets[1].scheduled, 22u);
}

}  // namespace
}  // namespace orvane::scheduler
