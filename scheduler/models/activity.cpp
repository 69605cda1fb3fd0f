#include "scheduler/models/activity.hpp"

namespace orvane::scheduler {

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

}  // namespace orvane::scheduler
