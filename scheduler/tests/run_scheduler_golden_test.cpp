// Whole runs compared with their expected schedules, written out day by day.

#include <gtest/gtest.h>

#include "scheduler/run_scheduler.hpp"
#include "scheduler_support.hpp"

namespace orvane::scheduler {
namespace {

using testing::dt;
using testing::period;
using testing::render;
constexpr auto Mon = Weekday::Monday;
constexpr auto Tue = Weekday::Tuesday;
constexpr auto Wed = Weekday::Wednesday;
constexpr auto Thu = Weekday::Thursday;
constexpr auto Fri = Weekday::Friday;
constexpr auto Sat = Weekday::Saturday;
constexpr auto Sun = Weekday::Sunday;

Budget budget(std::string id, std::vector<BudgetPeriod> ps, Amount min, Amount max,
              std::optional<std::string> title = {}) {
  Budget b;
  b.id = std::move(id);
  b.periods = std::move(ps);
  b.min_per_week = min;
  b.max_per_week = max;
  b.title = std::move(title);
  return b;
}

Input day(const char* start = "2024-05-06T00:00", const char* end = "2024-05-07T00:00") {
  Input in;
  in.start_date = dt(start);
  in.end_date = dt(end);
  return in;
}

TEST(RunSchedulerGolden, ADayOfGoalsWithoutBudgets) {
  Input in = day();
  // Earliest least-contested positions: a before its noon deadline, c inside
  // its own hour, b (no deadline) last as best effort.
  in.goals = {{60, "a", "Alpha", {}, {}, {}, dt("2024-05-06T12:00")},
              {90, "b", "Beta", {}, {}, {}, {}},
              {30, "c", "Gamma", {}, {}, dt("2024-05-06T09:00"), dt("2024-05-06T10:00")}};
  EXPECT_EQ(render(run_scheduler(in)), R"(2024-05-06
  #0 00:00-01:00 60 a 'Alpha'
  #1 01:00-02:30 90 b 'Beta'
  #2 02:30-09:00 390 free 'free'
  #3 09:00-09:30 30 c 'Gamma'
  #4 09:30-00:00 870 free 'free'
)");
}

TEST(RunSchedulerGolden, AWeekWithThreeBudgetsAndMorningAndEveningWindows) {
  Input in = day("2024-05-06T00:00", "2024-05-13T00:00");
  in.budgets = {
      budget("work", {period("morning", {Mon, Tue, Wed, Thu, Fri}, 540, 720, 120, 300)}, 120, 300, "Work"),
      budget("sport", {period("evening", {Mon, Wed, Fri}, 1080, 1200, 60, 120)}, 60, 90),
      budget("read", {period("night", {Mon, Tue, Wed, Thu, Fri, Sat, Sun}, 1320, 60, 30, 60)}, 30, 60, "Reading")};
  in.goals = {{120, "report", "Report", "work", {}, {}, {}},
              {60, "mail", "Mail", "work", {}, {}, dt("2024-05-07T12:00")},
              {45, "run", "Run", "sport", {}, {}, {}},
              {30, "extra", "Extra", {}, {}, {}, {}}};
  // Work reaches its weekly maximum (mail, report and the period minimum);
  // sport's minimum leaves too little of its 90-minute week for the 45-minute
  // run, which has no deadline and so is not reported; reading is topped up
  // to its maximum right after midnight, where its night window lies.
  EXPECT_EQ(render(run_scheduler(in)), R"(2024-05-06
  #0 00:00-01:00 60 read 'Reading'
  #1 01:00-01:30 30 extra 'Extra'
  #2 01:30-09:00 450 free 'free'
  #3 09:00-10:00 60 mail 'Mail'
  #4 10:00-18:00 480 free 'free'
  #5 18:00-19:30 90 sport 'sport'
  #6 19:30-00:00 270 free 'free'
2024-05-07
  #7 00:00-00:00 1440 free 'free'
2024-05-08
  #8 00:00-09:00 540 free 'free'
  #9 09:00-11:00 120 work 'Work'
  #10 11:00-00:00 780 free 'free'
2024-05-09
  #11 00:00-09:00 540 free 'free'
  #12 09:00-11:00 120 report 'Report'
  #13 11:00-00:00 780 free 'free'
2024-05-10
  #14 00:00-00:00 1440 free 'free'
2024-05-11
  #15 00:00-00:00 1440 free 'free'
2024-05-12
  #16 00:00-00:00 1440 free 'free'
)");
}

TEST(RunSchedulerGolden, GoalsThatCannotFitAreListed) {
  Input in = day();
  in.goals = {{600, "long", "Long", {}, {}, {}, dt("2024-05-06T08:00")},
              {120, "late", "Late", {}, {}, dt("2024-05-06T23:00"), dt("2024-05-07T00:05")},
              {120, "edge", "Edge", {}, {}, dt("2024-05-06T23:00"), dt("2024-05-07T00:00")},
              {500, "big", "Big", {}, {}, {}, dt("2024-05-06T12:00")}};
  // long misses 380 of its 600 minutes; edge's hour is too short for its
  // block; late is as short but its deadline lies after the window.
  EXPECT_EQ(render(run_scheduler(in)), R"(2024-05-06
  #0 00:00-04:20 260 big 'Big'
  #1 04:20-08:00 220 long 'Long'
  #2 08:00-12:00 240 big 'Big'
  #3 12:00-00:00 720 free 'free'
impossible edge 120 2024-05-06T23:00:00 2024-05-07T00:00:00
impossible long 380 2024-05-06T00:00:00 2024-05-06T08:00:00
)");
}

TEST(RunSchedulerGolden, UnmetBudgetMinimumsOfTheWeek) {
  Input in = day("2024-05-06T00:00", "2024-05-13T00:00");
  in.budgets = {budget("gym", {period("p", {Sat}, 600, 660, 120, 120)}, 180, 240)};
  in.goals = {{30, "g", "G", "gym", {}, {}, {}}};
  // The week's minimum is reported, the period's is not (its week ends at
  // the window's end); the impossible period and week activities follow.
  EXPECT_EQ(render(run_scheduler(in)), R"(2024-05-06
  #0 00:00-00:00 1440 free 'free'
2024-05-07
  #1 00:00-00:00 1440 free 'free'
2024-05-08
  #2 00:00-00:00 1440 free 'free'
2024-05-09
  #3 00:00-00:00 1440 free 'free'
2024-05-10
  #4 00:00-00:00 1440 free 'free'
2024-05-11
  #5 00:00-10:00 600 free 'free'
  #6 10:00-10:30 30 gym 'gym'
  #7 10:30-11:00 30 g 'G'
  #8 11:00-00:00 780 free 'free'
2024-05-12
  #9 00:00-00:00 1440 free 'free'
impossible gym 120 2024-05-06T00:00:00 2024-05-13T00:00:00
impossible gym 90 2024-05-06T00:00:00 2024-05-13T00:00:00
impossible gym 180 2024-05-06T00:00:00 2024-05-13T00:00:00
)");
}

TEST(RunSchedulerGolden, CompletedTasksOfToday) {
  Input in = day();
  in.goals = {{60, "g", "G", {}, {}, {}, dt("2024-05-06T18:00")}, {30, "h", "H", {}, {}, {}, dt("2024-05-06T18:00")}};
  in.tasks_completed_today = {{"g", dt("2024-05-06T09:00"), dt("2024-05-06T09:30")},
                              {"h", dt("2024-05-06T10:00"), dt("2024-05-06T10:30")},
                              {"gone", dt("2024-05-06T11:00"), dt("2024-05-06T11:30")}};
  // Spent time stays where it was; g gets its other half hour, h is done.
  EXPECT_EQ(render(run_scheduler(in)), R"(2024-05-06
  #0 00:00-00:30 30 g 'G'
  #1 00:30-09:00 510 free 'free'
  #2 09:00-09:30 30 g 'G'
  #3 09:30-10:00 30 free 'free'
  #4 10:00-10:30 30 h 'H'
  #5 10:30-00:00 810 free 'free'
)");
}

TEST(RunSchedulerGolden, GoalsWithNotOnRanges) {
  Input in = day("2024-05-06T08:00", "2024-05-06T18:00");
  in.goals = {{120,
               "g",
               "G",
               {},
               std::vector<Slot>{{dt("2024-05-06T08:00"), dt("2024-05-06T12:00")},
                                 {dt("2024-05-06T13:00"), dt("2024-05-06T13:30")},
                                 {dt("2024-05-06T15:00"), dt("2024-05-06T14:00")}},
               {},
               dt("2024-05-06T18:00")},
              {60,
               "h",
               "H",
               {},
               std::vector<Slot>{{dt("2024-05-06T08:00"), dt("2024-05-06T16:00")}},
               {},
               dt("2024-05-06T18:00")}};
  // The window's day runs from 08:00 to 08:00; the reversed range forbids nothing.
  EXPECT_EQ(render(run_scheduler(in)), R"(2024-05-06
  #0 08:00-13:30 330 free 'free'
  #1 13:30-15:30 120 g 'G'
  #2 15:30-16:00 30 free 'free'
  #3 16:00-17:00 60 h 'H'
  #4 17:00-08:00 900 free 'free'
)");
}

TEST(RunSchedulerGolden, WindowsShorterThanABudgetWeekStillRun) {
  Input in = day();
  in.budgets = {budget("b", {period("p", {Mon, Tue}, 540, 600, 60, 90)}, 60, 120)};
  in.goals = {{30, "g", "G", "b", {}, {}, {}}};
  // The period's week ends with the window: what does not fit is reported.
  EXPECT_EQ(render(run_scheduler(in)), R"(2024-05-06
  #0 00:00-09:00 540 free 'free'
  #1 09:00-09:30 30 b 'b'
  #2 09:30-10:00 30 g 'G'
  #3 10:00-00:00 840 free 'free'
impossible b 30 2024-05-06T00:00:00 2024-05-07T00:00:00
)");
  for (const char* end : {"2024-05-09T00:00", "2024-05-14T00:00", "2024-05-18T00:00"}) {
    in.end_date = dt(end);
    EXPECT_TRUE(run_scheduler(in)) << end;
  }
}

// A window from a Tuesday morning to the next Tuesday's midnight: its one
// budget week would end nine hours past it. No block of the budget or its
// goal ends after the window.
TEST(RunSchedulerGolden, BudgetTimeOfALastWeekCutShortStaysInsideTheWindow) {
  Input in = day("2024-05-07T09:00", "2024-05-14T00:00");
  const std::vector<Weekday> every_day = {Mon, Tue, Wed, Thu, Fri, Sat, Sun};
  in.budgets = {budget("b", {period("p", every_day, 0, 1440, 0, 1440)}, 600, 600)};
  in.goals = {{300, "g", "G", "b", {}, {}, {}}};
  const auto out = run_scheduler(in);
  ASSERT_TRUE(out) << out.error().message();
  std::uint64_t budget_minutes = 0;
  for (const auto& day : out->tasks) {
    for (const auto& t : day.tasks) {
      if (t.goal_id == "free") continue;
      EXPECT_LE(t.end, in.end_date) << render(*out);
      if (t.goal_id == "b") budget_minutes += t.duration;
    }
  }
  EXPECT_GT(budget_minutes, 0u) << render(*out);
}

TEST(RunSchedulerGolden, OnlyTheLaterOfTwoGoalsWithOneIdIsScheduled) {
  Input in = day();
  in.goals = {{60, "g", "First", {}, {}, {}, dt("2024-05-06T12:00")},
              {30, "g", "Second", {}, {}, {}, dt("2024-05-06T12:00")}};
  EXPECT_EQ(render(run_scheduler(in)), R"(2024-05-06
  #0 00:00-00:30 30 g 'Second'
  #1 00:30-00:00 1410 free 'free'
)");
}

TEST(RunSchedulerGolden, OutputEdges) {
  Input in = day();
  EXPECT_EQ(render(run_scheduler(in)), "2024-05-06\n  #0 00:00-00:00 1440 free 'free'\n");
  in.end_date = dt("2024-05-06T05:00");
  EXPECT_EQ(render(run_scheduler(in)), "2024-05-06\n  #0 00:00-00:00 1440 free 'free'\n");
  // Two adjacent one-slot blocks of one goal are one task; a goal over 8 hours
  // is placed slot by slot and still reads as one task.
  in = day();
  in.goals = {{600, "g", "G", {}, {}, dt("2024-05-06T09:00"), dt("2024-05-06T19:00")}};
  EXPECT_EQ(render(run_scheduler(in)), R"(2024-05-06
  #0 00:00-09:00 540 free 'free'
  #1 09:00-19:00 600 g 'G'
  #2 19:00-00:00 300 free 'free'
)");
  const auto out = run_scheduler(in);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->tasks[0].day, std::chrono::year_month_day{std::chrono::year{2024} / 5 / 6});
  EXPECT_EQ(out->tasks[0].tasks[2].end, dt("2024-05-07T00:00"));
}

TEST(RunSchedulerGolden, AFullPeriodEndingAtMidnightLeavesBlocksAcrossMidnightAlone) {
  // "evening" (Monday 16:00-24:00) allows nothing and is full from the start;
  // taking its empty early part away must not cut the Sunday-to-Monday
  // night, where the 8-hour shift fits as one block.
  Input in = day("2024-05-05T00:00", "2024-05-07T00:00");
  in.budgets = {
      budget("night", {period("evening", {Mon}, 960, 0, 0, 0), period("late", {Sun, Mon}, 1200, 360, 0, 600)}, 0, 600)};
  in.goals = {{480, "shift", "Shift", "night", {}, {}, {}}};
  EXPECT_EQ(render(run_scheduler(in)), R"(2024-05-05
  #0 00:00-02:00 120 night 'night'
  #1 02:00-20:00 1080 free 'free'
  #2 20:00-00:00 240 shift 'Shift'
2024-05-06
  #3 00:00-04:00 240 shift 'Shift'
  #4 04:00-00:00 1200 free 'free'
)");
}

TEST(RunSchedulerGolden, TopUpsStopWhenTheWeekIsFull) {
  // Two periods could take an hour each, but the week allows one hour: the
  // top-ups stop there and their unplaced rest is not reported.
  Input in = day("2024-05-06T00:00", "2024-05-13T00:00");
  in.budgets = {budget("b", {period("am", {Mon}, 540, 600, 0, 60), period("pm", {Mon}, 840, 900, 0, 60)}, 0, 60)};
  const auto out = run_scheduler(in);
  ASSERT_TRUE(out);
  std::uint64_t minutes = 0;
  for (const auto& d : out->tasks) {
    for (const auto& t : d.tasks) {
      if (t.goal_id == "b") minutes += t.duration;
    }
  }
  EXPECT_EQ(minutes, 60u);
  EXPECT_TRUE(out->impossible.empty());
}

// The present is 00:44 in a window from midnight: nothing new is placed
// before 00:45, and time spent earlier stays where it was spent.
TEST(RunSchedulerGolden, NothingIsPlacedBeforeThePlacementStart) {
  Input in = day();
  in.placement_start = dt("2024-05-06T00:45");
  in.goals = {{30, "a", "Alpha", {}, {}, {}, {}}, {60, "b", "Beta", {}, {}, {}, dt("2024-05-06T12:00")}};
  in.tasks_completed_today = {{"a", dt("2024-05-06T00:00"), dt("2024-05-06T00:10")}};
  EXPECT_EQ(render(run_scheduler(in)), R"(2024-05-06
  #0 00:00-00:10 10 a 'Alpha'
  #1 00:10-00:45 35 free 'free'
  #2 00:45-01:45 60 b 'Beta'
  #3 01:45-02:05 20 a 'Alpha'
  #4 02:05-00:00 1315 free 'free'
)");
  // A goal whose day has gone by the present is reported short.
  in.placement_start = dt("2024-05-06T11:30");
  const auto late = run_scheduler(in);
  ASSERT_TRUE(late);
  ASSERT_EQ(late->impossible.size(), 1u) << render(late);
  EXPECT_EQ(late->impossible[0].id, "b");
  EXPECT_EQ(late->impossible[0].minutes_missing, 60u);
  // Budget time too begins at the present.
  Input week = day("2024-05-06T00:00", "2024-05-13T00:00");
  week.placement_start = dt("2024-05-06T10:00");
  week.budgets = {budget("w", {period("p", {Mon}, 0, 1440, 120, 120)}, 120, 120)};
  const auto out = run_scheduler(week);
  ASSERT_TRUE(out) << out.error().message();
  for (const auto& d : out->tasks) {
    for (const auto& t : d.tasks) {
      if (t.goal_id != "free") EXPECT_GE(t.start, dt("2024-05-06T10:00")) << render(out);
    }
  }
}

// A goal of a budget due after the window's end is placed inside it: budget
// time after the end would count toward the last week's minimum unseen.
TEST(RunSchedulerGolden, BudgetGoalsDueAfterTheWindowStayInsideIt) {
  Input in = day("2024-05-06T00:00", "2024-05-13T00:00");
  in.budgets = {budget("b", {period("p", {Mon, Tue, Wed, Thu, Fri, Sat, Sun}, 0, 1440, 0, 600)}, 600, 600)};
  // Two hours wanted between 23:00 on the window's last day and 03:00 after it.
  in.goals = {{120, "g", "G", "b", {}, dt("2024-05-12T23:00"), dt("2024-05-13T03:00")}};
  const auto out = run_scheduler(in);
  ASSERT_TRUE(out) << out.error().message();
  std::uint64_t goal = 0;
  for (const auto& d : out->tasks) {
    for (const auto& t : d.tasks) {
      if (t.goal_id == "free") continue;
      EXPECT_LE(t.end, in.end_date) << render(out);
      if (t.goal_id == "g") goal += t.duration;
    }
  }
  EXPECT_EQ(goal, 0u) << "one hour is left of the window: the two-hour block does not fit\n" << render(out);
}

}  // namespace
}  // namespace orvane::scheduler
