// The straightforward scheduler, kept as the oracle of the optimised one:
// every step as plainly as it can be written (calendar lists rebuilt on each
// registration, claimant sets as std::set, every capacity scan done in full,
// every selection walking the whole list). Only the records, the checks and
// the unit conversion are shared with the library.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "reference_scheduler.hpp"
#include "scheduler/models/interval.hpp"
#include "scheduler/technical/normalize.hpp"

// ---- calendar_interval
// CalendarInterval: one range of the calendar, free for a set of claiming
// activities or occupied by one.

namespace orvane::scheduler::reference {

struct Claimable {
  // Positions in the run's activity list of the activities that may use the range.
  std::set<std::size_t> claimants;
  bool operator==(const Claimable&) const = default;
};

struct Occupied {
  std::string goal_id;
  std::size_t activity_index = 0;
  bool operator==(const Occupied&) const = default;
};

using CalIntStatus = std::variant<Claimable, Occupied>;

struct CalendarInterval {
  SlotIndex start = 0;
  SlotIndex end = 0;
  CalIntStatus status;

  bool claimable() const { return std::holds_alternative<Claimable>(status); }
  bool operator==(const CalendarInterval&) const = default;
};

}  // namespace orvane::scheduler::reference

// ---- activity
// Activity: an amount of slots wanted for one goal or one budget, with the
// ranges where its blocks may go. Activities live in one list per run and are
// known by their position in it, which never changes.

namespace orvane::scheduler::reference {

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

  // Takes `removal` out of the compatible ranges; the overlap, and rests
  // shorter than a block, move to `incompatible_intervals`. An empty removal
  // changes nothing.
  void remove_interval(Interval removal);

  // Positions a block could take: Σ (length − block_size + 1) over the
  // compatible ranges at least one block long.
  std::uint64_t compute_flexibility() const;

  bool is_candidate() const { return status == ActivityStatus::Unprocessed || status == ActivityStatus::BestEffort; }
};

}  // namespace orvane::scheduler::reference

// ---- budget
// CalendarBudget: the weekly bookkeeping of one input budget on the calendar,
// in slots. Weeks are counted from the window's start, not from a weekday.

namespace orvane::scheduler::reference {

// One week of one period (`period` set) or of the whole budget (`is_week`).
struct TimeBudget {
  std::optional<std::size_t> period;
  SlotIndex start = 0;
  SlotIndex end = 0;
  std::uint64_t scheduled = 0;
  std::uint64_t min = 0;
  std::uint64_t max = 0;
  bool is_week = false;
  bool operator==(const TimeBudget&) const = default;
};

struct CalendarBudget {
  std::string id;
  std::string title;
  // Ids of the goals naming this budget, ascending.
  std::vector<std::string> goal_ids;
  // Per week: one entry per period in order, then the week entry.
  std::vector<TimeBudget> time_budgets;
  // Converted to slots.
  std::vector<BudgetPeriod> periods;

  // An activity belongs to the budget when its goal id is the budget's id or
  // one of `goal_ids`.
  bool contains(std::string_view goal_id) const;

  // Counts the placed block [block_start, block_end) in every entry it falls
  // in, when `goal_id` belongs to the budget.
  void reduce_for_(DateTime calendar_start, std::string_view goal_id, SlotIndex block_start, SlotIndex block_end);

  // slot_in_period_window of period k, remembered per slot (the date
  // arithmetic is what makes the plain scans slow).
  bool in_window(DateTime calendar_start, std::size_t k, SlotIndex slot) const;
  mutable std::vector<std::vector<signed char>> memo;
};

// The entries of one budget for a calendar whose window holds `window_slots`
// slots: ⌈window_slots / 2016⌉ weeks from index 288.
std::vector<TimeBudget> get_time_budgets_from(SlotIndex window_slots, const Budget& budget);

// True when the slot's date-time falls on one of the period's days, inside its
// daily window (by the slot's own weekday and time of day).
bool slot_in_period_window(DateTime calendar_start, const BudgetPeriod& period, SlotIndex slot);

// The date-time of slot index i: calendar_start + (5i − 1440) minutes.
DateTime date_time_of_index(DateTime calendar_start, std::uint64_t index);

bool on_day(const BudgetPeriod& period, unsigned weekday);

}  // namespace orvane::scheduler::reference

// ---- calendar
// Calendar: the run's picture of time, a row of 5-minute slots from one day
// before the window to one day after it, held as ascending contiguous ranges
// covering [0, N) exactly. Index i is the slot starting at
// start_date_time + (5i − 1440) minutes.

namespace orvane::scheduler::reference {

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
  // N, the end of the last range.
  SlotIndex slot_count() const { return intervals.back().end; }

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
  // the budgets it belongs to.
  void update_compatible_intervals(Activity& u) const;

  // Unmet budget minimums of weeks inside the window, then impossible
  // activities with a deadline inside it.
  void log_impossible_activities(const std::vector<Activity>& activities);

