#pragma once
// CalendarInterval: one range of the calendar, free for a set of claiming
// activities or occupied by one.

#include <cstddef>
#include <set>
#include <string>
#include <variant>

#include "scheduler/models/interval.hpp"

namespace orvane::scheduler {

struct Claimable {
  // Positions in the run's activity list of the activities that may use the range.
  std::set<std::size_t> claimants;
  bool operator==(const Claimable&) const = default;
};

struct Occupied {
  std::string goal_id;
  std::size_t activity_index = 0;
  bool operator==(const Occupied&) const = default;
};

using CalIntStatus = std::variant<Claimable, Occupied>;

struct CalendarInterval {
  SlotIndex start = 0;
  SlotIndex end = 0;
  CalIntStatus status;

  bool claimable() const { return std::holds_alternative<Claimable>(status); }
  bool operator==(const CalendarInterval&) const = default;
};

}  // namespace orvane::scheduler
