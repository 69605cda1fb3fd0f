#pragma once
// SchedulerError: every way a scheduler run can refuse its input. Each variant
// carries the values its display text shows; `message()` is the text callers
// hand on unchanged (the plan query returns it as its error).

#include <cstdint>
#include <string>
#include <variant>

#include "scheduler/technical/date_time.hpp"

namespace orvane::scheduler {

// The grid's slot size in minutes, as every message names it.
inline constexpr std::uint64_t kSlotMinutes = 5;

struct SchedulerError {
  // "{label} datetime {t} is more than one day outside the calendar window [{start}, {end}]"
  struct DatetimeOutsideWindow {
    std::string label;
    DateTime date_time;
    DateTime window_start;
    DateTime window_end;
    bool operator==(const DatetimeOutsideWindow&) const = default;
  };
  // "budget {id} must have at least one period"
  struct BudgetWithoutPeriods {
    std::string budget_id;
    bool operator==(const BudgetWithoutPeriods&) const = default;
  };
  // "goal {goal} references unknown budgetId {budget}"
  struct BudgetNotFound {
    std::string goal_id;
    std::string budget_id;
    bool operator==(const BudgetNotFound&) const = default;
  };
  // "duplicate budget id {id}"
  struct DuplicateBudgetId {
    std::string budget_id;
    bool operator==(const DuplicateBudgetId&) const = default;
  };
  // "budget {id} has invalid bounds: {reason}"; reason is one of
  // "minPerWeek > maxPerWeek", "minForPeriod > maxForPeriod", "period.onDays is empty".
  struct InvalidBudgetBounds {
    std::string budget_id;
    std::string reason;
    bool operator==(const InvalidBudgetBounds&) const = default;
  };
  // "unsupported schemaVersion {version}"
  struct UnsupportedSchemaVersion {
    std::uint32_t version;
    bool operator==(const UnsupportedSchemaVersion&) const = default;
  };
  // "{label} value {value} is not divisible by slot size {slot} minutes"
  struct NotDivisibleBySlotSize {
    std::string label;
    std::uint64_t value;
    std::uint64_t slot_size = kSlotMinutes;
    bool operator==(const NotDivisibleBySlotSize&) const = default;
  };
  // "{label} datetime {t} is not aligned to {slot}-minute slots"
  struct DatetimeNotAligned {
    std::string label;
    DateTime date_time;
    std::uint64_t slot_size = kSlotMinutes;
    bool operator==(const DatetimeNotAligned&) const = default;
  };
  // "calendar span of {minutes} minutes is not divisible by slot size {slot} minutes"
  struct SpanNotDivisible {
    std::int64_t span_minutes;
    std::uint64_t slot_size = kSlotMinutes;
    bool operator==(const SpanNotDivisible&) const = default;
  };
  // "{label} value {value} is out of range after unit conversion"; value is the input amount.
  struct OutOfRangeAfterConversion {
    std::string label;
    std::uint64_t value;
    bool operator==(const OutOfRangeAfterConversion&) const = default;
  };

  using Variant = std::variant<DatetimeOutsideWindow, BudgetWithoutPeriods, BudgetNotFound, DuplicateBudgetId,
                               InvalidBudgetBounds, UnsupportedSchemaVersion, NotDivisibleBySlotSize,
                               DatetimeNotAligned, SpanNotDivisible, OutOfRangeAfterConversion>;
  Variant error;

  // The display text. Ids are written quoted and escaped (`quote_text`),
  // date-times as `format_date_time` writes them.
  std::string message() const;
  bool operator==(const SchedulerError&) const = default;
};

// A text in double quotes with a backslash before `"` and `\`, and escapes for
// control characters (\t, \r, \n, \0, otherwise \u{hex}).
std::string quote_text(std::string_view text);

}  // namespace orvane::scheduler
