#include "scheduler/services/activity_generator.hpp"

#include <algorithm>

#include "scheduler/services/interval_helper.hpp"

namespace orvane::scheduler {

namespace {

// Goals longer than this many slots (8 hours) are placed one slot at a time.
constexpr std::uint64_t kLongGoalSlots = 96;

Activity budget_activity(const CalendarBudget& budget, const Calendar& calendar, const TimeBudget& entry,
                         std::uint64_t amount, ActivityKind kind) {
  Activity a;
  a.goal_id = budget.id;
  a.title = budget.title;
  a.start = calendar.date_time_of(entry.start);
  // Budget time stays inside the window: a week that runs past its end (a
  // window that is not a whole number of weeks, whose last week would reach
  // into the margin day after it or beyond the calendar) ends with it.
  a.deadline = std::min(calendar.date_time_of(entry.end), calendar.end_date_time);
  a.compatible_intervals = get_compatible_intervals(calendar, &budget.periods, a.start, *a.deadline, nullptr);
  a.block_size = 1;
  a.remaining = amount;
  a.kind = kind;
  return a;
}

}  // namespace

void add_tasks_completed_today(const Calendar& calendar, std::vector<Activity>& activities, const GoalMap& goals,
                               const std::vector<TaskCompletedToday>& tasks) {
  for (const auto& t : tasks) {
    const auto g = goals.find(t.goal_id);
    if (g == goals.end()) continue;
    const SlotIndex s = calendar.get_index_of(t.start);
    const SlotIndex e = calendar.get_index_of(t.deadline);
    if (s >= e) continue;
    Activity a;
    a.goal_id = g->second.id;
    a.title = g->second.title;
    a.compatible_intervals = {{s, e}};
    a.block_size = e - s;
    a.remaining = e - s;
    a.start = t.start;
    a.deadline = t.deadline;
    a.flexibility = 1;
    activities.push_back(std::move(a));
  }
}

void add_simple_activities(const Calendar& calendar, std::vector<Activity>& activities, const GoalMap& goals) {
  for (const auto& [id, g] : goals) {
    if (!g.min_duration) continue;
    const std::uint64_t d = *g.min_duration;
    const DateTime start = g.start && *g.start >= calendar.start_date_time ? *g.start : calendar.start_date_time;
    const auto budget = std::find_if(calendar.budgets.begin(), calendar.budgets.end(),
                                     [&](const CalendarBudget& b) { return b.contains(id); });
    const bool in_budget = budget != calendar.budgets.end();
    // Time that counts toward a budget stays inside the window, as the
    // budget's own activities do: a goal due after the window's end is
    // placed inside it, or left short where a shortfall is reported.
    const DateTime deadline = in_budget ? std::min(g.deadline.value_or(calendar.end_date_time), calendar.end_date_time)
                                        : g.deadline.value_or(add_days(calendar.end_date_time, 1));
    auto compatible = get_compatible_intervals(calendar, in_budget ? &budget->periods : nullptr, start, deadline,
                                               g.not_on ? &*g.not_on : nullptr);
    std::uint64_t already = 0;
    for (std::optional<Calendar::Range> r = calendar.range_at(0); r; r = calendar.next(*r)) {
      if (r->occupied && *r->goal_id == id) already += r->end - r->start;
    }
    if (already >= d) continue;
    Activity a;
    a.goal_id = id;
    a.title = g.title;
    a.compatible_intervals = std::move(compatible);
    a.remaining = d - already;
    // Time already spent can leave less than one block: the last block is
    // then only as long as what remains.
    a.block_size = static_cast<SlotIndex>(std::min(d <= kLongGoalSlots ? d : 1, a.remaining));
    a.start = start;
    a.deadline = g.deadline;
    activities.push_back(std::move(a));
  }
}

void add_budget_min_day_activities(const Calendar& calendar, std::vector<Activity>& activities) {
  for (const auto& b : calendar.budgets) {
    for (const auto& e : b.time_budgets) {
      if (!e.is_week && e.scheduled < e.min) {
        activities.push_back(budget_activity(b, calendar, e, e.min - e.scheduled, ActivityKind::BudgetMinDay));
      }
    }
  }
}

std::vector<Activity> get_activities_to_get_min_week_budget(const CalendarBudget& budget, const Calendar& calendar,
                                                            const TimeBudget& week) {
  if (week.max <= week.scheduled) return {};
  return {budget_activity(budget, calendar, week, week.max - week.scheduled, ActivityKind::BudgetMinWeek)};
}

std::vector<Activity> get_activities_to_top_up_week_budget(const CalendarBudget& budget, const Calendar& calendar,
                                                           const TimeBudget& period, std::uint64_t cap) {
  const std::uint64_t amount = std::min(period.max - period.scheduled, cap);
  if (amount == 0) return {};
  return {budget_activity(budget, calendar, period, amount, ActivityKind::BudgetTopUpWeek)};
}

void add_budget_min_week_activities(const Calendar& calendar, std::vector<Activity>& activities) {
  for (const auto& b : calendar.budgets) {
    for (const auto& e : b.time_budgets) {
      if (!e.is_week || e.scheduled >= e.min) continue;
      for (auto& a : get_activities_to_get_min_week_budget(b, calendar, e)) activities.push_back(std::move(a));
    }
  }
}

void add_budget_top_up_week_activities(const Calendar& calendar, std::vector<Activity>& activities) {
  for (const auto& b : calendar.budgets) {
    std::uint64_t cap = 0;
    for (const auto& e : b.time_budgets) {
      if (e.is_week && e.scheduled != e.max) cap = e.max;
    }
    for (const auto& e : b.time_budgets) {
      if (e.is_week || e.min >= e.max || e.scheduled >= e.max) continue;
      for (auto& a : get_activities_to_top_up_week_budget(b, calendar, e, cap)) activities.push_back(std::move(a));
    }
  }
}

}  // namespace orvane::scheduler