  // Merges, splits at day boundaries and reports the window's days.
  Output print_new(const std::vector<Activity>& activities);

  std::vector<ImpossibleActivity> impossible_activities;
  std::vector<CalendarBudget> budgets;
  std::vector<CalendarInterval> intervals;
  std::size_t registered_count = 0;
  DateTime start_date_time;
  DateTime end_date_time;
};

// One DayTasks per calendar day that holds a range; ranges must not cross a
// day boundary.
std::vector<DayTasks> transform_intervals_to_day_tasks(const std::vector<CalendarInterval>& ranges,
                                                       const std::vector<Activity>& activities,
                                                       DateTime calendar_start);

}  // namespace orvane::scheduler::reference

// ---- interval_helper
// Where an activity may go: interval subtraction and the compatible ranges of
// a start–deadline pair under budget periods, notOn ranges and what the
// calendar already holds.

namespace orvane::scheduler::reference {

// base minus remove, in base order. `remove` must be ascending; its empty or
// reversed ranges take nothing away. The result holds no empty range.
std::vector<Interval> subtract_intervals(const std::vector<Interval>& base, const std::vector<Interval>& remove);

// [start, deadline) less the notOn ranges, less every slot outside the
// periods' daily windows (when `periods` is given, even empty), less the
// occupied ranges. Ranges shorter than a block are kept.
std::vector<Interval> get_compatible_intervals(const Calendar& calendar, const std::vector<BudgetPeriod>* periods,
                                               DateTime start, DateTime deadline, const std::vector<Slot>* not_on);

}  // namespace orvane::scheduler::reference

// ---- activity_generator
// The generators that turn goals, completed tasks and budget bookkeeping into
// activities. Each appends to the end of the run's activity list.

namespace orvane::scheduler::reference {

// Time already spent, each on exactly its own range; tasks of unknown goals
// and empty ranges add nothing.
void add_tasks_completed_today(const Calendar& calendar, std::vector<Activity>& activities, const GoalMap& goals,
                               const std::vector<TaskCompletedToday>& tasks);

// One activity per goal that still needs time, in goal id order. Goals over
// 8 hours are placed 5 minutes at a time.
void add_simple_activities(const Calendar& calendar, std::vector<Activity>& activities, const GoalMap& goals);

// What each budget period still lacks of its weekly minimum.
void add_budget_min_day_activities(const Calendar& calendar, std::vector<Activity>& activities);

// Per budget week short of its minimum: up to the week's maximum.
void add_budget_min_week_activities(const Calendar& calendar, std::vector<Activity>& activities);

// Extra time in periods below their maximum, capped by the last week not yet full.
void add_budget_top_up_week_activities(const Calendar& calendar, std::vector<Activity>& activities);

// The budget activity of one entry for `amount` slots; none when amount is 0.
std::vector<Activity> get_activities_to_get_min_week_budget(const CalendarBudget& budget, const Calendar& calendar,
                                                            const TimeBudget& week);
std::vector<Activity> get_activities_to_top_up_week_budget(const CalendarBudget& budget, const Calendar& calendar,
                                                           const TimeBudget& period, std::uint64_t cap);

}  // namespace orvane::scheduler::reference

// ---- activity_placer
// Placement: activities are placed one block at a time, the most flexible
// first (one with a single possible position at once), each block where it
// takes least from what the other activities could still use.

namespace orvane::scheduler::reference {

// Registers activities not yet on the calendar, holds back goals without a
// deadline outside every budget, then places until no candidate is left.
void place(Calendar& calendar, std::vector<Activity>& activities);

// Selection: the candidate (Unprocessed or BestEffort) of largest
// flexibility, the earliest among equals; one of flexibility 1 is taken at
// once. Candidates met with flexibility 0 become Impossible. Caches
// flexibilities.
std::optional<std::size_t> select_next(std::vector<Activity>& activities);

// The block of activity `u` that takes least from the calendar's claimants:
// candidate blocks start or end at the edges of the free ranges inside each
// compatible interval; the earliest interval and smallest offset win ties.
// None when no interval holds a block.
std::optional<Interval> choose_block(const Calendar& calendar, const Activity& u);

// The held-back goals become candidates and are placed.
void place_postponed_as_best_effort(Calendar& calendar, std::vector<Activity>& activities);

}  // namespace orvane::scheduler::reference

namespace orvane::scheduler::reference {

void Activity::remove_interval(Interval removal) {
  if (removal.empty()) return;
  const SlotIndex a = removal.start;
  const SlotIndex b = removal.end;
  std::vector<Interval> kept;
  kept.reserve(compatible_intervals.size() + 1);
  bool changed = false;
  for (const Interval& r : compatible_intervals) {
    if (r.start >= b || r.end <= a) {
      kept.push_back(r);
      continue;
    }
    changed = true;
    incompatible_intervals.push_back({std::max(a, r.start), std::min(b, r.end)});
    if (r.start < a) {
      const Interval left{r.start, a};
      (left.length() >= block_size ? kept : incompatible_intervals).push_back(left);
    }
    if (b < r.end) {
      const Interval right{b, r.end};
      (right.length() >= block_size ? kept : incompatible_intervals).push_back(right);
    }
  }
  compatible_intervals = std::move(kept);
  if (changed) flexibility.reset();
}

std::uint64_t Activity::compute_flexibility() const {
  std::uint64_t total = 0;
  for (const Interval& r : compatible_intervals) {
    if (r.length() >= block_size) total += r.length() - block_size + 1;
  }
  return total;
}

}  // namespace orvane::scheduler::reference

