/*
 * Converts input amounts to slots and checks the input's date-times, returning the first error
 * found. The two normalize functions go through convert and to_slots and overwrite amounts in
 * place, so each may run only once on the same data: a second run would convert slots again.
 * validate_input changes nothing and reads only date-times, which it checks through Window.
 */
#include "scheduler/technical/normalize.hpp"

#include <limits>
#include <string_view>

namespace orvane::scheduler {

namespace {

// Version 1 takes hours, so 3 becomes 180 / 5 = 36 slots and always divides evenly. Any other
// version is treated as minutes, 45 becoming 9 and 47 being refused; callers rule out unknown
// versions first.
std::expected<Amount, SchedulerError> to_slots(std::string_view label, Amount value, std::uint32_t version) {
  if (version == 1) {
    // Tested before multiplying, since unsigned overflow would wrap silently to a small amount.
    if (value > std::numeric_limits<Amount>::max() / 60) {
      return std::unexpected(SchedulerError{SchedulerError::OutOfRangeAfterConversion{std::string(label), value}});
    }
    return value * 60 / kSlotMinutes;
  }
  if (value % kSlotMinutes != 0) {
    return std::unexpected(SchedulerError{SchedulerError::NotDivisibleBySlotSize{std::string(label), value}});
  }
  return value / kSlotMinutes;
}

// `value` is written only on success, but amounts converted before a failure stay converted,
// leaving the caller's list partly in slots.
std::expected<void, SchedulerError> convert(std::string_view label, Amount& value, std::uint32_t version) {
  auto slots = to_slots(label, value, version);
  if (!slots) return std::unexpected(std::move(slots.error()));
  value = *slots;
  return {};
}

}  // namespace

std::expected<void, SchedulerError> normalize_goals(std::vector<Goal>& goals, std::uint32_t version) {
  if (version != 1 && version != 2) {
    // An unknown version matters only if there is an amount to interpret; goals without a minimum
    // duration pass under any version.
    for (const auto& g : goals) {
      if (g.min_duration) return std::unexpected(SchedulerError{SchedulerError::UnsupportedSchemaVersion{version}});
    }
    return {};
  }
  for (auto& g : goals) {
    if (!g.min_duration) continue;
    if (auto r = convert("goal.minDuration", *g.min_duration, version); !r) return r;
  }
  return {};
}

std::expected<void, SchedulerError> normalize_budgets(std::vector<Budget>& budgets, std::uint32_t version) {
  if (budgets.empty()) return {};
  if (version != 1 && version != 2) {
    return std::unexpected(SchedulerError{SchedulerError::UnsupportedSchemaVersion{version}});
  }
  for (auto& b : budgets) {
    if (auto r = convert("budget.minPerWeek", b.min_per_week, version); !r) return r;
    if (auto r = convert("budget.maxPerWeek", b.max_per_week, version); !r) return r;
    for (auto& p : b.periods) {
      if (auto r = convert("period.minForPeriod", p.min_for_period, version); !r) return r;
      if (auto r = convert("period.maxForPeriod", p.max_for_period, version); !r) return r;
      // Window times use the same unit as the amounts: in version 1 an afterTime of 9 becomes slot
      // 108 of the day.
      if (auto r = convert("period.window.afterTime", p.window.after_time, version); !r) return r;
      if (auto r = convert("period.window.beforeTime", p.window.before_time, version); !r) return r;
    }
  }
  return {};
}

namespace {

// `lower` and `upper` are the window widened by a day on each side and decide acceptance, both
// bounds included; `start` and `end` only feed the error.
struct Window {
  DateTime start;
  DateTime end;
  DateTime lower;
  DateTime upper;

  std::expected<void, SchedulerError> check(std::string_view label, DateTime t) const {
    if (!is_aligned(t)) {
      return std::unexpected(SchedulerError{SchedulerError::DatetimeNotAligned{std::string(label), t}});
    }
    if (t < lower || t > upper) {
      return std::unexpected(SchedulerError{SchedulerError::DatetimeOutsideWindow{std::string(label), t, start, end}});
    }
    return {};
  }
};

}  // namespace

std::expected<void, SchedulerError> validate_input(const Input& input) {
  const std::int64_t span = whole_seconds_between(input.start_date, input.end_date);
  const std::int64_t minutes = span / 60;
  // Zero minutes would pass the divisibility test, so the first condition is what refuses empty,
  // reversed and sub-minute spans. Stray seconds are lost in the division, so 09:00:00 to 09:05:30
  // passes here and fails the end date's alignment check below.
  if (span < 60 || minutes % static_cast<std::int64_t>(kSlotMinutes) != 0) {
    return std::unexpected(SchedulerError{SchedulerError::SpanNotDivisible{minutes}});
  }
  if (!is_aligned(input.start_date)) {
    return std::unexpected(SchedulerError{SchedulerError::DatetimeNotAligned{"startDate", input.start_date}});
  }
  if (!is_aligned(input.end_date)) {
    return std::unexpected(SchedulerError{SchedulerError::DatetimeNotAligned{"endDate", input.end_date}});
  }
  const Window w{input.start_date, input.end_date, add_days(input.start_date, -1), add_days(input.end_date, 1)};
  if (input.placement_start) {
    if (auto r = w.check("placementStart", *input.placement_start); !r) return r;
  }
  for (const auto& t : input.tasks_completed_today) {
    if (auto r = w.check("tasksCompletedToday.start", t.start); !r) return r;
    if (auto r = w.check("tasksCompletedToday.deadline", t.deadline); !r) return r;
  }
  for (const auto& g : input.goals) {
    // An early start is moved to the calendar's start later, so it needs no check.
    if (g.start && *g.start >= w.lower) {
      // A start before `lower` skips the alignment check too; one after `upper` still fails.
      if (auto r = w.check("goal.start", *g.start); !r) return r;
    }
    if (g.deadline) {
      if (auto r = w.check("goal.deadline", *g.deadline); !r) return r;
    }
    if (g.not_on) {
      for (const auto& s : *g.not_on) {
        if (auto r = w.check("goal.notOn.start", s.start); !r) return r;
        if (auto r = w.check("goal.notOn.end", s.end); !r) return r;
      }
    }
  }
  return {};
}

}  // namespace orvane::scheduler
