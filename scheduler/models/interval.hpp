#pragma once
// Interval: a half-open range of calendar slot indexes.

#include <cstdint>

namespace orvane::scheduler {

using SlotIndex = std::uint32_t;

// The slots [start, end).
struct Interval {
  SlotIndex start = 0;
  SlotIndex end = 0;

  SlotIndex length() const { return end > start ? end - start : 0; }
  bool empty() const { return end <= start; }
  bool operator==(const Interval&) const = default;
};

// Slots a day and a week on the 5-minute grid.
inline constexpr SlotIndex kSlotsPerDay = 288;
inline constexpr SlotIndex kSlotsPerWeek = 7 * kSlotsPerDay;

}  // namespace orvane::scheduler