namespace orvane::scheduler::reference {

bool CalendarBudget::contains(std::string_view goal_id) const {
  return goal_id == id || std::binary_search(goal_ids.begin(), goal_ids.end(), goal_id);
}

void CalendarBudget::reduce_for_(DateTime calendar_start, std::string_view goal_id, SlotIndex block_start,
                                 SlotIndex block_end) {
  if (block_start >= block_end || !contains(goal_id)) return;
  for (auto& e : time_budgets) {
    for (SlotIndex i = std::max(block_start, e.start); i < std::min(block_end, e.end); ++i) {
      if (e.is_week || in_window(calendar_start, *e.period, i)) ++e.scheduled;
    }
  }
}

std::vector<TimeBudget> get_time_budgets_from(SlotIndex window_slots, const Budget& budget) {
  std::vector<TimeBudget> out;
  const SlotIndex weeks = (window_slots + kSlotsPerWeek - 1) / kSlotsPerWeek;
  out.reserve(std::size_t{weeks} * (budget.periods.size() + 1));
  for (SlotIndex w = 0; w < weeks; ++w) {
    const SlotIndex start = kSlotsPerDay + kSlotsPerWeek * w;
    const SlotIndex end = start + kSlotsPerWeek;
    for (std::size_t k = 0; k < budget.periods.size(); ++k) {
      const auto& p = budget.periods[k];
      out.push_back({k, start, end, 0, p.min_for_period, p.max_for_period, false});
    }
    out.push_back({std::nullopt, start, end, 0, budget.min_per_week, budget.max_per_week, true});
  }
  return out;
}

bool on_day(const BudgetPeriod& period, unsigned weekday) {
  return std::any_of(period.on_days.begin(), period.on_days.end(),
                     [&](Weekday d) { return static_cast<unsigned>(d) == weekday; });
}

DateTime date_time_of_index(DateTime calendar_start, std::uint64_t index) {
  return add_minutes(calendar_start, static_cast<std::int64_t>(index) * 5 - 1440);
}

bool CalendarBudget::in_window(DateTime calendar_start, std::size_t k, SlotIndex slot) const {
  if (memo.size() < periods.size()) memo.resize(periods.size());
  auto& m = memo[k];
  if (slot >= m.size()) m.resize(slot + 1, -1);
  if (m[slot] < 0) m[slot] = slot_in_period_window(calendar_start, periods[k], slot) ? 1 : 0;
  return m[slot] == 1;
}

bool slot_in_period_window(DateTime calendar_start, const BudgetPeriod& period, SlotIndex slot) {
  const DateTime t = date_time_of_index(calendar_start, slot);
  if (!on_day(period, weekday_of(t))) return false;
  const std::uint64_t f = minute_of_day(t) / 5;
  const Amount a = period.window.after_time;
  const Amount z = period.window.before_time;
  if (a < z) return a <= f && f < z;
  return f >= a || f < z;
}

}  // namespace orvane::scheduler::reference

