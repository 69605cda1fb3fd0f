#include "scheduler/services/activity_placer.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace orvane::scheduler {

namespace {

// Candidates in list order; final ones are dropped as the walk meets them.
std::optional<std::size_t> select_among(std::vector<Activity>& activities, std::vector<std::uint32_t>& candidates) {
  std::optional<std::size_t> best;
  std::uint64_t best_flex = 0;
  std::size_t kept = 0;
  std::size_t k = 0;
  for (; k < candidates.size(); ++k) {
    const std::uint32_t i = candidates[k];
    Activity& a = activities[i];
    if (!a.is_candidate()) continue;
    candidates[kept++] = i;
    if (!a.flexibility) a.flexibility = a.compute_flexibility();
    const std::uint64_t f = *a.flexibility;
    if (f == 0) {
      a.status = ActivityStatus::Impossible;
      --kept;
      continue;
    }
    if (f == 1) {
      best = i;
      ++k;
      break;
    }
    if (!best || f > best_flex) {
      best = i;
      best_flex = f;
    }
  }
  // Keep the unvisited tail as it is.
  for (; k < candidates.size(); ++k) candidates[kept++] = candidates[k];
  candidates.resize(kept);
  return best;
}

// Claimant-slots of the calendar from `origin` up to x, for ascending x:
// a cursor over the ranges, so a scan costs what it walks.
class Cumulative {
 public:
  Cumulative(const Calendar& calendar, SlotIndex origin)
      : calendar_(calendar), origin_(origin), range_(calendar.range_at(origin)) {}

  std::uint64_t at(SlotIndex x) {
    while (range_.end < x) {
      sum_ += weight() * (range_.end - std::max(range_.start, origin_));
      range_ = *calendar_.next(range_);
    }
    return sum_ + weight() * (x - std::max(range_.start, origin_));
  }

 private:
  std::uint64_t weight() const { return range_.occupied ? 0 : range_.claimants->size(); }

  const Calendar& calendar_;
  SlotIndex origin_;
  Calendar::Range range_;
  std::uint64_t sum_ = 0;
};

// The edges of the free ranges that reach into [s, e), ascending, each
// shifted by -shift and kept while in [low, high]: one stream of candidate
// offsets.
class EdgeStream {
 public:
  EdgeStream(const Calendar& calendar, SlotIndex s, SlotIndex e, std::int64_t shift, std::int64_t low,
             std::int64_t high)
      : calendar_(calendar), e_(e), shift_(shift), low_(low), high_(high), range_(calendar.range_at(s)) {
    advance();
  }

  bool done() const { return done_; }
  std::int64_t head() const { return head_; }
  void pop() { advance(); }

 private:
  void advance() {
    for (;;) {
      if (!range_) {
        done_ = true;
        return;
      }
      if (range_->start >= e_) {
        done_ = true;
        return;
      }
      std::int64_t x = 0;
      if (!range_->occupied && side_ == 0) {
        x = range_->start;
        side_ = 1;
      } else if (!range_->occupied && side_ == 1) {
        x = range_->end;
        side_ = 2;
      } else {
        range_ = calendar_.next(*range_);
        side_ = 0;
        continue;
      }
      const std::int64_t o = x - shift_;
      if (o > high_) {
        done_ = true;
        return;
      }
      if (o >= low_) {
        head_ = o;
        return;
      }
    }
  }

  const Calendar& calendar_;
  SlotIndex e_;
  std::int64_t shift_;
  std::int64_t low_;
  std::int64_t high_;
  std::optional<Calendar::Range> range_;
  int side_ = 0;
  std::int64_t head_ = 0;
  bool done_ = false;
};

}  // namespace

std::optional<std::size_t> select_next(std::vector<Activity>& activities) {
  std::vector<std::uint32_t> all(activities.size());
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  return select_among(activities, all);
}

