#pragma once
// Calendar: the run's picture of time, a row of 5-minute slots from one day
// before the window to one day after it, held as ascending contiguous ranges
// covering [0, N) exactly. Index i is the slot starting at
// start_date_time + (5i − 1440) minutes.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scheduler/models/activity.hpp"
#include "scheduler/models/budget.hpp"
#include "scheduler/models/calendar_interval.hpp"
#include "scheduler/models/goal.hpp"
#include "scheduler/models/interval.hpp"
#include "scheduler/models/task.hpp"
#include "scheduler/models/weight_tree.hpp"
#include "scheduler/technical/error.hpp"
#include "scheduler/technical/input_output.hpp"

namespace orvane::scheduler {

// Converted goals keyed by id in ascending byte order.
using GoalMap = std::map<std::string, Goal, std::less<>>;

class Calendar {
 public:
  // One claimable range [0, N) without claimants; N = span / 300 + 576. The
  // window must be a whole, positive number of slots.
  static Calendar create(DateTime start, DateTime end);

  // The slot index of a date-time in [start − 1 day, end + 1 day]. Anything
  // outside is a caller's bug and throws std::logic_error.
  SlotIndex get_index_of(DateTime t) const;
  DateTime date_time_of(std::uint64_t index) const { return date_time_of_index(start_date_time, index); }
  // Weekday (0 = Monday) of the date-time of an index.
  unsigned weekday_of_index(std::uint64_t index) const {
    return static_cast<unsigned>((lower_weekday_ + (lower_minute_ + 5 * index) / 1440) % 7);
  }
  // N, the end of the last range.
  SlotIndex slot_count() const { return n_; }

  // The ranges in order, as values.
  std::vector<CalendarInterval> intervals() const;

  // One range, borrowed: valid until the calendar next changes.
  struct Range {
    SlotIndex start;
    SlotIndex end;
    bool occupied;
    const std::string* goal_id;  // the occupant's, when occupied
    const ClaimSet* claimants;   // when claimable
  };
  // The range holding slot i < N, and the one after a range (none past N).
  Range range_at(SlotIndex i) const;
  std::optional<Range> next(const Range& r) const;

  // The first slot, in list order, of the least claimed slots of `ranges`
  // (which must hold no occupied slot): where a one-slot block conflicts
  // least. None when the ranges are empty.
  std::optional<SlotIndex> least_claimed_slot(const std::vector<Interval>& ranges) const;

  // Splits the ranges at the interval's edges and adds `activity` to the
  // claimants of every claimable range inside it.
  void register_interval(Interval interval, std::size_t activity);

  // Checks the budgets and fills `budgets`. Errors: DuplicateBudgetId,
  // BudgetWithoutPeriods, InvalidBudgetBounds, BudgetNotFound.
  std::expected<void, SchedulerError> add_budgets_from(const GoalMap& goals, const std::vector<Budget>& input);

  // Marks a placed block as taken by activity `a` and takes it out of every
  // claimant's reach; a finished activity stops claiming anything.
  void occupy(Interval block, std::size_t a, std::vector<Activity>& activities);

  // Narrows an open activity by the full entries and the spare capacity of
  // the budgets it belongs to. Repeats only work that a change of those
  // budgets' counts since the activity's last narrowing can alter: with the
  // same counts, and ranges that only ever shrink, a second pass would remove
  // nothing.
  void update_compatible_intervals(Activity& u) const;

  // Counts a placed block in every budget the activity belongs to.
  void count_block(Activity& u, Interval block);

  // Positions in `budgets` of the budgets the activity belongs to (cached on it).
  const std::vector<std::uint32_t>& budgets_of(Activity& u) const;

  // Unmet budget minimums of weeks inside the window, then impossible
  // activities with a deadline inside it.
  void log_impossible_activities(const std::vector<Activity>& activities);

  // Merges, splits at day boundaries and reports the window's days.
  Output print_new(const std::vector<Activity>& activities);

  std::vector<ImpossibleActivity> impossible_activities;
  std::vector<CalendarBudget> budgets;
  std::size_t registered_count = 0;
  DateTime start_date_time;
  DateTime end_date_time;
  // Input::placement_start: the compatible ranges of every generated
  // activity begin no earlier.
  std::optional<DateTime> placement_start;

 private:
  struct RangeState {
    bool occupied = false;
    std::size_t activity = 0;
    std::string goal_id;
    ClaimSet claimants;
  };
  // Greatest range start ≤ i, and smallest range start > i (N when none).
  SlotIndex start_of(SlotIndex i) const;
  SlotIndex next_start(SlotIndex i) const;
  bool is_start(SlotIndex i) const { return (starts_[i / 64] >> (i % 64)) & 1; }
  // Makes x a range start, the new range copying the status of the old.
  void split_at(SlotIndex x);
  // Where activity a may hold claims: the hull of what it registered.
  void widen_claimed(std::size_t a, Interval r);

  SlotIndex n_ = 0;
  std::uint64_t lower_minute_ = 0;
  std::uint64_t lower_weekday_ = 0;
  // Bit i set when a range starts at slot i; a range's status is kept at its start.
  std::vector<std::uint64_t> starts_;
  std::vector<RangeState> state_;
  std::vector<Interval> claimed_;
  // Marks of the activities met by one occupy call (stamp + 1 = met).
  std::vector<std::uint32_t> affected_mark_;
  std::uint32_t affected_stamp_ = 0;
  // Claimant count per slot; occupied slots weigh kOccupiedWeight.
  WeightTree weights_;
  // Advances on every counted block; budget entries and activities carry its value.
  std::uint64_t clock_ = 0;
};

// One DayTasks per calendar day that holds a range; ranges must not cross a
// day boundary.
std::vector<DayTasks> transform_intervals_to_day_tasks(const std::vector<CalendarInterval>& ranges,
                                                       const std::vector<Activity>& activities,
                                                       DateTime calendar_start);

}  // namespace orvane::scheduler
