#pragma once
// Activity: an amount of slots wanted for one goal or one budget, with the
// ranges where its blocks may go. Activities live in one list per run and are
// known by their position in it, which never changes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scheduler/models/interval.hpp"
#include "scheduler/technical/date_time.hpp"

namespace orvane::scheduler {

enum class ActivityKind : std::uint8_t { SimpleGoal, BudgetMinDay, BudgetMinWeek, BudgetTopUpWeek };

enum class ActivityStatus : std::uint8_t { Unprocessed, Scheduled, Impossible, Postponed, BestEffort };

struct Activity {
  // Cached flexibility; cleared whenever the compatible intervals change.
  std::optional<std::uint64_t> flexibility;
  // Goal id, or the budget id for budget activities.
  std::string goal_id;
  std::string title;
  std::vector<Interval> compatible_intervals;
  // Ranges taken out of the compatible list whose claims on the calendar are
  // not yet withdrawn.
  std::vector<Interval> incompatible_intervals;
  // Size of every placed block, and the shortest compatible range kept.
  SlotIndex block_size = 1;
  std::uint64_t remaining = 0;
  DateTime start;
  std::optional<DateTime> deadline;
  ActivityKind kind = ActivityKind::SimpleGoal;
  ActivityStatus status = ActivityStatus::Unprocessed;

  // Placement's bookkeeping, not part of the activity's meaning.
  // Positions in the calendar's budget list of the budgets it belongs to.
  std::vector<std::uint32_t> budget_indices;
  bool budgets_known = false;
  // Budget clock at the last narrowing by budgets (see
  // Calendar::update_compatible_intervals); none before the first.
  std::optional<std::uint64_t> narrowed_at;

  // Takes `removal` out of the compatible ranges; the overlap, and rests
  // shorter than a block, move to `incompatible_intervals`. An empty removal
  // changes nothing.
  void remove_interval(Interval removal);

  // Positions a block could take: Σ (length − block_size + 1) over the
  // compatible ranges at least one block long.
  std::uint64_t compute_flexibility() const;

  bool is_candidate() const { return status == ActivityStatus::Unprocessed || status == ActivityStatus::BestEffort; }
};

}  // namespace orvane::scheduler