namespace orvane::scheduler::reference {

Calendar Calendar::create(DateTime start, DateTime end) {
  Calendar c;
  c.start_date_time = start;
  c.end_date_time = end;
  const auto span = static_cast<std::uint64_t>(whole_seconds_between(start, end));
  const auto n = static_cast<SlotIndex>(span / 300 + 2 * kSlotsPerDay);
  c.intervals.push_back({0, n, Claimable{}});
  return c;
}

SlotIndex Calendar::get_index_of(DateTime t) const {
  const DateTime lower = add_days(start_date_time, -1);
  if (t < lower || t > add_days(end_date_time, 1)) {
    throw std::logic_error(
        fmt::format("can't request an index more than 1 day outside of calendar bounds for date {}\n"
                    "Calendar starts at {} and ends at {}",
                    format_date_time(t), format_date_time(start_date_time), format_date_time(end_date_time)));
  }
  return static_cast<SlotIndex>(whole_seconds_between(lower, t) / 300);
}

void Calendar::register_interval(Interval interval, std::size_t activity) {
  if (interval.empty()) return;
  std::vector<CalendarInterval> out;
  out.reserve(intervals.size() + 2);
  for (const auto& c : intervals) {
    if (interval.start >= c.end || c.start >= interval.end) {
      out.push_back(c);
      continue;
    }
    if (c.start < interval.start) out.push_back({c.start, interval.start, c.status});
    CalendarInterval inside{std::max(c.start, interval.start), std::min(c.end, interval.end), c.status};
    if (auto* cl = std::get_if<Claimable>(&inside.status)) cl->claimants.insert(activity);
    out.push_back(std::move(inside));
    if (interval.end < c.end) out.push_back({interval.end, c.end, c.status});
  }
  intervals = std::move(out);
}

std::expected<void, SchedulerError> Calendar::add_budgets_from(const GoalMap& goals, const std::vector<Budget>& input) {
  std::set<std::string, std::less<>> seen;
  for (const auto& b : input) {
    if (!seen.insert(b.id).second) return std::unexpected(SchedulerError{SchedulerError::DuplicateBudgetId{b.id}});
    if (b.periods.empty()) return std::unexpected(SchedulerError{SchedulerError::BudgetWithoutPeriods{b.id}});
    if (b.max_per_week < b.min_per_week) {
      return std::unexpected(SchedulerError{SchedulerError::InvalidBudgetBounds{b.id, "minPerWeek > maxPerWeek"}});
    }
    for (const auto& p : b.periods) {
      if (p.max_for_period < p.min_for_period) {
        return std::unexpected(
            SchedulerError{SchedulerError::InvalidBudgetBounds{b.id, "minForPeriod > maxForPeriod"}});
      }
      if (p.on_days.empty()) {
        return std::unexpected(SchedulerError{SchedulerError::InvalidBudgetBounds{b.id, "period.onDays is empty"}});
      }
    }
  }
  for (const auto& [id, g] : goals) {
    if (g.budget_id && !seen.contains(*g.budget_id)) {
      return std::unexpected(SchedulerError{SchedulerError::BudgetNotFound{id, *g.budget_id}});
    }
  }
  const SlotIndex end = slot_count();
  const SlotIndex window_slots = end > 2 * kSlotsPerDay ? end - 2 * kSlotsPerDay : 0;
  for (const auto& b : input) {
    CalendarBudget cb;
    cb.id = b.id;
    cb.title = b.title.value_or(b.id);
    for (const auto& [id, g] : goals) {
      if (g.budget_id == b.id) cb.goal_ids.push_back(id);
    }
    std::sort(cb.goal_ids.begin(), cb.goal_ids.end());
    cb.time_budgets = get_time_budgets_from(window_slots, b);
    cb.periods = b.periods;
    budgets.push_back(std::move(cb));
  }
  return {};
}

void Calendar::occupy(Interval block, std::size_t a, std::vector<Activity>& activities) {
  std::set<std::size_t> affected;
  const bool finished = activities[a].status == ActivityStatus::Scheduled;
  for (auto& c : intervals) {
    const bool overlaps = !(block.start >= c.end || c.start >= block.end);
    auto* cl = std::get_if<Claimable>(&c.status);
    if (overlaps) {
      if (cl) {
        for (const std::size_t t : cl->claimants) {
          activities[t].remove_interval(block);
          if (t != a) affected.insert(t);
        }
      }
      c.status = Occupied{activities[a].goal_id, a};
    } else if (cl && finished && cl->claimants.erase(a) > 0) {
      for (const std::size_t t : cl->claimants) activities[t].flexibility.reset();
    }
  }
  for (const std::size_t t : affected) {
    const auto withdrawn = std::move(activities[t].incompatible_intervals);
    activities[t].incompatible_intervals.clear();
    for (const Interval& r : withdrawn) {
      register_interval(r, t);
      for (auto& c : intervals) {
        if (r.start >= c.end || c.start >= r.end) continue;
        if (auto* cl = std::get_if<Claimable>(&c.status)) cl->claimants.erase(t);
      }
    }
  }
}

namespace {

bool is_open(const Activity& u) {
  return u.status == ActivityStatus::Unprocessed || u.status == ActivityStatus::Postponed ||
         u.status == ActivityStatus::BestEffort;
}

}  // namespace

void Calendar::update_compatible_intervals(Activity& u) const {
  if (!is_open(u) || u.compatible_intervals.empty() || budgets.empty()) return;
  const std::uint64_t n = slot_count();
  const auto clamp = [n](std::uint64_t v) { return static_cast<SlotIndex>(std::min(v, n)); };
  for (const auto& b : budgets) {
    if (!b.contains(u.goal_id)) continue;
    for (const auto& e : b.time_budgets) {
      if (e.scheduled != e.max) continue;
      if (e.is_week) {
        u.compatible_intervals.clear();
        u.flexibility.reset();
        return;
      }
      const auto& p = b.periods[*e.period];
      const std::uint64_t a = p.window.after_time;
      const std::uint64_t z = p.window.before_time;
      for (std::uint64_t i = e.start; i < e.end; i += kSlotsPerDay) {
        if (!on_day(p, weekday_of(date_time_of(i)))) continue;
        if (a < z) {
          u.remove_interval({clamp(i + a), clamp(i + z)});
        } else {
          u.remove_interval({clamp(i + a), clamp(i + kSlotsPerDay)});
          u.remove_interval({clamp(i), clamp(i + z)});
        }
      }
    }
  }
  const SlotIndex bs = u.block_size;
  std::vector<SlotIndex> marked;
  for (const Interval& r : u.compatible_intervals) {
    if (r.length() < bs) continue;
    for (SlotIndex c = r.start; c + bs <= r.end; ++c) {
      bool mark = false;
      for (const auto& b : budgets) {
        if (mark) break;
        if (!b.contains(u.goal_id)) continue;
        for (const auto& e : b.time_budgets) {
          std::uint64_t count = 0;
          for (SlotIndex j = std::max(c, e.start); j < std::min(c + bs, e.end); ++j) {
            if (e.is_week || b.in_window(start_date_time, *e.period, j)) ++count;
          }
          const std::uint64_t spare = e.max > e.scheduled ? e.max - e.scheduled : 0;
          if (count != 0 && count > spare) {
            mark = true;
            break;
          }
        }
      }
      if (mark) marked.push_back(c);
    }
  }
  for (const SlotIndex c : marked) u.remove_interval({c, c + 1});
}

void Calendar::log_impossible_activities(const std::vector<Activity>& activities) {
  const SlotIndex window_end = get_index_of(end_date_time);
  for (const auto& b : budgets) {
    for (const auto& e : b.time_budgets) {
      if (!e.is_week && e.min > e.scheduled && e.end < window_end) {
        impossible_activities.push_back({b.id, (e.min - e.scheduled) * 5, date_time_of(e.start), date_time_of(e.end)});
      }
    }
    for (const auto& e : b.time_budgets) {
      if (e.is_week && e.min > e.scheduled && e.end <= window_end) {
        impossible_activities.push_back({b.id, (e.min - e.scheduled) * 5, date_time_of(e.start), date_time_of(e.end)});
      }
    }
  }
  for (const auto& a : activities) {
    if (a.status == ActivityStatus::Impossible && a.deadline && a.kind != ActivityKind::BudgetTopUpWeek &&
        *a.deadline <= end_date_time) {
      impossible_activities.push_back({a.goal_id, a.remaining * 5, a.start, a.deadline});
    }
  }
}

Output Calendar::print_new(const std::vector<Activity>& activities) {
  std::vector<CalendarInterval> merged;
  merged.reserve(intervals.size());
  for (const auto& c : intervals) {
    if (!merged.empty()) {
      auto& cur = merged.back();
      const auto* co = std::get_if<Occupied>(&cur.status);
      const auto* no = std::get_if<Occupied>(&c.status);
      if ((co && no && co->goal_id == no->goal_id) || (!co && !no)) {
        cur.end = c.end;
        continue;
      }
    }
    merged.push_back(c);
  }
  std::vector<CalendarInterval> split;
  split.reserve(merged.size() + slot_count() / kSlotsPerDay + 1);
  for (const auto& c : merged) {
    const SlotIndex d = (c.start + kSlotsPerDay - 1) / kSlotsPerDay * kSlotsPerDay;
    if (c.end <= d) {
      split.push_back(c);
      continue;
    }
    if (c.start < d) split.push_back({c.start, d, c.status});
    SlotIndex x = d;
    for (; x + kSlotsPerDay < c.end; x += kSlotsPerDay) split.push_back({x, x + kSlotsPerDay, c.status});
    split.push_back({x, c.end, c.status});
  }
  intervals = std::move(split);
  auto days = transform_intervals_to_day_tasks(intervals, activities, start_date_time);
  Output out;
  if (days.size() > 2)
    out.tasks.assign(std::make_move_iterator(days.begin() + 1), std::make_move_iterator(days.end() - 1));
  out.impossible = impossible_activities;
  return out;
}

std::vector<DayTasks> transform_intervals_to_day_tasks(const std::vector<CalendarInterval>& ranges,
                                                       const std::vector<Activity>& activities,
                                                       DateTime calendar_start) {
  std::vector<DayTasks> days;
  std::vector<Task> current;
  SlotIndex current_day = 0;
  std::uint64_t number = 0;
  for (const auto& r : ranges) {
    const SlotIndex day_start = r.start / kSlotsPerDay * kSlotsPerDay;
    if (current_day < day_start) {
      if (!current.empty()) {
        days.push_back({std::move(current), date_of(date_time_of_index(calendar_start, current_day))});
      }
      current = {};
      current_day = day_start;
    }
    const SlotIndex dur = std::min(r.end, day_start + kSlotsPerDay) - r.start;
    Task t;
    if (const auto* o = std::get_if<Occupied>(&r.status)) {
      t.goal_id = o->goal_id;
      t.title = activities[o->activity_index].title;
    } else {
      t.goal_id = "free";
      t.title = "free";
    }
    t.number = number;
    t.duration = std::uint64_t{dur} * 5;
    t.start = date_time_of_index(calendar_start, r.start);
    t.end = date_time_of_index(calendar_start, r.start + dur);
    current.push_back(std::move(t));
    if (day_start != 0) ++number;
  }
  if (!current.empty()) days.push_back({std::move(current), date_of(date_time_of_index(calendar_start, current_day))});
  return days;
}

}  // namespace orvane::scheduler::reference

