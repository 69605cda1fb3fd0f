#pragma once
// Placement: activities are placed one block at a time, the most flexible
// first (one with a single possible position at once), each block where it
// takes least from what the other activities could still use.

#include <optional>
#include <vector>

#include "scheduler/models/activity.hpp"
#include "scheduler/models/calendar.hpp"

namespace orvane::scheduler {

// Registers activities not yet on the calendar, holds back goals without a
// deadline outside every budget, then places until no candidate is left.
void place(Calendar& calendar, std::vector<Activity>& activities);

// Selection: the candidate (Unprocessed or BestEffort) of largest
// flexibility, the earliest among equals; one of flexibility 1 is taken at
// once. Candidates met with flexibility 0 become Impossible. Caches
// flexibilities.
std::optional<std::size_t> select_next(std::vector<Activity>& activities);

// The block of activity `u` that takes least from the calendar's claimants:
// candidate blocks start or end at the edges of the free ranges inside each
// compatible interval; the earliest interval and smallest offset win ties.
// None when no interval holds a block.
std::optional<Interval> choose_block(const Calendar& calendar, const Activity& u);

// The held-back goals become candidates and are placed.
void place_postponed_as_best_effort(Calendar& calendar, std::vector<Activity>& activities);

}  // namespace orvane::scheduler
