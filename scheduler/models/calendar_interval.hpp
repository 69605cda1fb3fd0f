#pragma once
// CalendarInterval: one range of the calendar, free for a set of claiming
// activities or occupied by one; and ClaimSet, the claimant set.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "scheduler/models/interval.hpp"

namespace orvane::scheduler {

// A set of activity indexes as a bitset that grows with the largest index,
// with its size kept: membership, insertion, removal and size are O(1),
// iteration is ascending.
class ClaimSet {
 public:
  bool insert(std::size_t i) {
    const std::size_t w = i / 64;
    if (w >= words_.size()) words_.resize(w + 1, 0);
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    if (words_[w] & bit) return false;
    words_[w] |= bit;
    ++count_;
    return true;
  }
  bool erase(std::size_t i) {
    const std::size_t w = i / 64;
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    if (w >= words_.size() || !(words_[w] & bit)) return false;
    words_[w] &= ~bit;
    --count_;
    return true;
  }
  bool contains(std::size_t i) const {
    const std::size_t w = i / 64;
    return w < words_.size() && (words_[w] >> (i % 64)) & 1;
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear() {
    words_.clear();
    count_ = 0;
  }

  // Calls f(index) for every member, ascending.
  template <typename F>
  void for_each(F&& f) const {
    for (std::size_t w = 0; w < words_.size(); ++w) {
      for (std::uint64_t bits = words_[w]; bits; bits &= bits - 1) f(w * 64 + std::countr_zero(bits));
    }
  }
  std::vector<std::size_t> members() const {
    std::vector<std::size_t> out;
    out.reserve(count_);
    for_each([&](std::size_t i) { out.push_back(i); });
    return out;
  }

  bool operator==(const ClaimSet& o) const { return members() == o.members(); }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t count_ = 0;
};

struct Claimable {
  // Positions in the run's activity list of the activities that may use the range.
  ClaimSet claimants;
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
