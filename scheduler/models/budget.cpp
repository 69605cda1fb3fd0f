#include "scheduler/models/budget.hpp"

#include <algorithm>

namespace orvane::scheduler {

bool CalendarBudget::contains(std::string_view goal_id) const {
  return goal_id == id || std::binary_search(goal_ids.begin(), goal_ids.end(), goal_id);
}

void CalendarBudget::reduce_for_(DateTime calendar_start, std::string_view goal_id, SlotIndex block_start,
                                 SlotIndex block_end) {
  if (block_start >= block_end || !contains(goal_id)) return;
  for (auto& e : time_budgets) {
    for (SlotIndex i = std::max(block_start, e.start); i < std::min(block_end, e.end); ++i) {
      if (e.is_week || slot_in_period_window(calendar_start, periods[*e.period], i)) ++e.scheduled;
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

bool slot_in_period_window(DateTime calendar_start, const BudgetPeriod& period, SlotIndex slot) {
  const DateTime t = date_time_of_index(calendar_start, slot);
  if (!on_day(period, weekday_of(t))) return false;
  const std::uint64_t f = minute_of_day(t) / 5;
  const Amount a = period.window.after_time;
  const Amount z = period.window.before_time;
  if (a < z) return a <= f && f < z;
  return f >= a || f < z;
}

}  // namespace orvane::scheduler