namespace orvane::scheduler::reference {

std::vector<Interval> subtract_intervals(const std::vector<Interval>& base, const std::vector<Interval>& remove) {
  std::vector<Interval> out;
  out.reserve(base.size() + remove.size());
  for (const Interval& r : base) {
    SlotIndex cur = r.start;
    bool gone = false;
    for (const Interval& x : remove) {
      if (x.empty()) continue;
      if (x.start < r.end && cur < x.end) {
        if (cur < x.start) out.push_back({cur, x.start});
        cur = x.end;
        if (r.end <= x.end) {
          gone = true;
          break;
        }
      }
    }
    if (!gone && cur < r.end) out.push_back({cur, r.end});
  }
  return out;
}

std::vector<Interval> get_compatible_intervals(const Calendar& calendar, const std::vector<BudgetPeriod>* periods,
                                               DateTime start, DateTime deadline, const std::vector<Slot>* not_on) {
  std::vector<Interval> result{{calendar.get_index_of(start), calendar.get_index_of(deadline)}};
  if (not_on) {
    for (const Slot& s : *not_on) {
      result = subtract_intervals(result, {{calendar.get_index_of(s.start), calendar.get_index_of(s.end)}});
    }
  }
  if (periods) {
    std::vector<Interval> excluded;
    DateTime d = add_days(calendar.start_date_time, -1);
    for (SlotIndex b = 0; d <= calendar.end_date_time; d = add_days(d, 1), b += kSlotsPerDay) {
      const unsigned w = weekday_of(d);
      std::array<bool, kSlotsPerDay> keep{};
      bool any = false;
      for (const auto& p : *periods) {
        if (!on_day(p, w)) continue;
        any = true;
        const std::uint64_t a = p.window.after_time;
        const std::uint64_t z = p.window.before_time;
        const std::uint64_t zc = std::min<std::uint64_t>(z, kSlotsPerDay);
        if (a < z) {
          for (std::uint64_t s = a; s < zc; ++s) keep[s] = true;
        } else {
          for (std::uint64_t s = a; s < kSlotsPerDay; ++s) keep[s] = true;
          for (std::uint64_t s = 0; s < zc; ++s) keep[s] = true;
        }
      }
      if (!any) {
        excluded.push_back({b, b + kSlotsPerDay});
        continue;
      }
      for (SlotIndex s = 0; s < kSlotsPerDay; ++s) {
        if (!keep[s]) excluded.push_back({b + s, b + s + 1});
      }
    }
    result = subtract_intervals(result, excluded);
  }
  std::vector<Interval> occupied;
  for (const auto& c : calendar.intervals) {
    if (!c.claimable()) occupied.push_back({c.start, c.end});
  }
  return subtract_intervals(result, occupied);
}

}  // namespace orvane::scheduler::reference

