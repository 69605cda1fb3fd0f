// The generators: completed tasks, simple goals and the three budget kinds.

#include "scheduler/services/activity_generator.hpp"

#include <gtest/gtest.h>

#include "scheduler_support.hpp"

namespace orvane::scheduler {
namespace {

using testing::dt;
using testing::period;
using V = std::vector<Interval>;
constexpr auto Mon = Weekday::Monday;

Goal goal(std::string id, std::optional<Amount> slots, std::optional<std::string> budget = {}) {
  Goal g;
  g.id = std::move(id);
  g.title = "T" + g.id;
  g.min_duration = slots;
  g.budget_id = std::move(budget);
  return g;
}

Budget budget(std::string id, std::vector<BudgetPeriod> periods, Amount min, Amount max) {
  Budget b;
  b.id = std::move(id);
  b.periods = std::move(periods);
  b.min_per_week = min;
  b.max_per_week = max;
  return b;
}

class Generators : public ::testing::Test {
 protected:
  Calendar cal = Calendar::create(dt("2024-05-06T00:00"), dt("2024-05-07T00:00"));
  std::vector<Activity> acts;
};

TEST_F(Generators, CompletedTasksKeepTheirExactRange) {
  GoalMap goals{{"g", goal("g", 24)}};
  const std::vector<TaskCompletedToday> tasks{{"g", dt("2024-05-06T09:00"), dt("2024-05-06T09:30")},
                                              {"nobody", dt("2024-05-06T10:00"), dt("2024-05-06T11:00")},
                                              {"g", dt("2024-05-06T12:00"), dt("2024-05-06T12:00")},
                                              {"g", dt("2024-05-06T13:00"), dt("2024-05-06T12:00")}};
  add_tasks_completed_today(cal, acts, goals, tasks);
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].compatible_intervals, (V{{396, 402}}));
  EXPECT_EQ(acts[0].block_size, 6u);
  EXPECT_EQ(acts[0].remaining, 6u);
  EXPECT_EQ(acts[0].flexibility, 1u);
  EXPECT_EQ(acts[0].title, "Tg");
  EXPECT_EQ(acts[0].deadline, dt("2024-05-06T09:30"));
}

TEST_F(Generators, SimpleGoalsBlockSizesDeadlinesAndStarts) {
  GoalMap goals{{"a", goal("a", 18)},           {"b", goal("b", 120)}, {"c", goal("c", 96)},
                {"d", goal("d", std::nullopt)}, {"e", goal("e", 0)},   {"f", goal("f", 12, "B")}};
  goals["a"].start = dt("2024-05-05T12:00");  // before the calendar start: moved to it
  goals["c"].start = dt("2024-05-06T10:00");
  goals["c"].deadline = dt("2024-05-06T20:00");
  ASSERT_TRUE(cal.add_budgets_from(goals, {budget("B", {period("p", {Mon}, 108, 144, 0, 36)}, 0, 36)}));
  add_simple_activities(cal, acts, goals);
  ASSERT_EQ(acts.size(), 4u);
  // Outside every budget and without deadline: up to the end of the margin day after.
  EXPECT_EQ(acts[0].goal_id, "a");
  EXPECT_EQ(acts[0].block_size, 18u);
  EXPECT_EQ(acts[0].compatible_intervals, (V{{288, 864}}));
  EXPECT_EQ(acts[0].start, dt("2024-05-06T00:00"));
  EXPECT_FALSE(acts[0].deadline);
  EXPECT_EQ(acts[1].block_size, 1u);  // over 8 hours
  EXPECT_EQ(acts[1].remaining, 120u);
  EXPECT_EQ(acts[2].block_size, 96u);
  EXPECT_EQ(acts[2].compatible_intervals, (V{{408, 528}}));
  EXPECT_EQ(acts[2].deadline, dt("2024-05-06T20:00"));
  // In a budget: its periods, and the window's end as default deadline.
  EXPECT_EQ(acts[3].goal_id, "f");
  EXPECT_EQ(acts[3].compatible_intervals, (V{{396, 432}}));
  EXPECT_FALSE(acts[3].deadline);
}

TEST_F(Generators, CompletedTimeCountsAgainstTheGoal) {
  GoalMap goals{{"g", goal("g", 12)}, {"h", goal("h", 6)}};
  add_tasks_completed_today(
      cal, acts, goals,
      {{"g", dt("2024-05-06T09:00"), dt("2024-05-06T09:20")}, {"h", dt("2024-05-06T10:00"), dt("2024-05-06T10:30")}});
  for (std::size_t i = 0; i < acts.size(); ++i) {
    cal.register_interval(acts[i].compatible_intervals[0], i);
    acts[i].status = ActivityStatus::Scheduled;
    cal.occupy(acts[i].compatible_intervals[0], i, acts);
  }
  add_simple_activities(cal, acts, goals);
  // h is covered; g has 8 of its 12 slots left, placed as one 8-slot block.
  ASSERT_EQ(acts.size(), 3u);
  EXPECT_EQ(acts[2].goal_id, "g");
  EXPECT_EQ(acts[2].remaining, 8u);
  EXPECT_EQ(acts[2].block_size, 8u);
  EXPECT_EQ(acts[2].compatible_intervals, (V{{288, 396}, {400, 408}, {414, 864}}));
}

