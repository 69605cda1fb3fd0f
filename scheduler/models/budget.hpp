#pragma once
// CalendarBudget: the weekly bookkeeping of one input budget on the calendar,
// in slots. Weeks are counted from the window's start, not from a weekday.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scheduler/models/goal.hpp"
#include "scheduler/models/interval.hpp"
#include "scheduler/technical/date_time.hpp"

namespace orvane::scheduler {

// One week of one period (`period` set) or of the whole budget (`is_week`).
struct TimeBudget {
  std::optional<std::size_t> period;
  SlotIndex start = 0;
  SlotIndex end = 0;
  std::uint64_t scheduled = 0;
  std::uint64_t min = 0;
  std::uint64_t max = 0;
  bool is_week = false;
  // Budget clock of the last change of `scheduled`.
  std::uint64_t changed_at = 0;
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
  // Budget clock of the last change of any entry.
  std::uint64_t changed_at = 0;

  // An activity belongs to the budget when its goal id is the budget's id or
  // one of `goal_ids`.
  bool contains(std::string_view goal_id) const;

  // Counts the placed block [block_start, block_end) in every entry it falls
  // in, when `goal_id` belongs to the budget. `clock` stamps changed entries.
  void reduce_for_(DateTime calendar_start, std::string_view goal_id, SlotIndex block_start, SlotIndex block_end,
                   std::uint64_t clock = 0);

  // Builds the per-period tables of in-window slots over [0, slot_count);
  // afterwards counts take O(1).
  void prepare(DateTime calendar_start, SlotIndex slot_count);

  // Slots of [lo, hi) that the entry counts: all inside the entry's week for
  // the week entry, those in its period's window for a period entry.
  std::uint64_t count_in_entry(DateTime calendar_start, const TimeBudget& e, SlotIndex lo, SlotIndex hi) const;

  // Prefix counts of in-window slots, one table per period, once prepared.
  std::vector<std::vector<std::uint32_t>> window_prefix;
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

// slot_in_period_window from the slot's weekday and minute of day.
bool in_period_window(const BudgetPeriod& period, unsigned weekday, unsigned minute_of_day);

}  // namespace orvane::scheduler