namespace orvane::scheduler::reference {

namespace {

// Goals longer than this many slots (8 hours) are placed one slot at a time.
constexpr std::uint64_t kLongGoalSlots = 96;

Activity budget_activity(const CalendarBudget& budget, const Calendar& calendar, const TimeBudget& entry,
                         std::uint64_t amount, ActivityKind kind) {
  Activity a;
  a.goal_id = budget.id;
  a.title = budget.title;
  a.start = calendar.date_time_of(entry.start);
  // Budget time ends with the window, whatever the week's end.
  a.deadline = std::min(calendar.date_time_of(entry.end), calendar.end_date_time);
  a.compatible_intervals = get_compatible_intervals(calendar, &budget.periods, a.start, *a.deadline, nullptr);
  a.block_size = 1;
  a.remaining = amount;
  a.kind = kind;
  return a;
}

}  // namespace

void add_tasks_completed_today(const Calendar& calendar, std::vector<Activity>& activities, const GoalMap& goals,
                               const std::vector<TaskCompletedToday>& tasks) {
  for (const auto& t : tasks) {
    const auto g = goals.find(t.goal_id);
    if (g == goals.end()) continue;
    const SlotIndex s = calendar.get_index_of(t.start);
    const SlotIndex e = calendar.get_index_of(t.deadline);
    if (s >= e) continue;
    Activity a;
    a.goal_id = g->second.id;
    a.title = g->second.title;
    a.compatible_intervals = {{s, e}};
    a.block_size = e - s;
    a.remaining = e - s;
    a.start = t.start;
    a.deadline = t.deadline;
    a.flexibility = 1;
    activities.push_back(std::move(a));
  }
}

void add_simple_activities(const Calendar& calendar, std::vector<Activity>& activities, const GoalMap& goals) {
  for (const auto& [id, g] : goals) {
    if (!g.min_duration) continue;
    const std::uint64_t d = *g.min_duration;
    const DateTime start = g.start && *g.start >= calendar.start_date_time ? *g.start : calendar.start_date_time;
    const auto budget = std::find_if(calendar.budgets.begin(), calendar.budgets.end(),
                                     [&](const CalendarBudget& b) { return b.contains(id); });
    const bool in_budget = budget != calendar.budgets.end();
    const DateTime deadline =
        g.deadline.value_or(in_budget ? calendar.end_date_time : add_days(calendar.end_date_time, 1));
    auto compatible = get_compatible_intervals(calendar, in_budget ? &budget->periods : nullptr, start, deadline,
                                               g.not_on ? &*g.not_on : nullptr);
    std::uint64_t already = 0;
    for (const auto& c : calendar.intervals) {
      if (const auto* o = std::get_if<Occupied>(&c.status); o && o->goal_id == id) already += c.end - c.start;
    }
    if (already >= d) continue;
    Activity a;
    a.goal_id = id;
    a.title = g.title;
    a.compatible_intervals = std::move(compatible);
    a.remaining = d - already;
    // Time already spent can leave less than one block: the last block is
    // then only as long as what remains.
    a.block_size = static_cast<SlotIndex>(std::min(d <= kLongGoalSlots ? d : 1, a.remaining));
    a.start = start;
    a.deadline = g.deadline;
    activities.push_back(std::move(a));
  }
}

void add_budget_min_day_activities(const Calendar& calendar, std::vector<Activity>& activities) {
  for (const auto& b : calendar.budgets) {
    for (const auto& e : b.time_budgets) {
      if (!e.is_week && e.scheduled < e.min) {
        activities.push_back(budget_activity(b, calendar, e, e.min - e.scheduled, ActivityKind::BudgetMinDay));
      }
    }
  }
}

std::vector<Activity> get_activities_to_get_min_week_budget(const CalendarBudget& budget, const Calendar& calendar,
                                                            const TimeBudget& week) {
  if (week.max <= week.scheduled) return {};
  return {budget_activity(budget, calendar, week, week.max - week.scheduled, ActivityKind::BudgetMinWeek)};
}

std::vector<Activity> get_activities_to_top_up_week_budget(const CalendarBudget& budget, const Calendar& calendar,
                                                           const TimeBudget& period, std::uint64_t cap) {
  const std::uint64_t amount = std::min(period.max - period.scheduled, cap);
  if (amount == 0) return {};
  return {budget_activity(budget, calendar, period, amount, ActivityKind::BudgetTopUpWeek)};
}

void add_budget_min_week_activities(const Calendar& calendar, std::vector<Activity>& activities) {
  for (const auto& b : calendar.budgets) {
    for (const auto& e : b.time_budgets) {
      if (!e.is_week || e.scheduled >= e.min) continue;
      for (auto& a : get_activities_to_get_min_week_budget(b, calendar, e)) activities.push_back(std::move(a));
    }
  }
}

void add_budget_top_up_week_activities(const Calendar& calendar, std::vector<Activity>& activities) {
  for (const auto& b : calendar.budgets) {
    std::uint64_t cap = 0;
    for (const auto& e : b.time_budgets) {
      if (e.is_week && e.scheduled != e.max) cap = e.max;
    }
    for (const auto& e : b.time_budgets) {
      if (e.is_week || e.min >= e.max || e.scheduled >= e.max) continue;
      for (auto& a : get_activities_to_top_up_week_budget(b, calendar, e, cap)) activities.push_back(std::move(a));
    }
  }
}

}  // namespace orvane::scheduler::reference