std::optional<Interval> choose_block(const Calendar& calendar, const Activity& u) {
  const SlotIndex b = u.block_size;
  if (b == 1) {
    // A one-slot block costs the claimants of its slot, and every candidate is
    // the first or last slot of a free range: the winner is the first of the
    // least claimed slots.
    const auto slot = calendar.least_claimed_slot(u.compatible_intervals);
    if (!slot) return std::nullopt;
    return Interval{*slot, *slot + 1};
  }
  std::optional<Interval> best;
  std::uint64_t best_count = 0;
  for (const Interval& iv : u.compatible_intervals) {
    if (iv.length() < b) continue;
    const SlotIndex s = iv.start;
    const std::int64_t m = iv.end - s - b;
    // Candidate offsets: 0 and M, and every free-range edge x with the block
    // starting at it (offset x − s in (0, M]) or ending at it (x − s − b in
    // [0, M]). Both edge streams ascend, so they are merged, not sorted.
    EdgeStream starting(calendar, s, iv.end, s, 1, m);
    EdgeStream ending(calendar, s, iv.end, std::int64_t{s} + b, 0, m);
    Cumulative before(calendar, s);
    Cumulative through(calendar, s);
    std::int64_t last = -1;
    for (;;) {
      std::int64_t o = 0;
      if (last < 0) {
        o = 0;
      } else {
        while (!starting.done() && starting.head() <= last) starting.pop();
        while (!ending.done() && ending.head() <= last) ending.pop();
        if (!starting.done() && (ending.done() || starting.head() <= ending.head())) {
          o = starting.head();
        } else if (!ending.done()) {
          o = ending.head();
        } else if (last < m) {
          o = m;
        } else {
          break;
        }
      }
      last = o;
      const Interval block{static_cast<SlotIndex>(s + o), static_cast<SlotIndex>(s + o + b)};
      const std::uint64_t count = through.at(block.end) - before.at(block.start);
      // The activity claims every slot of its own ranges: a block costs at
      // least its length, and anything less means the calendar is broken.
      if (count < b) throw std::logic_error("When calling get conflicts a result is expected");
      if (!best || count < best_count) {
        best = block;
        best_count = count;
      }
      // Nothing can cost less than a block held by the activity alone.
      if (best_count == b) return best;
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
  std::vector<std::uint32_t> candidates;
  std::vector<std::uint32_t> budgeted;
  for (std::uint32_t i = 0; i < activities.size(); ++i) {
    Activity& a = activities[i];
    const bool in_budget = has_budgets && !calendar.budgets_of(a).empty();
    if (a.kind == ActivityKind::SimpleGoal && !a.deadline && a.status == ActivityStatus::Unprocessed && !in_budget) {
      a.status = ActivityStatus::Postponed;
    }
    if (a.is_candidate()) candidates.push_back(i);
    if (in_budget && a.status != ActivityStatus::Scheduled && a.status != ActivityStatus::Impossible) {
      budgeted.push_back(i);
    }
  }
  for (;;) {
    // Only activities of some budget are narrowed by budgets.
    std::size_t kept = 0;
    for (const std::uint32_t i : budgeted) {
      Activity& a = activities[i];
      if (a.status == ActivityStatus::Scheduled || a.status == ActivityStatus::Impossible) continue;
      budgeted[kept++] = i;
      calendar.update_compatible_intervals(a);
    }
    budgeted.resize(kept);
    const auto selected = select_among(activities, candidates);
    if (!selected) return;
    const std::size_t ui = *selected;
    Activity& u = activities[ui];
    const auto block = choose_block(calendar, u);
    if (!block) {
      u.status = ActivityStatus::Impossible;
      continue;
    }
    calendar.register_interval(*block, ui);
    calendar.count_block(u, *block);
    u.remaining -= std::min<std::uint64_t>(u.block_size, u.remaining);
    auto finish = [&u] {
      u.status = ActivityStatus::Scheduled;
      u.compatible_intervals.clear();
      u.flexibility.reset();
    };
    if (u.kind == ActivityKind::BudgetTopUpWeek) {
      for (const std::uint32_t bi : calendar.budgets_of(u)) {
        const auto& entries = calendar.budgets[bi].time_budgets;
        if (std::any_of(entries.begin(), entries.end(),
                        [](const TimeBudget& e) { return e.is_week && e.scheduled == e.max; })) {
          finish();
          break;
        }
      }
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
