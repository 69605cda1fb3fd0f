#include "scheduler/services/activity_placer.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>

namespace orvane::scheduler {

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
      const bool week_full = std::any_of(calendar.budgets.begin(), calendar.budgets.end(), [&](const CalendarBudget& b) {
        return b.contains(u.goal_id) && std::any_of(b.time_budgets.begin(), b.time_budgets.end(), [](const TimeBudget& e) {
                 return e.is_week && e.scheduled == e.max;
               });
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

}  // namespace orvane::scheduler
