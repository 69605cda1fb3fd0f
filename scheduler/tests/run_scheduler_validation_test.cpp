// The run's input checks: their order, their texts and the inputs at the
// edges of each check that must pass.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "scheduler/run_scheduler.hpp"
#include "scheduler_support.hpp"

namespace orvane::scheduler {
namespace {

using testing::dt;
using testing::period;
constexpr auto Mon = Weekday::Monday;

// One day from Monday midnight, one goal, no budgets.
Input base_input() {
  Input in;
  in.start_date = dt("2024-05-06T00:00");
  in.end_date = dt("2024-05-07T00:00");
  in.schema_version = 2;
  in.goals.push_back({60, "g", "Goal", {}, {}, {}, {}});
  return in;
}

Budget budget(std::string id) {
  Budget b;
  b.id = std::move(id);
  b.periods.push_back(period("p", {Mon}, 540, 720, 0, 60));
  b.min_per_week = 0;
  b.max_per_week = 120;
  return b;
}

std::string error_of(const Input& in) {
  const auto r = run_scheduler(in);
  return r ? "ok" : r.error().message();
}

struct Case {
  const char* name;
  std::function<void(Input&)> change;
  const char* expected;  // the error text, or "ok"
};

TEST(RunSchedulerChecks, ReportTheirTextsAndPassAtTheEdges) {
  constexpr Amount kMax = std::numeric_limits<Amount>::max();
  const Case cases[] = {
      {"equal ends", [](Input& in) { in.end_date = in.start_date; },
       "calendar span of 0 minutes is not divisible by slot size 5 minutes"},
      {"reversed window", [](Input& in) { in.end_date = dt("2024-05-05T23:00"); },
       "calendar span of -60 minutes is not divisible by slot size 5 minutes"},
      {"seven minutes", [](Input& in) { in.end_date = dt("2024-05-06T00:07"); },
       "calendar span of 7 minutes is not divisible by slot size 5 minutes"},
      {"under a minute", [](Input& in) { in.end_date = dt("2024-05-06T00:00:59"); },
       "calendar span of 0 minutes is not divisible by slot size 5 minutes"},
      {"span with seconds passes, end not aligned", [](Input& in) { in.end_date = dt("2024-05-06T00:05:30"); },
       "endDate datetime 2024-05-06T00:05:30 is not aligned to 5-minute slots"},
      {"start not aligned",
       [](Input& in) {
         in.start_date = dt("2024-05-06T00:00:30");
         in.end_date = dt("2024-05-06T00:06");
       },
       "startDate datetime 2024-05-06T00:00:30 is not aligned to 5-minute slots"},
      {"start with a fraction",
       [](Input& in) {
         in.start_date = make_date_time(2024, 5, 6, 0, 0, 0, 250'000'000);
         in.end_date = make_date_time(2024, 5, 6, 0, 10, 0, 250'000'000);
       },
       "startDate datetime 2024-05-06T00:00:00.250 is not aligned to 5-minute slots"},
      {"v1 hours",
       [](Input& in) {
         in.schema_version = 1;
         in.goals[0].min_duration = 2;
       },
       "ok"},
      {"v1 overflow",
       [=](Input& in) {
         in.schema_version = 1;
         in.goals[0].min_duration = kMax;
       },
       "goal.minDuration value 18446744073709551615 is out of range after unit conversion"},
      {"v2 not divisible", [](Input& in) { in.goals[0].min_duration = 7; },
       "goal.minDuration value 7 is not divisible by slot size 5 minutes"},
      {"v3 without durations or budgets",
       [](Input& in) {
         in.schema_version = 3;
         in.goals[0].min_duration.reset();
       },
       "ok"},
      {"v3 with a duration", [](Input& in) { in.schema_version = 3; }, "unsupported schemaVersion 3"},
      {"v3 with a budget",
       [](Input& in) {
         in.schema_version = 3;
         in.goals[0].min_duration.reset();
         in.budgets.push_back(budget("b"));
       },
       "unsupported schemaVersion 3"},
      {"v0 with a budget",
       [](Input& in) {
         in.schema_version = 0;
         in.goals.clear();
         in.budgets.push_back(budget("b"));
       },
       "unsupported schemaVersion 0"},
      {"v2 afterTime",
       [](Input& in) {
         in.budgets.push_back(budget("b"));
         in.budgets[0].periods[0].window.after_time = 487;
       },
       "period.window.afterTime value 487 is not divisible by slot size 5 minutes"},
      {"v2 budget fields in order",
       [](Input& in) {
         in.budgets.push_back(budget("b"));
         in.budgets[0].periods[0].window.before_time = 1;
         in.budgets[0].periods[0].max_for_period = 2;
       },
       "period.maxForPeriod value 2 is not divisible by slot size 5 minutes"},
      {"v2 week before period fields",
       [](Input& in) {
         in.budgets.push_back(budget("b"));
         in.budgets[0].max_per_week = 3;
         in.budgets[0].periods[0].min_for_period = 2;
       },
       "budget.maxPerWeek value 3 is not divisible by slot size 5 minutes"},
      {"v1 budget overflow",
       [=](Input& in) {
         in.schema_version = 1;
         in.goals[0].min_duration = 1;
         in.budgets.push_back(budget("b"));
         in.budgets[0].min_per_week = kMax / 2;
       },
       "budget.minPerWeek value 9223372036854775807 is out of range after unit conversion"},
      {"goal duration before budget units",
       [](Input& in) {
         in.goals[0].min_duration = 7;
         in.budgets.push_back(budget("b"));
         in.budgets[0].min_per_week = 1;
       },
       "goal.minDuration value 7 is not divisible by slot size 5 minutes"},
      {"budget units before the span",
       [](Input& in) {
         in.budgets.push_back(budget("b"));
         in.budgets[0].min_per_week = 1;
         in.end_date = in.start_date;
       },
       "budget.minPerWeek value 1 is not divisible by slot size 5 minutes"},
      {"span before alignment",
       [](Input& in) {
         in.start_date = dt("2024-05-06T00:01");
         in.end_date = dt("2024-05-06T00:04");
       },
       "calendar span of 3 minutes is not divisible by slot size 5 minutes"},
      {"goal start a month early, unaligned", [](Input& in) { in.goals[0].start = dt("2024-04-06T03:07:11"); }, "ok"},
      {"goal start in the margin, unaligned", [](Input& in) { in.goals[0].start = dt("2024-05-05T03:07"); },
       "goal.start datetime 2024-05-05T03:07:00 is not aligned to 5-minute slots"},
      {"goal start two days late", [](Input& in) { in.goals[0].start = dt("2024-05-09T00:00"); },
       "goal.start datetime 2024-05-09T00:00:00 is more than one day outside the calendar window "
       "[2024-05-06T00:00:00, 2024-05-07T00:00:00]"},
      {"deadline two days after the end", [](Input& in) { in.goals[0].deadline = dt("2024-05-09T00:00"); },
       "goal.deadline datetime 2024-05-09T00:00:00 is more than one day outside the calendar window "
       "[2024-05-06T00:00:00, 2024-05-07T00:00:00]"},
      {"deadline one day after the end", [](Input& in) { in.goals[0].deadline = dt("2024-05-08T00:00"); }, "ok"},
      {"deadline one day before the start", [](Input& in) { in.goals[0].deadline = dt("2024-05-05T00:00"); }, "ok"},
      {"deadline just before the margin", [](Input& in) { in.goals[0].deadline = dt("2024-05-04T23:55"); },
       "goal.deadline datetime 2024-05-04T23:55:00 is more than one day outside the calendar window "
       "[2024-05-06T00:00:00, 2024-05-07T00:00:00]"},
      {"deadline checked before notOn",
       [](Input& in) {
         in.goals[0].deadline = dt("2024-05-06T10:01");
         in.goals[0].not_on = std::vector<Slot>{{dt("2024-05-06T10:02"), dt("2024-05-06T10:10")}};
       },
       "goal.deadline datetime 2024-05-06T10:01:00 is not aligned to 5-minute slots"},
      {"notOn end",
       [](Input& in) {
         in.goals[0].not_on = std::vector<Slot>{{dt("2024-05-06T10:00"), dt("2024-05-10T10:00")}};
       },
       "goal.notOn.end datetime 2024-05-10T10:00:00 is more than one day outside the calendar window "
       "[2024-05-06T00:00:00, 2024-05-07T00:00:00]"},
      {"notOn start",
       [](Input& in) {
         in.goals[0].not_on = std::vector<Slot>{{dt("2024-05-06T10:03"), dt("2024-05-10T10:00")}};
       },
       "goal.notOn.start datetime 2024-05-06T10:03:00 is not aligned to 5-minute slots"},
      {"completed tasks before goals",
       [](Input& in) {
         in.goals[0].deadline = dt("2024-05-06T10:01");
         in.tasks_completed_today.push_back({"g", dt("2024-05-06T09:00"), dt("2024-05-06T09:31")});
       },
       "tasksCompletedToday.deadline datetime 2024-05-06T09:31:00 is not aligned to 5-minute slots"},
      {"the placement start before completed tasks",
       [](Input& in) {
         in.placement_start = dt("2024-05-06T10:02");
         in.tasks_completed_today.push_back({"g", dt("2024-05-06T09:00"), dt("2024-05-06T09:31")});
       },
       "placementStart datetime 2024-05-06T10:02:00 is not aligned to 5-minute slots"},
      {"completed task start",
       [](Input& in) {
         in.tasks_completed_today.push_back({"other", dt("2024-05-01T09:00"), dt("2024-05-06T09:30")});
       },
       "tasksCompletedToday.start datetime 2024-05-01T09:00:00 is more than one day outside the calendar window "
       "[2024-05-06T00:00:00, 2024-05-07T00:00:00]"},
      {"duplicate budget before missing period",
       [](Input& in) {
         in.budgets = {budget("b"), budget("b")};
         in.budgets[1].periods.clear();
       },
       "duplicate budget id \"b\""},
      {"missing period",
       [](Input& in) {
         in.budgets = {budget("a"), budget("b")};
         in.budgets[1].periods.clear();
       },
       "budget \"b\" must have at least one period"},
      {"week bounds",
       [](Input& in) {
         in.budgets = {budget("b")};
         in.budgets[0].min_per_week = 125;
       },
       "budget \"b\" has invalid bounds: minPerWeek > maxPerWeek"},
      {"period bounds before days",
       [](Input& in) {
         in.budgets = {budget("b")};
         in.budgets[0].periods[0].min_for_period = 65;
         in.budgets[0].periods[0].on_days.clear();
       },
       "budget \"b\" has invalid bounds: minForPeriod > maxForPeriod"},
      {"empty days",
       [](Input& in) {
         in.budgets = {budget("b")};
         in.budgets[0].periods[0].on_days.clear();
       },
       "budget \"b\" has invalid bounds: period.onDays is empty"},
      {"unknown budget",
       [](Input& in) {
         in.budgets = {budget("b")};
         in.goals[0].budget_id = "nope";
       },
       "goal \"g\" references unknown budgetId \"nope\""},
      {"budget named without budgets", [](Input& in) { in.goals[0].budget_id = "b"; },
       "goal \"g\" references unknown budgetId \"b\""},
      {"budget problems before a goal's missing budget",
       [](Input& in) {
         in.budgets = {budget("b")};
         in.budgets[0].min_per_week = 125;
         in.goals[0].budget_id = "nope";
       },
       "budget \"b\" has invalid bounds: minPerWeek > maxPerWeek"},
      {"date-time checks before budget structure",
       [](Input& in) {
         in.budgets = {budget("b"), budget("b")};
         in.goals[0].deadline = dt("2024-05-10T00:00");
       },
       "goal.deadline datetime 2024-05-10T00:00:00 is more than one day outside the calendar window "
       "[2024-05-06T00:00:00, 2024-05-07T00:00:00]"},
      {"quoted ids",
       [](Input& in) {
         in.budgets = {budget("we\"ird\\"), budget("we\"ird\\")};
       },
       "duplicate budget id \"we\\\"ird\\\\\""},
      {"goal ids quoted with control characters",
       [](Input& in) {
         in.goals[0].id = "line\nbreak\t\x01";
         in.goals[0].budget_id = "x";
       },
       "goal \"line\\nbreak\\t\\u{1}\" references unknown budgetId \"x\""},
  };
  for (const auto& c : cases) {
    Input in = base_input();
    c.change(in);
    EXPECT_EQ(error_of(in), c.expected) << c.name;
  }
}

TEST(RunSchedulerChecks, EveryVariantHasItsText) {
  using E = SchedulerError;
  const auto t = dt("2024-05-06T09:00");
  const std::pair<E, const char*> cases[] = {
      {E{E::BudgetWithoutPeriods{"a\"b"}}, "budget \"a\\\"b\" must have at least one period"},
      {E{E::SpanNotDivisible{-5}}, "calendar span of -5 minutes is not divisible by slot size 5 minutes"},
      {E{E::DatetimeNotAligned{"goal.start", make_date_time(2024, 5, 6, 9, 0, 0, 123'456'000)}},
       "goal.start datetime 2024-05-06T09:00:00.123456 is not aligned to 5-minute slots"},
      {E{E::DatetimeNotAligned{"goal.start", make_date_time(2024, 5, 6, 9, 0, 0, 1)}},
       "goal.start datetime 2024-05-06T09:00:00.000000001 is not aligned to 5-minute slots"},
      {E{E::DatetimeOutsideWindow{"goal.notOn.end", t, t, t}},
       "goal.notOn.end datetime 2024-05-06T09:00:00 is more than one day outside the calendar window "
       "[2024-05-06T09:00:00, 2024-05-06T09:00:00]"},
      {E{E::NotDivisibleBySlotSize{"period.minForPeriod", 12}},
       "period.minForPeriod value 12 is not divisible by slot size 5 minutes"},
      {E{E::OutOfRangeAfterConversion{"period.window.beforeTime", 9}},
       "period.window.beforeTime value 9 is out of range after unit conversion"},
      {E{E::UnsupportedSchemaVersion{4294967295u}}, "unsupported schemaVersion 4294967295"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text);
}

TEST(RunSchedulerChecks, LeavesTheInputUnchanged) {
  Input in = base_input();
  in.schema_version = 1;
  in.goals[0].min_duration = 2;
  in.budgets.push_back(budget("b"));
  in.budgets[0].periods[0].window = {9, 12};
  const Input copy = in;
  ASSERT_TRUE(run_scheduler(in));
  EXPECT_EQ(in, copy);
}

}  // namespace
}  // namespace orvane::scheduler
