#pragma once
// The run's first stages: unit conversion of goals and budgets to 5-minute
// slots, and the checks of the window and of every date-time of the input.

#include <expected>
#include <vector>

#include "scheduler/technical/error.hpp"
#include "scheduler/technical/input_output.hpp"

namespace orvane::scheduler {

// Goal durations to slots, goal by goal in input order: version 1 from hours
// (overflow: OutOfRangeAfterConversion), version 2 from minutes (a value that
// is not a multiple of 5: NotDivisibleBySlotSize); any other version fails
// with UnsupportedSchemaVersion when some goal has a duration.
std::expected<void, SchedulerError> normalize_goals(std::vector<Goal>& goals, std::uint32_t schema_version);

// Budget amounts and window times to slots, budget by budget in input order,
// fields in the order minPerWeek, maxPerWeek, then per period minForPeriod,
// maxForPeriod, window.afterTime, window.beforeTime. No budgets: nothing to
// do whatever the version.
std::expected<void, SchedulerError> normalize_budgets(std::vector<Budget>& budgets, std::uint32_t schema_version);

// The window span, the alignment of its ends, then every date-time of the
// completed tasks and goals (alignment first, then within one day of the
// window). A goal start before the widened window is accepted unchecked.
std::expected<void, SchedulerError> validate_input(const Input& input);

}  // namespace orvane::scheduler
