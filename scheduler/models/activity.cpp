/*
 * Cuts a stretch of slots out of an activity's compatible ranges and counts how many block
 * positions are left in them. A cut keeps the ranges ascending and disjoint, and whatever leaves
 * them is appended to incompatible_intervals, which Calendar::occupy reads later to withdraw
 * claims. A cut that touches a range also drops the cached flexibility.
 */
#include "scheduler/models/activity.hpp"

#include <algorithm>

namespace orvane::scheduler {

void Activity::remove_interval(Interval removal) {
  if (removal.empty()) return;
  const SlotIndex a = removal.start;
  const SlotIndex b = removal.end;
  // The ranges are ascending and disjoint: only those from the first ending
  // after a up to the last starting before b are touched, in place.
  auto& list = compatible_intervals;
  const auto first = std::partition_point(list.begin(), list.end(), [a](const Interval& r) { return r.end <= a; });
  auto last = first;
  while (last != list.end() && last->start < b) ++last;
  if (first == last) return;
  flexibility.reset();
  if (last - first == 1) {
    // The usual case: one range cut, its rests written in place.
    const Interval r = *first;
    incompatible_intervals.push_back({std::max(a, r.start), std::min(b, r.end)});
    std::optional<Interval> left;
    std::optional<Interval> right;
    if (r.start < a) {
      const Interval piece{r.start, a};
      // A rest stays only if it still holds a whole block. With block_size 6, cutting [15, 20) out
      // of [10, 30) gives up [10, 15), five slots long, and keeps [20, 30).
      if (piece.length() >= block_size) {
        left = piece;
      } else {
        incompatible_intervals.push_back(piece);
      }
    }
    if (b < r.end) {
      const Interval piece{b, r.end};
      if (piece.length() >= block_size) {
        right = piece;
      } else {
        incompatible_intervals.push_back(piece);
      }
    }
    if (left && right) {
      *first = *left;
      // The left rest is written before this insert, which may reallocate the list and leave first
      // invalid.
      list.insert(first + 1, *right);
    } else if (left || right) {
      *first = left ? *left : *right;
    } else {
      list.erase(first);
    }
    return;
  }
  std::vector<Interval> rests;
  for (auto it = first; it != last; ++it) {
    const Interval r = *it;
    incompatible_intervals.push_back({std::max(a, r.start), std::min(b, r.end)});
    if (r.start < a) {
      const Interval left{r.start, a};
      (left.length() >= block_size ? rests : incompatible_intervals).push_back(left);
    }
    if (b < r.end) {
      const Interval right{b, r.end};
      (right.length() >= block_size ? rests : incompatible_intervals).push_back(right);
    }
  }
  const auto at = list.erase(first, last);
  list.insert(at, rests.begin(), rests.end());
}

std::uint64_t Activity::compute_flexibility() const {
  std::uint64_t total = 0;
  for (const Interval& r : compatible_intervals) {
    // A range of 10 slots with blocks of 4 gives 7 positions; the test keeps shorter ranges from
    // taking the subtraction below zero.
    if (r.length() >= block_size) total += r.length() - block_size + 1;
  }
  return total;
}

}  // namespace orvane::scheduler