namespace orvane::scheduler::reference {

namespace {

bool belongs_to_any(const Calendar& calendar, const Activity& a) {
  return std::any_of(calendar.budgets.begin(), calendar.budgets.end(),
                     [&](const CalendarBudget& b) { return b.contains(a.goal_id); });
}

}  // namespace

std::optional<std::size_t> select_next(std::vector<Activity>& activities) {
  std::optional<std::size_t> best;
  std::uint64_t best_flex = 0;
  for (std::size_t i = 0; i < activities.size(); ++i) {
    Activity& a = activities[i];
    if (!a.is_candidate()) continue;
    if (!a.flexibility) a.flexibility = a.compute_flexibility();
    const std::uint64_t f = *a.flexibility;
    if (f == 0) {
      a.status = ActivityStatus::Impossible;
      continue;
    }
    if (f == 1) return i;
    if (!best || f > best_flex) {
      best = i;
      best_flex = f;
    }
  }
  return best;
}

namespace {

std::uint64_t conflicts(const Calendar& calendar, Interval block) {
  std::uint64_t total = 0;
  bool any = false;
  for (const auto& c : calendar.intervals) {
    if (block.start >= c.end || c.start >= block.end) continue;
    const auto* cl = std::get_if<Claimable>(&c.status);
    if (!cl) continue;
    any = true;
    total += std::uint64_t{std::min(c.end, block.end) - std::max(c.start, block.start)} * cl->claimants.size();
  }
  if (!any) throw std::logic_error("When calling get conflicts a result is expected");
  return total;
}

}  // namespace

std::optional<Interval> choose_block(const Calendar& calendar, const Activity& u) {
  const SlotIndex b = u.block_size;
  std::optional<Interval> best;
  std::uint64_t best_count = 0;
  for (const Interval& iv : u.compatible_intervals) {
    if (iv.length() < b) continue;
    const SlotIndex s = iv.start;
    const SlotIndex e = iv.end;
    const SlotIndex m = e - s - b;
    std::set<SlotIndex> offsets{0, m};
    for (const auto& c : calendar.intervals) {
      if (c.start >= e) break;
      if (c.end <= s || !c.claimable()) continue;
      if (s < c.start && c.start - s <= m) offsets.insert(c.start - s);
      if (c.start >= s + b && c.start - s - b <= m) offsets.insert(c.start - s - b);
      if (c.end - s <= m) offsets.insert(c.end - s);
      if (c.end >= s + b && c.end - s - b <= m) offsets.insert(c.end - s - b);
    }
    for (const SlotIndex o : offsets) {
      const Interval block{s + o, s + o + b};
      const std::uint64_t count = conflicts(calendar, block);
      if (!best || count < best_count) {
        best = block;
        best_count = count;
      }
      if (count == 1) break;
    }
  }
  return best;
}

void place(Calendar& calendar, std::vector<Activity>& activities) {
  for (std::size_t i = calendar.registered_count; i < activities.size(); ++i) {
    for (const Interval& r : activities[i].compatible_intervals) calendar.register_interval(r, i);
  }
  calendar.registered_count = std::max(calendar.registered_count, activities.size());
  const bool has_budgets = !calendar.budgets.empty();
  for (auto& a : activities) {
    if (a.kind == ActivityKind::SimpleGoal && !a.deadline && a.status == ActivityStatus::Unprocessed &&
        (!has_budgets || !belongs_to_any(calendar, a))) {
      a.status = ActivityStatus::Postponed;
    }
  }
  for (;;) {
    for (auto& a : activities) calendar.update_compatible_intervals(a);
    const auto selected = select_next(activities);
    if (!selected) return;
    const std::size_t ui = *selected;
    Activity& u = activities[ui];
    const auto block = choose_block(calendar, u);
    if (!block) {
      u.status = ActivityStatus::Impossible;
      continue;
    }
    calendar.register_interval(*block, ui);
    if (belongs_to_any(calendar, u)) {
      for (auto& b : calendar.budgets) b.reduce_for_(calendar.start_date_time, u.goal_id, block->start, block->end);
    }
    u.remaining -= u.block_size;
    auto finish = [&u] {
      u.status = ActivityStatus::Scheduled;
      u.compatible_intervals.clear();
      u.flexibility.reset();
    };
    if (u.kind == ActivityKind::BudgetTopUpWeek) {
      const bool week_full =
          std::any_of(calendar.budgets.begin(), calendar.budgets.end(), [&](const CalendarBudget& b) {
            return b.contains(u.goal_id) &&
                   std::any_of(b.time_budgets.begin(), b.time_budgets.end(),
                               [](const TimeBudget& e) { return e.is_week && e.scheduled == e.max; });
          });
      if (week_full) finish();
    }
    if (u.remaining == 0) finish();
    calendar.occupy(*block, ui, activities);
  }
}

void place_postponed_as_best_effort(Calendar& calendar, std::vector<Activity>& activities) {
  for (auto& a : activities) {
    if (a.status == ActivityStatus::Postponed) a.status = ActivityStatus::BestEffort;
  }
  place(calendar, activities);
}

}  // namespace orvane::scheduler::reference

