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

// Conflict counts of blocks inside one compatible interval: the claimable
// ranges across it with a running sum of claimant-slots, so a block's count
// is a difference of two lookups.
class IntervalWeights {
 public:
  IntervalWeights(const Calendar& calendar, Interval iv) {
    sum_.push_back(0);
    for (std::optional<Calendar::Range> r = calendar.range_at(iv.start); r && r->start < iv.end; r = calendar.next(*r)) {
      const SlotIndex s = std::max(r->start, iv.start);
      const SlotIndex e = std::min(r->end, iv.end);
      const std::uint64_t per_slot = r->occupied ? 0 : r->claimants->size();
      starts_.push_back(s);
      weight_.push_back(per_slot);
      claimable_.push_back(!r->occupied);
      sum_.push_back(sum_.back() + per_slot * (e - s));
      ends_.push_back(e);
      // Edges of free ranges, as offsets from the interval's start.
      if (!r->occupied) edges_.push_back({r->start, r->end});
    }
  }

  // Σ over the claimable ranges overlapping the block of overlap × claimants.
  std::uint64_t count(Interval block) const {
    const std::size_t first = piece_of(block.start);
    const std::size_t last = piece_of(block.end - 1);
    bool any = false;
    for (std::size_t k = first; k <= last && !any; ++k) any = claimable_[k];
    if (!any) throw std::logic_error("When calling get conflicts a result is expected");
    return prefix(block.end, last) - prefix(block.start, first);
  }

  const std::vector<Interval>& free_ranges() const { return edges_; }

 private:
  std::size_t piece_of(SlotIndex x) const {
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), x) - starts_.begin()) - 1;
  }
  // Claimant-slots of the interval before x, x inside piece k (or its end).
  std::uint64_t prefix(SlotIndex x, std::size_t k) const { return sum_[k] + weight_[k] * (x - starts_[k]); }

  std::vector<SlotIndex> starts_;
  std::vector<SlotIndex> ends_;
  std::vector<std::uint64_t> weight_;
  std::vector<bool> claimable_;
  std::vector<std::uint64_t> sum_;
  std::vector<Interval> edges_;
};

}  // namespace

std::optional<std::size_t> select_next(std::vector<Activity>& activities) {
  std::vector<std::uint32_t> all(activities.size());
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  return select_among(activities, all);
}

std::optional<Interval> choose_block(const Calendar& calendar, const Activity& u) {
  const SlotIndex b = u.block_size;
  std::optional<Interval> best;
  std::uint64_t best_count = 0;
  std::vector<SlotIndex> offsets;
  for (const Interval& iv : u.compatible_intervals) {
    if (iv.length() < b) continue;
    const SlotIndex s = iv.start;
    const SlotIndex m = iv.end - s - b;
    const IntervalWeights weights(calendar, iv);
    offsets.assign({0, m});
    for (const Interval& c : weights.free_ranges()) {
      if (s < c.start && c.start - s <= m) offsets.push_back(c.start - s);
      if (c.start >= s + b && c.start - s - b <= m) offsets.push_back(c.start - s - b);
      if (c.end - s <= m) offsets.push_back(c.end - s);
      if (c.end >= s + b && c.end - s - b <= m) offsets.push_back(c.end - s - b);
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    for (const SlotIndex o : offsets) {
      const Interval block{s + o, s + o + b};
      const std::uint64_t count = weights.count(block);
      if (!best || count < best_count) {
        best = block;
        best_count = count;
      }
      // The activity claims every slot of its own ranges, so no block costs
      // less than its own length: nothing after this one can win.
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
