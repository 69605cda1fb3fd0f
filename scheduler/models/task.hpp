#pragma once
// Task records: time already spent (input) and the schedule day by day and
// the unmet demands (output).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scheduler/technical/date_time.hpp"

namespace orvane::scheduler {

// The range [start, deadline) already spent on the goal `goal_id`. A task whose
// goal is not among the input's goals is checked but changes nothing.
struct TaskCompletedToday {
  std::string goal_id;
  DateTime start;
  DateTime deadline;
  bool operator==(const TaskCompletedToday&) const = default;
};

// One stretch of a day: a goal's or a budget's time, or "free".
struct Task {
  // Goal or budget id of the occupant, or "free".
  std::string goal_id;
  // Title of the occupying goal or budget, or "free".
  std::string title;
  // Running number from the first task of the window's first day on.
  std::uint64_t number = 0;
  // Minutes.
  std::uint64_t duration = 0;
  DateTime start;
  DateTime end;
  bool operator==(const Task&) const = default;
};

struct DayTasks {
  std::vector<Task> tasks;
  std::chrono::year_month_day day;
  bool operator==(const DayTasks&) const = default;
};

// A demand left unmet: a goal short of time inside its range, or a budget
// short of its weekly minimum.
struct ImpossibleActivity {
  // Goal id or budget id.
  std::string id;
  std::uint64_t minutes_missing = 0;
  DateTime period_start;
  std::optional<DateTime> period_end;
  bool operator==(const ImpossibleActivity&) const = default;
};

}  // namespace orvane::scheduler
