// The library against the straightforward scheduler kept in the tests, on
// seeded random inputs: the same Output, or the same error, every time.

#include <gtest/gtest.h>

#include <random>

#include "reference_scheduler.hpp"
#include "scheduler/run_scheduler.hpp"
#include "scheduler_support.hpp"

namespace orvane::scheduler {
namespace {

// Draws come from one engine in sequence, so adding, removing or moving a pick or chance call
// changes the inputs that follow. The bounds in the test at the end depend on the mix this
// produces.
class RandomInput {
 public:
  explicit RandomInput(std::uint64_t seed) : rng_(seed) {}

  Input next() {
    Input in;
    // Version 1 amounts are in hours, version 2 in minutes, so the flag goes along to each amount
    // drawn.
    in.schema_version = chance(10) ? 1 : 2;
    const bool hours = in.schema_version == 1;
    // Midnight, or any slot of the day; now and then a window that is not a
    // whole number of days or weeks.
    const std::int64_t start_minute = chance(2) ? 0 : 5 * pick(0, 287);
    in.start_date =
        add_minutes(make_date_time(2024, 5, 6), static_cast<std::int64_t>(pick(0, 6)) * 1440 + start_minute);
    // A third of the windows last five minutes to one day; the rest are split between one to three
    // days and four to nine, so that some run into a second budget week.
    const std::int64_t span_minutes = chance(3)   ? 5 * pick(1, 288)
                                      : chance(2) ? 1440 * pick(1, 3)
                                                  : 1440 * pick(4, 9) + (chance(3) ? 5 * pick(0, 287) : 0);
    in.end_date = add_minutes(in.start_date, span_minutes);
    const std::int64_t calendar_minutes = span_minutes + 2 * 1440;
    const DateTime lower = add_days(in.start_date, -1);
    // Takes slots counted from the start of the margin day before the window, so at(0, last) can
    // return either outer end of the calendar and stays on the five-minute grid.
    auto at = [&](std::int64_t lo, std::int64_t hi) { return add_minutes(lower, 5 * pick(lo, hi)); };
    const std::int64_t last = calendar_minutes / 5;

    const int budgets = chance(3) ? 0 : static_cast<int>(pick(1, 3));
    for (int b = 0; b < budgets; ++b) {
      Budget budget;
      // Now and then a later budget repeats the id "b0".
      budget.id = "b" + std::to_string(chance(20) ? 0 : b);
      if (chance(2)) budget.title = "Budget " + std::to_string(b);
      const int periods = chance(40) ? 0 : static_cast<int>(pick(1, 3));
      Amount min_sum = 0, max_sum = 0;
      for (int p = 0; p < periods; ++p) {
        BudgetPeriod period;
        period.id = "p" + std::to_string(p);
        const int days = chance(60) ? 0 : static_cast<int>(pick(1, 7));
        // Days are drawn independently, so the same weekday can be listed twice.
        for (int d = 0; d < days; ++d) period.on_days.push_back(static_cast<Weekday>(pick(0, 6)));
        period.window.after_time = hours ? pick(0, 24) : 5 * pick(0, chance(15) ? 320 : 288);
        // Equal ends give a whole-day window, and an end before the start gives one that wraps
        // past midnight.
        period.window.before_time = chance(8) ? period.window.after_time : hours ? pick(0, 24) : 5 * pick(0, 300);
        period.min_for_period = amount(hours, 0, 180);
        period.max_for_period = period.min_for_period + amount(hours, 0, 240);
        if (chance(60)) std::swap(period.min_for_period, period.max_for_period);
        min_sum += period.min_for_period;
        max_sum += period.max_for_period;
        budget.periods.push_back(std::move(period));
      }
      budget.min_per_week = chance(3) ? min_sum : amount(hours, 0, 300);
      budget.max_per_week =
          chance(3) ? std::max(max_sum, budget.min_per_week) : budget.min_per_week + amount(hours, 0, 400);
      // Puts the weekly maximum below the minimum, unless the minimum is 0.
      if (chance(60)) budget.max_per_week = budget.min_per_week / 2;
      in.budgets.push_back(std::move(budget));
    }

    const int goals = static_cast<int>(pick(0, 8));
    for (int g = 0; g < goals; ++g) {
      Goal goal;
      goal.id = "g" + std::to_string(chance(8) ? 0 : g);
      goal.title = "Goal " + std::to_string(g);
      // The long range goes past eight hours, beyond which a simple goal is placed in one-slot
      // blocks.
      if (!chance(12)) goal.min_duration = chance(6) ? amount(hours, 500, 900) : amount(hours, 0, 240);
      // In version 1 this is simply seven hours and converts without trouble.
      if (chance(150)) goal.min_duration = 7;  // not a multiple of 5
      // One time in 60 the upper bound is the number of budgets itself, an id that no budget has.
      if (budgets && chance(2)) goal.budget_id = "b" + std::to_string(pick(0, budgets - (chance(60) ? 0 : 1)));
      if (chance(3)) goal.start = chance(5) ? add_days(lower, -20) : at(0, last);
      if (chance(2)) goal.deadline = at(0, last);
      if (chance(4)) {
        std::vector<Slot> not_on;
        for (int k = static_cast<int>(pick(1, 3)); k > 0; --k) {
          const DateTime s = at(0, last);
          not_on.push_back(
              {s, chance(6) ? add_minutes(s, -60) : add_minutes(s, 5 * static_cast<std::int64_t>(pick(0, 40)))});
          if (add_minutes(s, 0) > add_days(in.end_date, 1)) not_on.back().end = s;
        }
        goal.not_on = std::move(not_on);
      }
      if (goal.not_on) {
        for (auto& s : *goal.not_on) {
          // Without this, a slot starting late in the last margin day would often end outside the
          // calendar, and the date checks would reject the input before any placement.
          if (s.end > add_days(in.end_date, 1)) s.end = add_days(in.end_date, 1);
        }
      }
      in.goals.push_back(std::move(goal));
    }
    for (int t = static_cast<int>(chance(2) ? pick(1, 3) : 0); t > 0; --t) {
      TaskCompletedToday task;
      // The upper bound is inclusive: with three goals "g3" can come up, a completed task whose
      // goal does not exist.
      task.goal_id = "g" + std::to_string(pick(0, std::max(goals, 1)));
      task.start = at(0, last);
      task.deadline = add_minutes(task.start, 5 * static_cast<std::int64_t>(pick(0, 24)) - (chance(8) ? 30 : 0));
      if (task.deadline > add_days(in.end_date, 1)) task.deadline = add_days(in.end_date, 1);
      if (task.deadline < lower) task.deadline = lower;
      in.tasks_completed_today.push_back(std::move(task));
    }
    // Now and then a window that began before the present.
    if (chance(3)) in.placement_start = at(288, 288 + span_minutes / 5);
    // One minute takes the end off the five-minute grid. It comes after the other dates are drawn,
    // so they still follow the original end.
    if (chance(80)) in.end_date = add_minutes(in.end_date, 1);
    // An unknown version fails only when there is an amount to convert, so an input without
    // budgets and goal durations can still pass.
    if (chance(100)) in.schema_version = 3;
    return in;
  }

