#pragma once
// WeightTree: per-slot weights under range additions, with range minimums and
// the first slot of a range at or below a bound, each in O(log N). The
// calendar keeps each slot's claimant count in one, so the least contested
// slot of an activity's ranges is found without walking them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvane::scheduler {

class WeightTree {
 public:
  explicit WeightTree(std::size_t n = 0);

  // Adds d to the weights of [l, r).
  void add(std::size_t l, std::size_t r, std::int64_t d);
  // Least weight in [l, r), l < r.
  std::int64_t min(std::size_t l, std::size_t r) const;
  // First slot of [l, r) whose weight is at most t.
  std::optional<std::size_t> first_at_most(std::size_t l, std::size_t r, std::int64_t t) const;

 private:
  void add(std::size_t node, std::size_t nl, std::size_t nr, std::size_t l, std::size_t r, std::int64_t d);
  std::int64_t min(std::size_t node, std::size_t nl, std::size_t nr, std::size_t l, std::size_t r) const;
  std::optional<std::size_t> first(std::size_t node, std::size_t nl, std::size_t nr, std::size_t l, std::size_t r,
                                   std::int64_t t, std::int64_t above) const;

  std::size_t n_;
  // min_[v] is the least weight below v including v's own pending addition add_[v].
  std::vector<std::int64_t> min_;
  std::vector<std::int64_t> add_;
};

}  // namespace orvane::scheduler
