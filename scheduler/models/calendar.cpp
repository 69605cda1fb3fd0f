/*
 * Keeps the run's time line as five-minute slots grouped into ranges of equal state, and narrows
 * activities as blocks and budgets fill it. A bit in starts_ marks the first slot of each range,
 * and only that slot's entry in state_ counts for the range. weights_ mirrors the state slot by
 * slot, so every change of claimants or occupancy must be matched there. Claims come in through
 * register_interval, occupy replaces them with blocks, and count_block advances the budget clock
 * that update_compatible_intervals compares against. Budgets must be added before the first
 * activity looks up its own, and shortfalls logged before the output is printed.
 */
#include "scheduler/models/calendar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <set>
#include <stdexcept>

namespace orvane::scheduler {

namespace {

// Heavier than any claimant count, so an occupied slot is never the least claimed.
constexpr std::int64_t kOccupiedWeight = std::int64_t{1} << 40;

}  // namespace

Calendar Calendar::create(DateTime start, DateTime end) {
  Calendar c;
  c.start_date_time = start;
  c.end_date_time = end;
  const auto span = static_cast<std::uint64_t>(whole_seconds_between(start, end));
  // One extra day lies on each side of the window, and a part slot at the end is dropped. Seven
  // days give 2016 + 576 = 2592 slots.
  c.n_ = static_cast<SlotIndex>(span / 300 + 2 * kSlotsPerDay);
  const DateTime lower = add_days(start, -1);
  c.lower_minute_ = minute_of_day(lower);
  c.lower_weekday_ = weekday_of(lower);
  c.starts_.assign(c.n_ / 64 + 1, 0);
  c.starts_[0] = 1;
  c.state_.resize(c.n_);
  c.weights_ = WeightTree(c.n_);
  return c;
}

SlotIndex Calendar::get_index_of(DateTime t) const {
  const DateTime lower = add_days(start_date_time, -1);
  // Both bounds are allowed, so a time exactly one day after the end yields n_, which can end a
  // range but is not a slot to read.
  if (t < lower || t > add_days(end_date_time, 1)) {
    throw std::logic_error(
        fmt::format("can't request an index more than 1 day outside of calendar bounds for date {}\n"
                    "Calendar starts at {} and ends at {}",
                    format_date_time(t), format_date_time(start_date_time), format_date_time(end_date_time)));
  }
  return static_cast<SlotIndex>(whole_seconds_between(lower, t) / 300);
}

SlotIndex Calendar::start_of(SlotIndex i) const {
  std::size_t w = i / 64;
  // Keeps the bits up to and including i. For i = 70 that is word 1 shifted by 57, leaving bits 0
  // to 6; the highest one set is the start.
  std::uint64_t bits = starts_[w] & (~std::uint64_t{0} >> (63 - i % 64));
  while (bits == 0) bits = starts_[--w];  // slot 0 always starts a range
  return static_cast<SlotIndex>(w * 64 + 63 - std::countl_zero(bits));
}

SlotIndex Calendar::next_start(SlotIndex i) const {
  const SlotIndex from = i + 1;
  if (from >= n_) return n_;
  std::size_t w = from / 64;
  // Masks off the bits up to i. When no later start is set, the range runs to the end of the
  // calendar and n_ is returned.
  std::uint64_t bits = starts_[w] & (~std::uint64_t{0} << (from % 64));
  while (bits == 0) {
    if (++w >= starts_.size()) return n_;
    bits = starts_[w];
  }
  return std::min(n_, static_cast<SlotIndex>(w * 64 + std::countr_zero(bits)));
}

void Calendar::split_at(SlotIndex x) {
  if (x == 0 || x >= n_ || is_start(x)) return;
  // The state is copied before the bit is set, since start_of(x) would otherwise find x itself.
  // Both halves hold the same state, so the weights need no change.
  state_[x] = state_[start_of(x)];
  starts_[x / 64] |= std::uint64_t{1} << (x % 64);
}

Calendar::Range Calendar::range_at(SlotIndex i) const {
  const SlotIndex s = start_of(i);
  const auto& st = state_[s];
  // The pointers lead into state_, so later claims or blocks on this range show through them.
  return {s, next_start(s), st.occupied, &st.goal_id, &st.claimants};
}

std::optional<Calendar::Range> Calendar::next(const Range& r) const {
  // The end of a range is either n_ or the start of the following range, so its state can be read
  // without a search.
  if (r.end >= n_) return std::nullopt;
  const auto& st = state_[r.end];
  return Range{r.end, next_start(r.end), st.occupied, &st.goal_id, &st.claimants};
}

std::optional<SlotIndex> Calendar::least_claimed_slot(const std::vector<Interval>& ranges) const {
  std::optional<Interval> where;
  std::int64_t least = 0;
  for (Interval r : ranges) {
    r.end = std::min(r.end, n_);
    if (r.empty()) continue;
    const std::int64_t w = weights_.min(r.start, r.end);
    // Strictly less, so on a tie the earlier range in the list wins: minima of 3, 1 and 1 pick the
    // second.
    if (!where || w < least) {
      where = r;
      least = w;
    }
  }
  if (!where) return std::nullopt;
  // An occupied slot comes back only when every slot in the given ranges is occupied. The minimum
  // was found in this same range, so the search has a result.
  return static_cast<SlotIndex>(*weights_.first_at_most(where->start, where->end, least));
}

std::vector<CalendarInterval> Calendar::intervals() const {
  std::vector<CalendarInterval> out;
  for (SlotIndex s = 0; s < n_;) {
    const SlotIndex e = next_start(s);
    const auto& st = state_[s];
    if (st.occupied) {
      out.push_back({s, e, Occupied{st.goal_id, st.activity}});
    } else {
      out.push_back({s, e, Claimable{st.claimants}});
    }
    s = e;
  }
  return out;
}

// Keeps one hull around all the ranges an activity has registered, gaps included. It only bounds
// the search for claims in occupy, so it may be wider than the claims themselves.
void Calendar::widen_claimed(std::size_t a, Interval r) {
  if (a >= claimed_.size()) claimed_.resize(a + 1, Interval{0, 0});
  Interval& c = claimed_[a];
  if (c.empty()) {
    c = r;
  } else {
    c.start = std::min(c.start, r.start);
    c.end = std::max(c.end, r.end);
  }
}

void Calendar::register_interval(Interval interval, std::size_t activity) {
  interval.end = std::min(interval.end, n_);
  if (interval.empty()) return;
  // Splitting at both edges first makes the claim cover exactly the interval instead of the whole
  // ranges around it.
  split_at(interval.start);
  split_at(interval.end);
  for (SlotIndex s = interval.start; s < interval.end;) {
    const SlotIndex e = next_start(s);
    // insert reports whether the claim is new, so registering the same slots twice raises their
    // weight once.
    if (!state_[s].occupied && state_[s].claimants.insert(activity)) weights_.add(s, e, 1);
    s = e;
  }
  widen_claimed(activity, interval);
}

std::expected<void, SchedulerError> Calendar::add_budgets_from(const GoalMap& goals, const std::vector<Budget>& input) {
  // All the input is checked before the first budget is appended, so an error leaves budgets as it
  // was.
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
  // The two margin days are taken off again, because budget weeks are laid out over the window
  // alone.
  const SlotIndex window_slots = n_ > 2 * kSlotsPerDay ? n_ - 2 * kSlotsPerDay : 0;
  for (const auto& b : input) {
    CalendarBudget cb;
    cb.id = b.id;
    cb.title = b.title.value_or(b.id);
    for (const auto& [id, g] : goals) {
      if (g.budget_id == b.id) cb.goal_ids.push_back(id);
    }
    // CalendarBudget::contains searches this list by bisection, so it has to be ascending whatever
    // the order of the map.
    std::sort(cb.goal_ids.begin(), cb.goal_ids.end());
    cb.time_budgets = get_time_budgets_from(window_slots, b);
    cb.periods = b.periods;
    cb.prepare(start_date_time, n_);
    budgets.push_back(std::move(cb));
  }
  return {};
}

const std::vector<std::uint32_t>& Calendar::budgets_of(Activity& u) const {
  // The positions are looked up once per activity and then reused; a budget added afterwards would
  // not be noticed.
  if (!u.budgets_known) {
    u.budget_indices.clear();
    for (std::uint32_t i = 0; i < budgets.size(); ++i) {
      if (budgets[i].contains(u.goal_id)) u.budget_indices.push_back(i);
    }
    u.budgets_known = true;
  }
  return u.budget_indices;
}

void Calendar::count_block(Activity& u, Interval block) {
  if (budgets_of(u).empty()) return;
  // The clock moves before the entries are stamped, so their stamp is later than any narrowing
  // done so far.
  ++clock_;
  for (const std::uint32_t i : u.budget_indices) {
    budgets[i].reduce_for_(start_date_time, u.goal_id, block.start, block.end, clock_);
  }
}

void Calendar::occupy(Interval block, std::size_t a, std::vector<Activity>& activities) {
  block.end = std::min(block.end, n_);
  if (block.empty()) return;
  std::vector<std::size_t> affected;
  const std::string& goal_id = activities[a].goal_id;
  // Marking works on whole ranges, from the one holding block.start to the one reaching block.end.
  // first and covered_end record the span really marked, which can be wider than the block.
  const SlotIndex first = start_of(block.start);
  SlotIndex covered_end = first;
  for (SlotIndex s = first; s < block.end; s = next_start(s)) {
    auto& st = state_[s];
    if (!st.occupied) {
      st.claimants.for_each([&](std::size_t t) {
        Activity& act = activities[t];
        act.remove_interval(block);
        // Only activities with lost ranges have claims to withdraw.
        if (t == a || act.incompatible_intervals.empty()) return;
        if (t >= affected_mark_.size()) affected_mark_.resize(activities.size(), 0);
        // A mark of affected_stamp_ + 1 means already listed in this call. Raising the stamp after
        // the loop makes all marks stale at once, so the array need not be cleared.
        if (affected_mark_[t] == affected_stamp_ + 1) return;
        affected_mark_[t] = affected_stamp_ + 1;
        affected.push_back(t);
      });
      // The weight so far equals the number of claimants, so the sum is exactly kOccupiedWeight:
      // with 3 claimants, 3 + (kOccupiedWeight - 3). This has to come before the claimants are
      // cleared.
      weights_.add(s, next_start(s), kOccupiedWeight - static_cast<std::int64_t>(st.claimants.size()));
      st.claimants.clear();
    }
    st.occupied = true;
    st.goal_id = goal_id;
    st.activity = a;
    covered_end = next_start(s);
  }
  // The caller must set the status to Scheduled before calling for this to run; an activity with
  // slots still to place keeps its other claims.
  if (activities[a].status == ActivityStatus::Scheduled && a < claimed_.size() && !claimed_[a].empty()) {
    // Outside the block: a finished activity withdraws every claim it holds.
    const Interval hull = claimed_[a];
    for (SlotIndex s = start_of(std::min(hull.start, n_ - 1)); s < hull.end; s = next_start(s)) {
      if (s >= first && s < covered_end) continue;
      if (!state_[s].occupied && state_[s].claimants.erase(a)) weights_.add(s, next_start(s), -1);
    }
  }
  ++affected_stamp_;
  for (const std::size_t t : affected) {
    auto& lost = activities[t].incompatible_intervals;
    for (Interval r : lost) {
      // Registering and then withdrawing over r leaves t without claims
      // there and the calendar split at r's edges.
      r.end = std::min(r.end, n_);
      if (r.empty()) continue;
      split_at(r.start);
      split_at(r.end);
      for (SlotIndex s = r.start; s < r.end; s = next_start(s)) {
        // The weight drops only where a claim was really erased, so overlapping lost ranges do not
        // lower it twice.
        if (!state_[s].occupied && state_[s].claimants.erase(t)) weights_.add(s, next_start(s), -1);
      }
    }
    lost.clear();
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
  const auto& mine = budgets_of(u);
  if (mine.empty()) return;
  const bool first = !u.narrowed_at;
  const std::uint64_t seen = u.narrowed_at.value_or(0);
  // An entry no block has touched keeps stamp 0, which is never later than seen, so the first
  // narrowing has to accept all entries outright.
  const auto changed = [&](const TimeBudget& e) { return first || e.changed_at > seen; };
  if (!first) {
    bool any = false;
    for (const std::uint32_t bi : mine) any = any || budgets[bi].changed_at > seen;
    if (!any) return;
  }
  // Recorded before anything is removed, so the early return below counts as a narrowing too.
  u.narrowed_at = clock_;
  const std::uint64_t n = n_;
  const auto clamp = [n](std::uint64_t v) { return static_cast<SlotIndex>(std::min(v, n)); };
  // Full entries. One that was already full at the last narrowing has had its
  // windows removed then, so only newly full ones remove anything now.
  for (const std::uint32_t bi : mine) {
    const auto& b = budgets[bi];
    for (const auto& e : b.time_budgets) {
      // An entry with a maximum of 0 is full before anything is placed, so its windows go at the
      // first narrowing.
      if (e.scheduled != e.max) continue;
      if (e.is_week) {
        u.compatible_intervals.clear();
        u.flexibility.reset();
        return;
      }
      if (!changed(e)) continue;
      const auto& p = b.periods[*e.period];
      const std::uint64_t a = p.window.after_time;
      const std::uint64_t z = p.window.before_time;
      // Steps from day to day. The window's ends are added to i as slots of the day, so i has to
      // be the first slot of a day.
      for (std::uint64_t i = e.start; i < e.end && i < n; i += kSlotsPerDay) {
        if (!on_day(p, weekday_of_index(i))) continue;
        if (a < z) {
          u.remove_interval({clamp(i + a), clamp(i + z)});
        } else {
          // A window past midnight is cut as two pieces of the same day, since in_period_window
          // judges each slot by its own weekday. From 264 to 72, the day loses its slots 264 to
          // 287 and 0 to 71.
          u.remove_interval({clamp(i + a), clamp(i + kSlotsPerDay)});
          u.remove_interval({clamp(i), clamp(i + z)});
        }
      }
    }
  }
  // Capacity: a block start is lost when the block would take more of an
  // entry than is left. Only entries with less spare than a block can refuse
  // one, and only entries whose count moved since the last narrowing can
  // refuse a start that was accepted then.
  const SlotIndex bs = u.block_size;
  std::vector<SlotIndex> marked;
  for (const std::uint32_t bi : mine) {
    const auto& b = budgets[bi];
    for (const auto& e : b.time_budgets) {
      // An entry filled beyond its maximum has no spare, and the test keeps the unsigned
      // difference from wrapping.
      const std::uint64_t spare = e.max > e.scheduled ? e.max - e.scheduled : 0;
      if (spare >= bs || !changed(e)) continue;
      for (const Interval& r : u.compatible_intervals) {
        if (r.length() < bs) continue;
        // The earliest start whose block still reaches into the entry. With e.start 288 and blocks
        // of 12 it is 277, as [277, 289) takes slot 288.
        const SlotIndex lo = std::max(r.start, e.start > bs - 1 ? e.start - (bs - 1) : 0);
        const SlotIndex hi = std::min(r.end - bs + 1, e.end);  // starts c < hi
        for (SlotIndex c = lo; c < hi; ++c) {
          // For a period entry only the slots inside its window count, so a block can lie mostly
          // outside and still fit: with 4 to spare, one of 12 slots with 3 in the window is
          // accepted.
          const std::uint64_t count = b.count_in_entry(start_date_time, e, c, c + bs);
          if (count != 0 && count > spare) marked.push_back(c);
        }
      }
    }
  }
  if (marked.empty()) return;
  // Starts are gathered first because remove_interval changes the very list walked above. Several
  // entries can refuse the same start, hence the removal of duplicates.
  std::sort(marked.begin(), marked.end());
  marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
  for (const SlotIndex c : marked) u.remove_interval({c, c + 1});
}

void Calendar::log_impossible_activities(const std::vector<Activity>& activities) {
  const SlotIndex window_end = get_index_of(end_date_time);
  for (const auto& b : budgets) {
    for (const auto& e : b.time_budgets) {
      // A period entry is reported only if its week ends before the window does, while a week
      // entry below may end right on it. A minimum of 24 slots with 18 scheduled is reported as 30
      // minutes.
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
    // Top-up activities, and those with no deadline or one after the calendar's end, are not
    // reported.
    if (a.status == ActivityStatus::Impossible && a.deadline && a.kind != ActivityKind::BudgetTopUpWeek &&
        *a.deadline <= end_date_time) {
      impossible_activities.push_back({a.goal_id, a.remaining * 5, a.start, a.deadline});
    }
  }
}

Output Calendar::print_new(const std::vector<Activity>& activities) {
  std::vector<CalendarInterval> merged;
  for (SlotIndex s = 0; s < n_;) {
    const SlotIndex e = next_start(s);
    const auto& st = state_[s];
    if (!merged.empty()) {
      auto& cur = merged.back();
      const auto* co = std::get_if<Occupied>(&cur.status);
      // Free ranges merge whatever their claimants, and occupied ones by goal even across
      // activities; the merged range keeps the first one's activity, which supplies its title.
      if ((co && st.occupied && co->goal_id == st.goal_id) || (!co && !st.occupied)) {
        cur.end = e;
        s = e;
        continue;
      }
    }
    if (st.occupied) {
      merged.push_back({s, e, Occupied{st.goal_id, st.activity}});
    } else {
      merged.push_back({s, e, Claimable{}});
    }
    s = e;
  }
  std::vector<CalendarInterval> split;
  split.reserve(merged.size() + n_ / kSlotsPerDay + 1);
  for (const auto& c : merged) {
    // The first day border at or after the start: 300 gives 576, and 288 stays 288.
    const SlotIndex d = (c.start + kSlotsPerDay - 1) / kSlotsPerDay * kSlotsPerDay;
    if (c.end <= d) {
      split.push_back(c);
      continue;
    }
    if (c.start < d) split.push_back({c.start, d, c.status});
    SlotIndex x = d;
    // Stops while a piece is still left, so the push after the loop is never empty. [300, 900)
    // becomes [300, 576), [576, 864) and [864, 900).
    for (; x + kSlotsPerDay < c.end; x += kSlotsPerDay) split.push_back({x, x + kSlotsPerDay, c.status});
    split.push_back({x, c.end, c.status});
  }
  auto days = transform_intervals_to_day_tasks(split, activities, start_date_time);
  Output out;
  // The first and last day entries are dropped; for a window of whole days these are the margins
  // added by create. With two entries or fewer there are no tasks.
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
    // Ranges must come in ascending order, as a day is closed as soon as a range from a later one
    // appears.
    if (current_day < day_start) {
      if (!current.empty()) {
        days.push_back({std::move(current), date_of(date_time_of_index(calendar_start, current_day))});
      }
      current = {};
      current_day = day_start;
    }
    // A range is cut at the end of its first day and the rest is not carried over, so callers
    // split ranges at day borders beforehand, as print_new does.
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
    // Tasks of the first day all get number 0 without using it up, so numbering begins at 0 with
    // the first day print_new keeps.
    if (day_start != 0) ++number;
  }
  if (!current.empty()) days.push_back({std::move(current), date_of(date_time_of_index(calendar_start, current_day))});
  return days;
}

}  // namespace orvane::scheduler
