/*
 * Turns a budget's weekly and per-period limits into entries counted in slots, and adds each
 * placed block to the entries it overlaps. get_time_budgets_from lays out the entries, prepare
 * tabulates the daily windows once, and reduce_for_ then counts through count_in_entry. Slot 0
 * lies one day before the calendar's start, so the first week begins one day's slots in.
 */
#include "scheduler/models/budget.hpp"

#include <algorithm>

namespace orvane::scheduler {

bool CalendarBudget::contains(std::string_view goal_id) const {
  return goal_id == id || std::binary_search(goal_ids.begin(), goal_ids.end(), goal_id);
}

void CalendarBudget::reduce_for_(DateTime calendar_start, std::string_view goal_id, SlotIndex block_start,
                                 SlotIndex block_end, std::uint64_t clock) {
  if (block_start >= block_end || !contains(goal_id)) return;
  for (auto& e : time_budgets) {
    const std::uint64_t n = count_in_entry(calendar_start, e, block_start, block_end);
    // An entry the block does not touch keeps its old stamp, which lets
    // Calendar::update_compatible_intervals pass over it.
    if (n == 0) continue;
    e.scheduled += n;
    e.changed_at = clock;
    changed_at = clock;
  }
}

void CalendarBudget::prepare(DateTime calendar_start, SlotIndex slot_count) {
  const DateTime lower = add_days(calendar_start, -1);
  const unsigned m0 = minute_of_day(lower);
  const unsigned w0 = weekday_of(lower);
  window_prefix.assign(periods.size(), std::vector<std::uint32_t>(std::size_t{slot_count} + 1, 0));
  for (std::size_t k = 0; k < periods.size(); ++k) {
    auto& prefix = window_prefix[k];
    for (SlotIndex i = 0; i < slot_count; ++i) {
      // Minutes run from the midnight that begins slot 0's day. With m0 = 0, slot 300 gives 1500:
      // one weekday later, minute 60.
      const std::uint64_t minutes = m0 + std::uint64_t{5} * i;
      const bool in = in_period_window(periods[k], static_cast<unsigned>((w0 + minutes / 1440) % 7),
                                       static_cast<unsigned>(minutes % 1440));
      prefix[i + 1] = prefix[i] + (in ? 1 : 0);
    }
  }
}

std::uint64_t CalendarBudget::count_in_entry(DateTime calendar_start, const TimeBudget& e, SlotIndex lo,
                                             SlotIndex hi) const {
  const SlotIndex from = std::max(lo, e.start);
  const SlotIndex to = std::min(hi, e.end);
  if (from >= to) return 0;
  // A week entry has no period, so it must return before the lookups below dereference e.period.
  if (e.is_week) return to - from;
  if (!window_prefix.empty()) {
    const auto& prefix = window_prefix[*e.period];
    const SlotIndex last = static_cast<SlotIndex>(prefix.size() - 1);
    // Inside the table the difference of two prefixes is the count; slots past its end are tested
    // one by one below.
    if (to <= last) return prefix[to] - prefix[from];
  }
  std::uint64_t n = 0;
  for (SlotIndex i = from; i < to; ++i) n += slot_in_period_window(calendar_start, periods[*e.period], i) ? 1 : 0;
  return n;
}

std::vector<TimeBudget> get_time_budgets_from(SlotIndex window_slots, const Budget& budget) {
  std::vector<TimeBudget> out;
  // Rounded up, so a window one slot longer than a week gets a second full week.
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

bool slot_in_period_window(DateTime calendar_start, const BudgetPeriod& period, SlotIndex slot) {
  const DateTime t = date_time_of_index(calendar_start, slot);
  return in_period_window(period, weekday_of(t), minute_of_day(t));
}

bool in_period_window(const BudgetPeriod& period, unsigned weekday, unsigned minute_of_day) {
  if (!on_day(period, weekday)) return false;
  const std::uint64_t f = minute_of_day / 5;
  const Amount a = period.window.after_time;
  const Amount z = period.window.before_time;
  if (a < z) return a <= f && f < z;
  // The window runs past midnight, or covers the whole day when both ends are equal. From 264 to
  // 72, slots 270 and 30 of a day are in and 100 is out, each judged by its own weekday.
  return f >= a || f < z;
}

}  // namespace orvane::scheduler
