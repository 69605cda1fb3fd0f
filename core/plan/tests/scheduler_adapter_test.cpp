/*
 * Checks how ISO timestamps, time budgets and folded things become the scheduler's input, and how
 * its result becomes a plan. The scheduling tests append events to a log and fold it into an
 * index. They hand the index, with a budget fold, to build_scheduler_input, whose run then goes to
 * scheduled_plan_from; build_scheduled_plan goes from the same arguments to a plan in one call.
 * Times inside the run are naive local ones, so the offset passed in decides which day and grid
 * slot a timestamp falls in.
 */
#include "core/plan/scheduler_adapter.hpp"

#include <gtest/gtest.h>

#include "core/projection/thing_index_fold.hpp"
#include "core/things/text_thing_field_projection.hpp"

namespace orvane::plan {
namespace {

namespace ttfp = text_thing_field_projection;
using scheduler::make_date_time;

constexpr const char* kMe = "me";

TEST(IsoToLocalNaive, ConvertsToTheOffsetAndDropsTheFraction) {
  // 22:00Z plus 120 minutes is midnight, so the date moves on to the 7th.
  EXPECT_EQ(*iso_to_local_naive("2024-05-06T22:00:00.000Z", 120), make_date_time(2024, 5, 7));
  // The .9 is cut, not rounded: 59.9 seconds stay 59.
  EXPECT_EQ(*iso_to_local_naive("2024-05-07T10:02:59.9+02:00", 0), make_date_time(2024, 5, 7, 8, 2, 59));
  // 1560 minutes is 26 hours; the timestamp itself is readable, so the error comes from the
  // offset.
  EXPECT_EQ(iso_to_local_naive("2024-05-07T10:00:00Z", 1560).error().message, "seconds was not in range");
  EXPECT_FALSE(iso_to_local_naive("tomorrow", 0).has_value());
  EXPECT_EQ(iso_to_local_naive("9999-12-31T00:00:00Z", 0).error().message, "local datetime out of valid range");
}

// The clock time is never shifted, as the input is already local; the offset only picks the
// suffix. For -330 the sign applies to the whole 5 hours 30 minutes, giving -05:30.
TEST(NaiveToIso, WritesTheOffsetOrZ) {
  const auto t = make_date_time(2024, 5, 7, 9);
  EXPECT_EQ(naive_to_iso(t, 120), "2024-05-07T09:00:00+02:00");
  EXPECT_EQ(naive_to_iso(t, 0), "2024-05-07T09:00:00Z");
  EXPECT_EQ(naive_to_iso(t, -330), "2024-05-07T09:00:00-05:30");
  EXPECT_EQ(naive_to_iso(t, 1500), "2024-05-07T09:00:00");
  EXPECT_EQ(naive_to_iso(t, 5000), "2024-05-07T09:00:00Z");
}

// Wraps periods in a record with a fixed id and name, and no weekly limit unless a total is given.
TimeBudgetRecord budget(std::vector<BudgetPeriod> periods, BudgetTotal total = {BudgetTotal::Kind::Unlimited, 0}) {
  TimeBudgetRecord r;
  r.id = "b";
  r.name = "Budget";
  r.total = total;
  r.periods = std::move(periods);
  return r;
}

TEST(TimeBudgetToSchedulerBudget, ConvertsDaysWindowsAndHours) {
  auto b = time_budget_to_scheduler_budget(budget(
      {BudgetPeriod{"p1", {"Mon", " tuesday ", "someday", "MON"}, {PeriodWindow::Kind::Morning, "", ""}, 0.2, 1.5, 0}},
      {BudgetTotal::Kind::Fixed, 2.5}));
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(b->periods.size(), 1u);
  const auto& p = b->periods[0];
  // Day names match whatever their case, surrounding spaces or short form. The unknown "someday"
  // is skipped without failing the period, and the repeated Monday is kept, in input order.
  EXPECT_EQ(p.on_days, (std::vector<scheduler::Weekday>{scheduler::Weekday::Monday, scheduler::Weekday::Tuesday,
                                                         scheduler::Weekday::Monday}));
  // Windows are minutes after midnight: the morning runs from 06:00 (360) to 12:00 (720).
  EXPECT_EQ(p.window.after_time, 360u);
  EXPECT_EQ(p.window.before_time, 720u);
  EXPECT_EQ(p.min_for_period, 10u);  // 12 minutes to the nearest 5
  EXPECT_EQ(p.max_for_period, 90u);
  // The period's 10 minutes count once for the week, not once per listed day.
  EXPECT_EQ(b->min_per_week, 10u);
  // The fixed total of 2.5 hours sets the weekly maximum, although the period's own maximum is
  // only 90 minutes.
  EXPECT_EQ(b->max_per_week, 150u);
  EXPECT_EQ(b->title, "Budget");

  // A reversed custom window drops its period (and so the budget); an
  // unreadable custom time drops the budget; a window off the grid is
  // narrowed onto it.
  EXPECT_FALSE(time_budget_to_scheduler_budget(
      budget({BudgetPeriod{"p", {"monday"}, {PeriodWindow::Kind::Custom, "10:00", "09:00"}, 0, 0, 0}})));
  // The valid period p does not save the budget here: one unreadable time in q is enough to reject
  // it all.
  EXPECT_FALSE(time_budget_to_scheduler_budget(
      budget({BudgetPeriod{"p", {"monday"}, {PeriodWindow::Kind::AnyTime, "", ""}, 0, 1, 0},
              BudgetPeriod{"q", {"monday"}, {PeriodWindow::Kind::Custom, "x", "09:00"}, 0, 0, 0}})));
  auto narrowed = time_budget_to_scheduler_budget(
      budget({BudgetPeriod{"p", {"monday"}, {PeriodWindow::Kind::Custom, "09:07", "10:58"}, 1, 1, 0}}));
  ASSERT_TRUE(narrowed);
  // 09:07 is minute 547 and moves up to 550; 10:58 is minute 658 and moves down to 655. Rounding
  // inwards keeps the result inside the window that was asked for.
  EXPECT_EQ(narrowed->periods[0].window.after_time, 550u);
  EXPECT_EQ(narrowed->periods[0].window.before_time, 655u);
  // Unlimited: the larger of the maximums and the minimums.
  EXPECT_EQ(narrowed->max_per_week, 60u);
}

// A small log: a collection and things under it, folded into an index.
struct Log {
  std::vector<StoredDomainEvent> events;
  std::int64_t seq = 0;
  // The increment comes first, so sequence numbers start at 1 and follow the order of the calls.
  void add(DomainEvent e) { events.push_back({++seq, std::move(e)}); }
  // Appends the creation before the events that refer to the thing. A missing do-date or duration
  // writes no event at all, which is how the tests reach the defaults.
  void thing(const std::string& id, std::optional<std::string> do_date, std::optional<std::uint64_t> minutes,
             std::string assignee = kMe) {
    add(ThingCreated{id, "root", id, kMe, "thing", std::string(ttfp::kTextThingDefinitionRef), "en",
                     "2026-01-01T00:00:00Z"});
    add(ThingAssigneeAdded{"a" + id, id, std::move(assignee), "2026-01-01T00:00:00Z"});
    if (do_date) add(DoDateAdded{"d" + id, id, *do_date, kMe, "2026-01-01T00:00:00Z"});
    if (minutes) {
      add(ThingFieldValueSet{"m" + id, id, std::string(ttfp::kFieldDuration), std::to_string(*minutes),
                             std::string(ttfp::kTextThingDefinitionRef), std::nullopt, kMe, "2026-01-01T00:00:00Z"});
    }
  }
  // The collection is stored first, so the things added later have an existing parent.
  Log() { add(ThingCreated{"root", "", "Root", kMe, "thing", "", "en", "2026-01-01T00:00:00Z"}); }
};

TEST(BuildSchedulerInput, ChoosesGoalsAndBoundsThemByTheirDoDates) {
  Log log;
  log.thing("no-date", std::nullopt, std::nullopt);
  log.thing("yesterday", "2024-05-06T08:00:00Z", 30);
  log.thing("today", "2024-05-07T08:00:00+02:00", 7);
  log.thing("after", "2024-05-08T00:00:00Z", 30);
  // Written with an offset, this do-date is the day after the window,
  // although its text sorts before the window's end.
  log.thing("offset", "2024-05-07T23:30:00-01:00", 30);
  log.thing("other", std::nullopt, 30, "someone-else");
  const ThingIndex index = build_thing_index_silent(log.events);
  const TimeBudgetFold budgets;

  // The window is the whole of 7 May in UTC. "after" starts exactly at its end and is left out,
  // "offset" is really 00:30Z on the 8th, and "other" belongs to another assignee, which leaves
  // three goals.
  auto run = build_scheduler_input(index, {kMe}, budgets, "2024-05-07T00:00:00Z", "2024-05-08T00:00:00Z", 0);
  ASSERT_TRUE(run.has_value()) << run.error().message;
  std::map<std::string, scheduler::Goal> goals;
  for (const auto& g : run->input.goals) goals[g.id] = g;
  // Checked before the lookups below, since operator[] would quietly insert an empty goal for a
  // missing id.
  ASSERT_EQ(goals.size(), 3u);
  // Without a duration a thing is given an hour.
  EXPECT_EQ(goals["no-date"].min_duration, 60u);
  EXPECT_EQ(goals["no-date"].start, make_date_time(1970, 1, 1));
  EXPECT_FALSE(goals["no-date"].deadline);
  // An overdue do-date is pulled up to the window's start, so the goal can still be placed within
  // it.
  EXPECT_EQ(goals["yesterday"].start, make_date_time(2024, 5, 7));
  EXPECT_EQ(goals["yesterday"].deadline, make_date_time(2024, 5, 8));
  // Seven minutes is asked for as the next whole slot.
  EXPECT_EQ(goals["today"].min_duration, 10u);
  EXPECT_EQ(goals["today"].deadline, make_date_time(2024, 5, 8));
  EXPECT_EQ(run->goal_roots.at("today"), "root");

  auto plan = scheduled_plan_from(*run);
  ASSERT_TRUE(plan.has_value()) << plan.error().message;
  // Summed over the slots, so the check holds even if the goal is split into several.
  std::uint64_t today_minutes = 0;
  for (const auto& s : plan->slots) {
    if (s.thing_id == "today") today_minutes += s.duration_minutes;
  }
  EXPECT_EQ(today_minutes, 10u);
}

TEST(BuildSchedulerInput, RoundsTheWindowOntoTheGridAndRefusesAnEmptyOne) {
  Log log;
  const ThingIndex index = build_thing_index_silent(log.events);
  const TimeBudgetFold budgets;
  auto run = build_scheduler_input(index, {kMe}, budgets, "2024-05-07T08:03:10+02:00", "2024-05-07T10:02:00+02:00",
                                   120);
  ASSERT_TRUE(run.has_value());
  // The start rounds down (08:03:10 to 08:00) and the end rounds up (10:02 to 10:05), so the grid
  // window covers the requested one.
  EXPECT_EQ(run->window_start, make_date_time(2024, 5, 7, 8, 0));
  EXPECT_EQ(run->window_end, make_date_time(2024, 5, 7, 10, 5));
  // Half a second past 09:00 is enough to push the end to the next slot, so the fraction must be
  // seen before it is dropped.
  auto fraction = build_scheduler_input(index, {kMe}, budgets, "2024-05-07T08:00:00Z", "2024-05-07T09:00:00.5Z", 0);
  EXPECT_EQ(fraction->window_end, make_date_time(2024, 5, 7, 9, 5));
  auto late = build_scheduler_input(index, {kMe}, budgets, "2024-05-07T22:00:00Z", "2024-05-07T23:57:00Z", 0);
  // Rounding 23:57 up carries into the next day.
  EXPECT_EQ(late->window_end, make_date_time(2024, 5, 8));
  EXPECT_EQ(build_scheduler_input(index, {kMe}, budgets, "2024-05-07T08:00:00Z", "2024-05-07T08:00:00Z", 0)
                .error()
                .message,
            "scheduling window end must be after start");
}

TEST(BuildScheduledPlan, ABudgetRunsAWeekButOnlyTheWindowIsReturned) {
  Log log;
  log.thing("budgeted", std::nullopt, 60);
  // The field value is JSON text, hence the inner quotes; it must match the id the budget is
  // created with below.
  log.add(ThingFieldValueSet{"tb", "budgeted", std::string(ttfp::kFieldTimeBudget), R"("b")",
                             std::string(ttfp::kTextThingDefinitionRef), std::nullopt, kMe, "2026-01-01T00:00:00Z"});
  const ThingIndex index = build_thing_index_silent(log.events);
  TimeBudgetFold budgets;
  std::string text;
  write_time_budget_definition(
      text, TimeBudgetDefinition{"Daily",
                                 {BudgetTotal::Kind::Unlimited, 0},
                                 {BudgetPeriod{"p",
                                               {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday",
                                                "sunday"},
                                               {PeriodWindow::Kind::Morning, "", ""},
                                               1,
                                               2,
                                               0}}});
  budgets.apply(TimeBudgetCreated{"e", "b", text, kMe, "2026-01-01T00:00:00Z"});

  auto run = build_scheduler_input(index, {kMe}, budgets, "2024-05-07T00:00:00Z", "2024-05-08T00:00:00Z", 0);
  ASSERT_TRUE(run.has_value());
  // Seven days from the window's start, although the window itself is a single day.
  EXPECT_EQ(run->input.end_date, make_date_time(2024, 5, 14));
  ASSERT_EQ(run->input.budgets.size(), 1u);
  auto plan = scheduled_plan_from(*run);
  ASSERT_TRUE(plan.has_value()) << plan.error().message;
  for (const auto& s : plan->slots) {
    EXPECT_EQ(s.thing_id, "budgeted");  // the budget's own time is not listed
    // Comparing as text follows time order here because both sides are written in the same form,
    // with Z at offset 0.
    EXPECT_LT(s.start, "2024-05-08T00:00:00Z");
  }

  // A budget that does not convert fails the run with the scheduler's text.
  budgets.apply(TimeBudgetDefinitionSet{
      "e2", "b",
      R"({"name":"x","total":{"type":"unlimited"},"periods":[{"id":"p","days":["monday"],"window":{"type":"custom","startTime":"10:00","endTime":"09:00"},"minimumHours":0,"maximumHours":0,"displayOrder":0}]})",
      kMe, "2026-01-02T00:00:00Z"});
  // The new definition's only window is reversed, so budget "b" is dropped from the input. The
  // index is unchanged and the thing still points to "b", which makes the run fail instead of
  // scheduling the thing without its budget.
  auto failed = build_scheduled_plan(index, {kMe}, budgets, "2024-05-07T00:00:00Z", "2024-05-08T00:00:00Z", 0);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("references unknown budgetId"), std::string::npos) << failed.error().message;
}

}  // namespace
}  // namespace orvane::plan
