#pragma once
// Where an activity may go: interval subtraction and the compatible ranges of
// a start–deadline pair under budget periods, notOn ranges and what the
// calendar already holds.

#include <optional>
#include <vector>

#include "scheduler/models/calendar.hpp"
#include "scheduler/models/goal.hpp"
#include "scheduler/models/interval.hpp"

namespace orvane::scheduler {

// base minus remove, in base order. `remove` must be ascending; its empty or
// reversed ranges take nothing away. The result holds no empty range.
std::vector<Interval> subtract_intervals(const std::vector<Interval>& base, const std::vector<Interval>& remove);

// [start, deadline) less the notOn ranges, less every slot outside the
// periods' daily windows (when `periods` is given, even empty), less the
// occupied ranges. Ranges shorter than a block are kept.
std::vector<Interval> get_compatible_intervals(const Calendar& calendar, const std::vector<BudgetPeriod>* periods,
                                               DateTime start, DateTime deadline, const std::vector<Slot>* not_on);

}  // namespace orvane::scheduler
