#pragma once
// TimeBudgetDefinition: what a time budget asks for (a name, a total and its
// periods), with its JSON reader, compact writer and debug text. The format
// takes any strings and numbers; validation lives with the budget records.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/value.hpp"

namespace orvane {

struct BudgetTotal {
  enum class Kind : std::uint8_t { Fixed, Unlimited };
  Kind kind = Kind::Unlimited;
  // Fixed only.
  double hours = 0;

  bool operator==(const BudgetTotal&) const = default;
};

struct PeriodWindow {
  enum class Kind : std::uint8_t { AnyTime, Morning, Afternoon, Evening, Custom };
  Kind kind = Kind::AnyTime;
  // Custom only: "HH:MM" texts, not parsed here.
  std::string start_time;
  std::string end_time;

  bool operator==(const PeriodWindow&) const = default;
};

struct BudgetPeriod {
  std::string id;
  std::vector<std::string> days;
  PeriodWindow window;
  double minimum_hours = 0;
  double maximum_hours = 0;
  std::int64_t display_order = 0;

  bool operator==(const BudgetPeriod&) const = default;
};

struct TimeBudgetDefinition {
  std::string name;
  BudgetTotal total;
  std::vector<BudgetPeriod> periods;

  bool operator==(const TimeBudgetDefinition&) const = default;
};

// Where a definition is read from: a command payload also takes a union's tag
// as its variant index; stored text takes names only.
enum class DefinitionSource : std::uint8_t { CommandPayload, StoredText };

// Reads a definition from a buffered value, members in their held order.
// Errors are the record-reader families ("missing field `periods`",
// "invalid type: U, expected struct TimeBudgetDefinition", "unknown variant
// `x`, expected one of `any_time`, ...").
Result<TimeBudgetDefinition> read_time_budget_definition(json::BufferedValue&& v,
                                                         DefinitionSource source = DefinitionSource::CommandPayload);
// Reads stored "definition_json" text (whitespace around the value allowed).
Result<TimeBudgetDefinition> parse_time_budget_definition(std::string_view text);

// Appends the compact JSON form: {"name":..,"total":{"type":"fixed","hours":8.0},"periods":[...]}.
void write_time_budget_definition(std::string& out, const TimeBudgetDefinition& d);

// TimeBudgetDefinition { name: "x", total: Fixed { hours: 8.0 }, periods: [...] }
void append_debug(std::string& out, const TimeBudgetDefinition& d);

}  // namespace orvane