TEST_F(Generators, BudgetActivitiesPerEntry) {
  // A week from Monday: one week of entries [288, 2304).
  cal = Calendar::create(dt("2024-05-06T00:00"), dt("2024-05-13T00:00"));
  GoalMap goals;
  ASSERT_TRUE(cal.add_budgets_from(
      goals, {budget("B", {period("p", {Mon}, 108, 120, 6, 12), period("q", {Mon}, 120, 132, 0, 0)}, 24, 48)}));
  cal.budgets[0].title = "Budget";
  add_budget_min_day_activities(cal, acts);
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].kind, ActivityKind::BudgetMinDay);
  EXPECT_EQ(acts[0].goal_id, "B");
  EXPECT_EQ(acts[0].title, "Budget");
  EXPECT_EQ(acts[0].remaining, 6u);
  EXPECT_EQ(acts[0].start, dt("2024-05-06T00:00"));
  EXPECT_EQ(acts[0].deadline, dt("2024-05-13T00:00"));
  // All of the budget's periods, not only the entry's.
  EXPECT_EQ(acts[0].compatible_intervals, (V{{396, 420}}));

  acts.clear();
  cal.budgets[0].time_budgets[2].scheduled = 10;
  add_budget_min_week_activities(cal, acts);
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].kind, ActivityKind::BudgetMinWeek);
  EXPECT_EQ(acts[0].remaining, 38u);  // the week's maximum less what is placed

  acts.clear();
  cal.budgets[0].time_budgets[0].scheduled = 10;
  add_budget_top_up_week_activities(cal, acts);
  ASSERT_EQ(acts.size(), 1u);  // q has min = max
  EXPECT_EQ(acts[0].kind, ActivityKind::BudgetTopUpWeek);
  EXPECT_EQ(acts[0].remaining, 2u);

  acts.clear();
  cal.budgets[0].time_budgets[2].scheduled = 48;  // the week is full: cap 0
  add_budget_top_up_week_activities(cal, acts);
  EXPECT_TRUE(acts.empty());
}

TEST_F(Generators, WeeksPastTheCalendarEndWithTheWindow) {
  // One day with a budget still short: its week reaches six days past the
  // calendar, so the activity's range ends with the window.
  GoalMap goals;
  ASSERT_TRUE(cal.add_budgets_from(goals, {budget("B", {period("p", {Mon}, 108, 120, 6, 12)}, 0, 12)}));
  add_budget_min_day_activities(cal, acts);
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].deadline, dt("2024-05-07T00:00"));
  EXPECT_EQ(acts[0].compatible_intervals, (V{{396, 408}}));
}

TEST_F(Generators, EveryBudgetActivityEndsWithTheWindow) {
  // From a Tuesday morning to the next Tuesday's midnight: the one week runs
  // nine hours past the window (into the margin day, inside the calendar),
  // and its activities still end with the window.
  Calendar week_cal = Calendar::create(dt("2024-05-07T09:00"), dt("2024-05-14T00:00"));
  const std::vector<Weekday> every_day = {Weekday::Monday,   Weekday::Tuesday, Weekday::Wednesday, Weekday::Thursday,
                                          Weekday::Friday,   Weekday::Saturday, Weekday::Sunday};
  GoalMap goals;
  ASSERT_TRUE(week_cal.add_budgets_from(goals, {budget("B", {period("p", every_day, 0, 1440, 60, 120)}, 600, 600)}));
  add_budget_min_day_activities(week_cal, acts);
  for (const auto& e : week_cal.budgets[0].time_budgets) {
    if (!e.is_week) continue;
    for (auto& a : get_activities_to_get_min_week_budget(week_cal.budgets[0], week_cal, e)) acts.push_back(std::move(a));
  }
  ASSERT_EQ(acts.size(), 2u);
  const SlotIndex window_end = week_cal.get_index_of(week_cal.end_date_time);
  for (const auto& a : acts) {
    EXPECT_EQ(a.deadline, dt("2024-05-14T00:00"));
    ASSERT_FALSE(a.compatible_intervals.empty());
    EXPECT_LE(a.compatible_intervals.back().end, window_end);
  }
}

}  // namespace
}  // namespace orvane::scheduler