 private:
  // Both bounds are inclusive and lo must not exceed hi, as the unsigned difference would wrap.
  std::uint64_t pick(std::uint64_t lo, std::uint64_t hi) { return lo + rng_() % (hi - lo + 1); }
  bool chance(int one_in) { return rng_() % static_cast<std::uint64_t>(one_in) == 0; }
  // Bounds given in minutes are divided down: 0 to 180 becomes 0 to 3 hours. In version 2 the
  // result is a multiple of 5, so it converts to whole slots.
  Amount amount(bool hours, Amount lo_minutes, Amount hi_minutes) {
    return hours ? pick(lo_minutes / 60, hi_minutes / 60) : 5 * pick(lo_minutes / 5, hi_minutes / 5);
  }
  std::mt19937_64 rng_;
};

TEST(Differential, MatchesTheStraightforwardSchedulerOnRandomInputs) {
  // One generator serves the whole loop, so reproducing input i means drawing the ones before it
  // first.
  RandomInput gen(20240506);
  int runs = 0, errors = 0, impossible = 0;
  for (int i = 0; i < 420; ++i) {
    const Input in = gen.next();
    const auto fast = run_scheduler(in);
    const auto plain = reference::run_scheduler(in);
    // Stops the test when only one side fails, so the error and value reads below find what they
    // expect on both.
    ASSERT_EQ(fast.has_value(), plain.has_value()) << "input " << i << ": " << testing::render(plain);
    if (!fast) {
      ASSERT_EQ(fast.error(), plain.error()) << "input " << i;
      ++errors;
      continue;
    }
    // The rendered text is compared first, so a difference shows up in readable form.
    ASSERT_EQ(testing::render(*fast), testing::render(*plain)) << "input " << i;
    ASSERT_EQ(*fast, *plain) << "input " << i;
    ++runs;
    if (!fast->impossible.empty()) ++impossible;
  }
  // The generator must keep reaching the placement, not only the checks.
  EXPECT_GE(runs, 300);
  EXPECT_GE(errors, 10);
  EXPECT_GE(impossible, 30);
}

}  // namespace
}  // namespace orvane::scheduler
