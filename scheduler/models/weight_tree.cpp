/*
 * Additions rest on the highest nodes whose span lies wholly inside the range and are never pushed
 * down to the children. A query therefore has to account for the ancestors it passes: the minimum
 * adds them while returning, the search carries their sum downward. Node 1 spans [0, n_), and node
 * v halves its span between 2v and 2v + 1.
 */
#include "scheduler/models/weight_tree.hpp"

#include <algorithm>
#include <limits>

namespace orvane::scheduler {

WeightTree::WeightTree(std::size_t n) : n_(n), min_(4 * std::max<std::size_t>(n, 1), 0), add_(min_.size(), 0) {}

void WeightTree::add(std::size_t l, std::size_t r, std::int64_t d) {
  if (l < r && d != 0) add(1, 0, n_, l, std::min(r, n_), d);
}

void WeightTree::add(std::size_t node, std::size_t nl, std::size_t nr, std::size_t l, std::size_t r, std::int64_t d) {
  if (r <= nl || nr <= l) return;
  if (l <= nl && nr <= r) {
    min_[node] += d;
    add_[node] += d;
    return;
  }
  const std::size_t mid = (nl + nr) / 2;
  add(2 * node, nl, mid, l, r, d);
  add(2 * node + 1, mid, nr, l, r, d);
  // Children at 3 and 5 under a pending 2 give 5; the children themselves don't know of that 2.
  min_[node] = std::min(min_[2 * node], min_[2 * node + 1]) + add_[node];
}

std::int64_t WeightTree::min(std::size_t l, std::size_t r) const { return min(1, 0, n_, l, std::min(r, n_)); }

std::int64_t WeightTree::min(std::size_t node, std::size_t nl, std::size_t nr, std::size_t l, std::size_t r) const {
  if (r <= nl || nr <= l) return std::numeric_limits<std::int64_t>::max();
  if (l <= nl && nr <= r) return min_[node];
  const std::size_t mid = (nl + nr) / 2;
  return std::min(min(2 * node, nl, mid, l, r), min(2 * node + 1, mid, nr, l, r)) + add_[node];
}

std::optional<std::size_t> WeightTree::first_at_most(std::size_t l, std::size_t r, std::int64_t t) const {
  return first(1, 0, n_, l, std::min(r, n_), t, 0);
}

std::optional<std::size_t> WeightTree::first(std::size_t node, std::size_t nl, std::size_t nr, std::size_t l,
                                             std::size_t r, std::int64_t t, std::int64_t above) const {
  if (r <= nl || nr <= l || min_[node] + above > t) return std::nullopt;
  if (nr - nl == 1) return nl;
  const std::size_t mid = (nl + nr) / 2;
  const std::int64_t below = above + add_[node];
  // The left minimum may belong to a slot before l, so a left half that passes the bound can still
  // yield nothing.
  if (auto left = first(2 * node, nl, mid, l, r, t, below)) return left;
  return first(2 * node + 1, mid, nr, l, r, t, below);
}

}  // namespace orvane::scheduler
