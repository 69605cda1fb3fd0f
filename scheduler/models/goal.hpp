#pragma once
// Input records of the scheduler: goals and weekly time budgets. Amounts are
// in the unit the input's schemaVersion names (1 = hours, 2 = minutes) until
// the run converts them to 5-minute slots.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scheduler/technical/date_time.hpp"

namespace orvane::scheduler {

using Amount = std::uint64_t;

// Weekday numbers as budgets name them: 0 = Monday … 6 = Sunday.
enum class Weekday : std::uint8_t { Monday, Tuesday, Wednesday, Thursday, Friday, Saturday, Sunday };

// The range [start, end).
struct Slot {
  DateTime start;
  DateTime end;
  bool operator==(const Slot&) const = default;
};

struct Goal {
  // Time needed inside the window; a goal without it is not scheduled.
  std::optional<Amount> min_duration;
  // Key of the goal; completed tasks and budget membership refer to it. A
  // later goal with the same id replaces an earlier one.
  std::string id;
  std::string title;
  // Id of the Budget the goal belongs to; an unknown id fails the run.
  std::optional<std::string> budget_id;
  // Ranges in which the goal must not be placed; a range whose end is not
  // after its start is ignored.
  std::optional<std::vector<Slot>> not_on;
  // Earliest start; one before the calendar's start counts as that start.
  std::optional<DateTime> start;
  // Latest end.
  std::optional<DateTime> deadline;
  bool operator==(const Goal&) const = default;
};

struct BudgetWindow {
  // Times of day after midnight. before_time ≤ after_time runs the window
  // over midnight; equal values make it the whole day.
  Amount after_time = 0;
  Amount before_time = 0;
  bool operator==(const BudgetWindow&) const = default;
};

struct BudgetPeriod {
  // Days on which the period applies; duplicates are allowed, none is an error.
  std::vector<Weekday> on_days;
  std::string id;
  BudgetWindow window;
  // Per week inside this period.
  Amount min_for_period = 0;
  Amount max_for_period = 0;
  bool operator==(const BudgetPeriod&) const = default;
};

struct Budget {
  std::string id;
  // At least one.
  std::vector<BudgetPeriod> periods;
  // Carried to the budget's own activities; the id when absent.
  std::optional<std::string> title;
  // Per week over all periods.
  Amount min_per_week = 0;
  Amount max_per_week = 0;
  bool operator==(const Budget&) const = default;
};

}  // namespace orvane::scheduler
