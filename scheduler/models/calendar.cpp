#include "scheduler/models/calendar.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

namespace orvane::scheduler {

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
    throw std::logic_error(fmt::format(
        "can't request an index more than 1 day outside of calendar bounds for date {}\n"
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
            if (e.is_week || slot_in_period_window(start_date_time, b.periods[*e.period], j)) ++count;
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
  if (days.size() > 2) out.tasks.assign(std::make_move_iterator(days.begin() + 1), std::make_move_iterator(days.end() - 1));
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

}  // namespace orvane::scheduler
