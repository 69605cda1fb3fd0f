#pragma once
// Time budget records: the fold of timeBudgetCreated, timeBudgetDefinitionSet
// and timeBudgetArchived into TimeBudgetRecords, the validation every
// definition passes before it is stored, the clock-time and weekday readers,
// and the JSON value form returned to the UI. The stored format itself is
// TimeBudgetDefinition (core/dto/time_budget_definition.hpp).
//
// Pure functions and plain values; thread-safe.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/dto/time_budget_definition.hpp"
#include "core/events/domain.hpp"
#include "core/json/tree.hpp"

namespace orvane::plan {

struct TimeBudgetRecord {
  std::string id;
  std::string name;
  BudgetTotal total;
  // Sorted by period_sort_key, displayOrder renumbered 0, 1, 2, ...
  std::vector<BudgetPeriod> periods;
  bool archived = false;
  std::string install_id;
  std::string created_at;
  std::string updated_at;

  bool operator==(const TimeBudgetRecord&) const = default;
};

// The budgets folded so far, by id; events go in in log order.
class TimeBudgetFold {
 public:
  // `installs`: when given, only budgets created by one of them are kept.
  explicit TimeBudgetFold(std::optional<std::unordered_set<std::string>> installs = std::nullopt)
      : installs_(std::move(installs)) {}
  // Folds one event; other kinds, unreadable definitions and events of
  // unknown budgets change nothing. Returns whether the event was a budget
  // event that changed a record.
  bool apply(const DomainEvent& e);
  const std::map<std::string, TimeBudgetRecord>& by_id() const { return by_id_; }
  // Every record (archived ones included), sorted by lower-cased name, then
  // createdAt, then id.
  std::vector<TimeBudgetRecord> sorted() const;

 private:
  std::optional<std::unordered_set<std::string>> installs_;
  std::map<std::string, TimeBudgetRecord> by_id_;
};

// The fold of a whole log, sorted as TimeBudgetFold::sorted.
std::vector<TimeBudgetRecord> build_time_budgets(std::span<const StoredDomainEvent> events,
                                                 std::optional<std::unordered_set<std::string>> installs = {});

// The stored definition text read back; none when it does not read.
std::optional<TimeBudgetDefinition> parse_definition(std::string_view text);

// The first problem of a definition as its message ("Budget name is
// required", "Period 2: invalid end time", ...), none when acceptable.
std::optional<std::string> validate_definition(const TimeBudgetDefinition& d);

// "HH:MM" as minutes after midnight (0 ..= 1440); "24:00" is 1440.
std::optional<std::uint32_t> parse_hhmm(std::string_view text);
// "monday" 0 … "sunday" 6, exact lower-case names only.
std::optional<std::size_t> weekday_order(std::string_view day);
// (earliest known weekday, window start in minutes); unknowns sort last.
std::pair<std::size_t, std::uint32_t> period_sort_key(const BudgetPeriod& p);
// Start and end minutes of a window; none for a custom window whose times
// do not read.
std::optional<std::pair<std::uint32_t, std::uint32_t>> window_minutes(const PeriodWindow& w);

// The record and the definition parts as JSON values (keys as stored).
json::Tree total_to_tree(const BudgetTotal& t);
json::Tree period_to_tree(const BudgetPeriod& p);
json::Tree record_to_tree(const TimeBudgetRecord& r);

}  // namespace orvane::plan
