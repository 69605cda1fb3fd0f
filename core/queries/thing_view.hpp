#pragma once
// ThingView: what the list queries derive from one thing index snapshot,
// kept for as long as the snapshot is current: the live and the deleted
// records of a parent in sibling order, and the visible descendant counts.
// An index whose fold keeps its counts (DescendantCounts::kept) answers a
// count by lookup and a parent's records from its child list, gathered per
// parent on first use; any other index is grouped whole on first use and
// its counts walked (thing_descendant_count, remembered per id).
//
// Also keeps the list replies made from the snapshot (see kept_reply).
//
// Holds its snapshot alive. Thread-safe, as is ThingViewCache.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/tree.hpp"
#include "core/queries/query_answer.hpp"
#include "core/queries/things_near.hpp"
#include "core/things/thing_index.hpp"

namespace orvane {

class ThingView {
 public:
  explicit ThingView(std::shared_ptr<const ThingIndex> index);

  const ThingIndex& index() const { return *index_; }
  const std::shared_ptr<const ThingIndex>& snapshot() const { return index_; }
  // Records whose parent_id is `parent_id`, in sibling order
  // (sort_in_thing_order).
  std::span<const ThingRecord* const> live_children(std::string_view parent_id) const;
  std::span<const ThingRecord* const> deleted_children(std::string_view parent_id) const;
  std::uint32_t descendant_count(std::string_view id) const;
  // The located live records with their collection roots; gathered on first
  // use, since only the things-near query asks.
  std::span<const LocatedThing> located() const;

  // A list reply of a parent's live (or deleted) children kept with the
  // snapshot, or null. Only replies that depend on the snapshot alone are
  // kept (the caller decides); at most kMaxKeptReplies per view. A kept
  // answer's text is written once, by whichever query asks first.
  std::shared_ptr<const QueryAnswer> kept_reply(std::string_view parent_id, bool deleted) const;
  // Keeps `reply` when there is room; returns it shared either way.
  std::shared_ptr<const QueryAnswer> keep_reply(std::string_view parent_id, bool deleted, json::Tree reply) const;
  static constexpr std::size_t kMaxKeptReplies = 64;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Group = std::unordered_map<std::string_view, std::vector<const ThingRecord*>>;
  static std::span<const ThingRecord* const> find(const Group& g, std::string_view parent_id);
  void group() const;
  std::span<const ThingRecord* const> children(std::string_view parent_id, bool deleted) const;

  std::shared_ptr<const ThingIndex> index_;
  // Whole groups, for an index without kept counts.
  mutable std::once_flag grouped_;
  mutable Group live_;
  mutable Group deleted_;
  // Per parent, gathered from its child list. Node-based: a span stays valid
  // while other parents are added.
  mutable std::mutex gathered_mu_;
  mutable std::unordered_map<std::string, std::vector<const ThingRecord*>, Hash, std::equal_to<>> gathered_[2];
  mutable std::mutex counts_mu_;
  mutable std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> counts_;
  mutable std::mutex replies_mu_;
  mutable std::unordered_map<std::string, std::shared_ptr<const QueryAnswer>, Hash, std::equal_to<>> replies_[2];
  mutable std::once_flag located_once_;
  mutable std::vector<LocatedThing> located_;
};

// One view, of the latest snapshot asked for.
class ThingViewCache {
 public:
  std::shared_ptr<const ThingView> view_of(const std::shared_ptr<const ThingIndex>& index);

 private:
  std::mutex mu_;
  std::shared_ptr<const ThingView> view_;
};

}  // namespace orvane