namespace orvane::scheduler::reference {

std::expected<Output, SchedulerError> run_scheduler(const Input& input) {
  std::vector<Goal> goals = input.goals;
  std::vector<Budget> budgets = input.budgets;
  if (auto r = normalize_goals(goals, input.schema_version); !r) return std::unexpected(std::move(r.error()));
  if (auto r = normalize_budgets(budgets, input.schema_version); !r) return std::unexpected(std::move(r.error()));
  if (auto r = validate_input(input); !r) return std::unexpected(std::move(r.error()));

  Calendar calendar = Calendar::create(input.start_date, input.end_date);
  GoalMap goal_map;
  for (auto& g : goals) goal_map.insert_or_assign(g.id, std::move(g));
  if (auto r = calendar.add_budgets_from(goal_map, budgets); !r) return std::unexpected(std::move(r.error()));

  std::vector<Activity> activities;
  add_tasks_completed_today(calendar, activities, goal_map, input.tasks_completed_today);
  place(calendar, activities);
  add_simple_activities(calendar, activities, goal_map);
  add_budget_min_day_activities(calendar, activities);
  place(calendar, activities);
  add_budget_min_week_activities(calendar, activities);
  place(calendar, activities);
  add_budget_top_up_week_activities(calendar, activities);
  place(calendar, activities);
  place_postponed_as_best_effort(calendar, activities);

  calendar.log_impossible_activities(activities);
  return calendar.print_new(activities);
}

}  // namespace orvane::scheduler::reference
