#pragma once
// The generators that turn goals, completed tasks and budget bookkeeping into
// activities. Each appends to the end of the run's activity list.

#include <vector>

#include "scheduler/models/activity.hpp"
#include "scheduler/models/calendar.hpp"
#include "scheduler/models/task.hpp"

namespace orvane::scheduler {

// Time already spent, each on exactly its own range; tasks of unknown goals
// and empty ranges add nothing.
void add_tasks_completed_today(const Calendar& calendar, std::vector<Activity>& activities, const GoalMap& goals,
                               const std::vector<TaskCompletedToday>& tasks);

// One activity per goal that still needs time, in goal id order. Goals over
// 8 hours are placed 5 minutes at a time.
void add_simple_activities(const Calendar& calendar, std::vector<Activity>& activities, const GoalMap& goals);

// What each budget period still lacks of its weekly minimum.
void add_budget_min_day_activities(const Calendar& calendar, std::vector<Activity>& activities);

// Per budget week short of its minimum: up to the week's maximum.
void add_budget_min_week_activities(const Calendar& calendar, std::vector<Activity>& activities);

// Extra time in periods below their maximum, capped by the last week not yet full.
void add_budget_top_up_week_activities(const Calendar& calendar, std::vector<Activity>& activities);

// The budget activity of one entry for `amount` slots; none when amount is 0.
std::vector<Activity> get_activities_to_get_min_week_budget(const CalendarBudget& budget, const Calendar& calendar,
                                                            const TimeBudget& week);
std::vector<Activity> get_activities_to_top_up_week_budget(const CalendarBudget& budget, const Calendar& calendar,
                                                           const TimeBudget& period, std::uint64_t cap);

}  // namespace orvane::scheduler
