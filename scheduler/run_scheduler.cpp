/*
 * Runs the stages in a fixed order over one calendar and one growing activity list. Generators
 * size new activities from the occupied ranges and budget counts that earlier placing left behind,
 * so stages cannot be swapped or merged freely. The first error returns before any activity
 * exists.
 */
#include "scheduler/run_scheduler.hpp"

#include "scheduler/models/calendar.hpp"
#include "scheduler/services/activity_generator.hpp"
#include "scheduler/services/activity_placer.hpp"
#include "scheduler/technical/normalize.hpp"

namespace orvane::scheduler {

std::expected<Output, SchedulerError> run_scheduler(const Input& input) {
  std::vector<Goal> goals = input.goals;
  std::vector<Budget> budgets = input.budgets;
  if (auto r = normalize_goals(goals, input.schema_version); !r) return std::unexpected(std::move(r.error()));
  if (auto r = normalize_budgets(budgets, input.schema_version); !r) return std::unexpected(std::move(r.error()));
  // Checks the caller's unconverted input, not the normalized copies; a normalization error is
  // reported first.
  if (auto r = validate_input(input); !r) return std::unexpected(std::move(r.error()));

  Calendar calendar = Calendar::create(input.start_date, input.end_date);
  calendar.placement_start = input.placement_start;
  GoalMap goal_map;
  for (auto& g : goals) goal_map.insert_or_assign(g.id, std::move(g));
  if (auto r = calendar.add_budgets_from(goal_map, budgets); !r) return std::unexpected(std::move(r.error()));

  std::vector<Activity> activities;
  // Must be placed before goals are generated: a goal of 24 slots with 6 already occupied then
  // asks for only 18.
  add_tasks_completed_today(calendar, activities, goal_map, input.tasks_completed_today);
  place(calendar, activities);
  add_simple_activities(calendar, activities, goal_map);
  add_budget_min_day_activities(calendar, activities);
  place(calendar, activities);
  add_budget_min_week_activities(calendar, activities);
  place(calendar, activities);
  add_budget_top_up_week_activities(calendar, activities);
  place(calendar, activities);
  place_postponed_as_best_effort(calendar, activities);

  calendar.log_impossible_activities(activities);
  return calendar.print_new(activities);
}

}  // namespace orvane::scheduler
