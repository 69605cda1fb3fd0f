#pragma once
// The scheduler's input and output records.

#include <cstdint>
#include <optional>
#include <vector>

#include "scheduler/models/goal.hpp"
#include "scheduler/models/task.hpp"
#include "scheduler/technical/date_time.hpp"

namespace orvane::scheduler {

struct Input {
  std::vector<Goal> goals;
  std::vector<Budget> budgets;
  std::vector<TaskCompletedToday> tasks_completed_today;
  // The window [start_date, end_date): both on the 5-minute grid, the span a
  // whole number of slots. Every other date-time of the input must lie within
  // one day of the window.
  DateTime start_date;
  DateTime end_date;
  // The earliest slot anything but a completed task may take (the present,
  // on the grid, for a window that began earlier today): time before it is
  // past. None places from the window's start.
  std::optional<DateTime> placement_start;
  // Unit of amounts: 1 = hours, 2 = minutes (then multiples of 5).
  std::uint32_t schema_version = 2;
  bool operator==(const Input&) const = default;
};

struct Output {
  // Every day of the window, from its first day to the day holding its last
  // slot, each covered from the window start's time of day on: free ranges
  // are tasks "free".
  std::vector<DayTasks> tasks;
  std::vector<ImpossibleActivity> impossible;
  bool operator==(const Output&) const = default;
};

}  // namespace orvane::scheduler
