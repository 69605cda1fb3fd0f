#pragma once
// The scheduled plan: the open things assigned to the person, bounded by
// their do-dates and grouped by their time budgets, handed to the goal
// scheduler for one window of local wall-clock time at a fixed UTC offset,
// and its placements written back as RFC 3339 text with that offset.
//
// Timestamps (do-dates, completion times, the window's bounds) are compared
// as instants. A goal whose duration is not on the 5-minute grid is asked
// for the next whole slot (a 7-minute task gets 10 minutes) instead of
// failing the whole plan; its slot's "durationMinutes" shows the time given.
//
// Pure functions over values the caller holds; thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/tree.hpp"
#include "core/plan/time_budgets.hpp"
#include "core/things/thing_index.hpp"
#include "scheduler/technical/input_output.hpp"

namespace orvane::plan {

using InstallSet = std::unordered_set<std::string>;

struct ScheduledSlotDto {
  std::string thing_id;
  std::string things_collection_id;
  std::string title;
  std::string start;
  std::string end;
  std::uint64_t duration_minutes = 0;
  bool operator==(const ScheduledSlotDto&) const = default;
};

struct ImpossibleSlotDto {
  std::string thing_id;
  std::string things_collection_id;
  std::uint64_t minutes_missing = 0;
  std::string period_start;
  std::optional<std::string> period_end;
  bool operator==(const ImpossibleSlotDto&) const = default;
};

struct ScheduledPlanDto {
  std::uint32_t schema_version = 2;
  std::vector<ScheduledSlotDto> slots;
  std::vector<ImpossibleSlotDto> impossible;
};

json::Tree to_tree(const ScheduledPlanDto& plan);

// The RFC 3339 text as local date-time at the offset, the fraction dropped.
// Errors: "seconds was not in range" (offset beyond ±1559 minutes), the
// timestamp reader's text, "local datetime out of valid range".
Result<scheduler::DateTime> iso_to_local_naive(std::string_view text, std::int32_t utc_offset_minutes);
// "2024-05-07T09:00:00+02:00" ("Z" for offset 0; no offset for 24 hours
// or more).
std::string naive_to_iso(scheduler::DateTime t, std::int32_t utc_offset_minutes);
// The local day of a do-date: (its 00:00, the next day's 00:00).
std::optional<std::pair<scheduler::DateTime, scheduler::DateTime>> do_date_to_start_deadline(
    std::string_view do_date, std::int32_t utc_offset_minutes);
// A budget record as a scheduler budget (minutes); none when it has no
// period left or a custom time does not read.
std::optional<scheduler::Budget> time_budget_to_scheduler_budget(const TimeBudgetRecord& r);

// The scheduler's input for one window and what reading its output needs.
struct SchedulerRun {
  scheduler::Input input;
  // The window asked for (the input's may be a week longer for budgets).
  scheduler::DateTime window_start;
  scheduler::DateTime window_end;
  // Goal id to its thing's collection root.
  ThingMap<std::string> goal_roots;
  std::int32_t utc_offset_minutes = 0;
};

// Everything before the run: the window, goals, budgets and completed
// tasks. `budgets` is the fold of the log (archived ones are left out here).
// `now_iso`, the present as RFC 3339 text, makes the placement start at the
// next slot from it when the window began earlier: work is never placed
// before now (completed tasks keep where they were done).
Result<SchedulerRun> build_scheduler_input(const ThingIndex& index, const InstallSet& me,
                                           const TimeBudgetFold& budgets, std::string_view start_iso,
                                           std::string_view end_iso, std::int32_t utc_offset_minutes,
                                           std::optional<std::string_view> now_iso = std::nullopt);
// The run's output as the plan of the window; errors are the scheduler's
// display texts.
Result<ScheduledPlanDto> scheduled_plan_from(const SchedulerRun& run);

// build_scheduler_input, run_scheduler and scheduled_plan_from.
Result<ScheduledPlanDto> build_scheduled_plan(const ThingIndex& index, const InstallSet& me,
                                              const TimeBudgetFold& budgets, std::string_view start_iso,
                                              std::string_view end_iso, std::int32_t utc_offset_minutes,
                                              std::optional<std::string_view> now_iso = std::nullopt);

// Orders two timestamp texts as instants (bytes when either does not read).
bool instant_less(std::string_view a, std::string_view b);

}  // namespace orvane::plan
