/*
 * Turns a SchedulerError into its display text. message() visits the variant with Display, whose
 * overloads format the fields, passing ids through quote_text and date-times through
 * format_date_time. Labels and reasons are inserted as they stand, without quoting or escaping.
 */
#include "scheduler/technical/error.hpp"

#include <fmt/format.h>

namespace orvane::scheduler {

std::string quote_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the `< 0x20` test below.
    // The cast keeps them out of it, so UTF-8 text comes through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// One overload for each alternative of SchedulerError::Variant. std::visit needs them all, so a
// new alternative without an overload here does not compile.
struct Display {
  std::string operator()(const SchedulerError::DatetimeOutsideWindow& e) const {
    // The window printed is the plain one; the day of tolerance is mentioned only in the words.
    return fmt::format("{} datetime {} is more than one day outside the calendar window [{}, {}]", e.label,
                       format_date_time(e.date_time), format_date_time(e.window_start), format_date_time(e.window_end));
  }
  std::string operator()(const SchedulerError::BudgetWithoutPeriods& e) const {
    return fmt::format("budget {} must have at least one period", quote_text(e.budget_id));
  }
  std::string operator()(const SchedulerError::BudgetNotFound& e) const {
    return fmt::format("goal {} references unknown budgetId {}", quote_text(e.goal_id), quote_text(e.budget_id));
  }
  std::string operator()(const SchedulerError::DuplicateBudgetId& e) const {
    return fmt::format("duplicate budget id {}", quote_text(e.budget_id));
  }
  std::string operator()(const SchedulerError::InvalidBudgetBounds& e) const {
    return fmt::format("budget {} has invalid bounds: {}", quote_text(e.budget_id), e.reason);
  }
  std::string operator()(const SchedulerError::UnsupportedSchemaVersion& e) const {
    return fmt::format("unsupported schemaVersion {}", e.version);
  }
  std::string operator()(const SchedulerError::NotDivisibleBySlotSize& e) const {
    return fmt::format("{} value {} is not divisible by slot size {} minutes", e.label, e.value, e.slot_size);
  }
  std::string operator()(const SchedulerError::DatetimeNotAligned& e) const {
    return fmt::format("{} datetime {} is not aligned to {}-minute slots", e.label, format_date_time(e.date_time),
                       e.slot_size);
  }
  std::string operator()(const SchedulerError::SpanNotDivisible& e) const {
    return fmt::format("calendar span of {} minutes is not divisible by slot size {} minutes", e.span_minutes,
                       e.slot_size);
  }
  std::string operator()(const SchedulerError::OutOfRangeAfterConversion& e) const {
    return fmt::format("{} value {} is out of range after unit conversion", e.label, e.value);
  }
};

}  // namespace

// The text is built anew on each call; nothing is cached in the error.
std::string SchedulerError::message() const { return std::visit(Display{}, error); }

}  // namespace orvane::scheduler
