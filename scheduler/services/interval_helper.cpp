/*
 * Narrows one slot range down to where an activity may go by cutting pieces out of it.
 * get_compatible_intervals turns its date-times into slot indices and hands each kind of exclusion
 * to subtract_intervals, which needs an ascending remove list. Not-on ranges can come in any
 * order, so they are subtracted one by one; the other two lists are built in ascending order and
 * go in whole.
 */
#include "scheduler/services/interval_helper.hpp"

#include <algorithm>
#include <array>

namespace orvane::scheduler {

std::vector<Interval> subtract_intervals(const std::vector<Interval>& base, const std::vector<Interval>& remove) {
  std::vector<Interval> out;
  out.reserve(base.size() + remove.size());
  for (const Interval& r : base) {
    // `cur` is where the part of r still left begins. Base [0, 10) less [2, 4) and [6, 12) yields
    // [0, 2) and [4, 6); the last cut reaches past r's end, so no tail follows.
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
  // Time before the placement start is past: nothing is placed there.
  if (calendar.placement_start && start < *calendar.placement_start) start = *calendar.placement_start;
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
        // Clamped because `keep` holds a single day; a larger z would write past it.
        const std::uint64_t zc = std::min<std::uint64_t>(z, kSlotsPerDay);
        if (a < z) {
          for (std::uint64_t s = a; s < zc; ++s) keep[s] = true;
        } else {
          // A window that ends at or before its start wraps within the same weekday's slots: a =
          // 264 and z = 72 keep 264 to the day's end and 0 to 71. Equal bounds keep the whole day.
          for (std::uint64_t s = a; s < kSlotsPerDay; ++s) keep[s] = true;
          for (std::uint64_t s = 0; s < zc; ++s) keep[s] = true;
        }
      }
      // No period covers this weekday, so the whole day goes; an empty period list thus excludes
      // every day.
      if (!any) {
        if (!excluded.empty() && excluded.back().end == b) {
          excluded.back().end = b + kSlotsPerDay;
        } else {
          excluded.push_back({b, b + kSlotsPerDay});
        }
        continue;
      }
      // Runs of excluded slots go in as one range: subtracting adjacent
      // ranges one by one gives the same result.
      for (SlotIndex s = 0; s < kSlotsPerDay; ++s) {
        if (keep[s]) continue;
        if (!excluded.empty() && excluded.back().end == b + s) {
          ++excluded.back().end;
        } else {
          excluded.push_back({b + s, b + s + 1});
        }
      }
    }
    result = subtract_intervals(result, excluded);
  }
  std::vector<Interval> occupied;
  for (std::optional<Calendar::Range> r = calendar.range_at(0); r; r = calendar.next(*r)) {
    if (r->occupied) occupied.push_back({r->start, r->end});
  }
  return subtract_intervals(result, occupied);
}

}  // namespace orvane::scheduler
