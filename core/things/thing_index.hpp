#pragma once
// The thing index: the read model of the things tree, folded from stored
// domain events. One ThingRecord per created thing, split into visible and
// deleted records, with the label and parent links as the events set them,
// the child lists and the visible set.
//
// Also here: the labels, the tree queries and the record scans. Everything is
// a pure function of its arguments; an index is a plain value (a copy reads
// as a deep copy: its maps share chunks until one copy changes them) and
// carries no lock. The fold that builds an index from events is
// projection/thing_index_fold.hpp, its checkpoint form
// projection/thing_index_json.hpp.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/chunked_map.hpp"
#include "core/base/error.hpp"
#include "core/base/shared_string.hpp"
#include "core/base/shared_value.hpp"
#include "core/things/location.hpp"

namespace orvane {

struct PhotoData {
  std::string content_hash;
  std::string mime_type;
  std::uint64_t size_bytes = 0;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string thumb_mime;
  std::string thumb_base64;

  bool operator==(const PhotoData&) const = default;
};

struct ThingRecord {
  std::string id;
  std::string parent_id;  // empty: no parent
  std::string label;      // display form (display_thing_label)
  std::string created_ts;
  std::string creator;
  std::string thing_type = "thing";
  std::string status = "open";
  SharedString status_ts;
  std::vector<std::string> assignees;  // distinct, ascending after a build
  SharedString do_date;
  SharedString do_date_set_ts;
  std::optional<std::string> rank;  // rewritten in place when invented ranks are renumbered
  SharedString color;
  bool special = false;
  bool help_me = false;
  // Shared with the fold state it was built from and with every copy of
  // the index: the thumbnail is the largest part of a record.
  SharedValue<PhotoData> photo;
  std::string thing_type_version;  // pinned definition reference, or empty
  SharedString field_value;
  SharedString photo_ocr_text;
  SharedValue<LocationData> location;
  SharedString content_locale;
  std::optional<std::uint64_t> duration_minutes;
  SharedString notes;
  SharedString time_budget_id;

  bool operator==(const ThingRecord&) const = default;
};

template <class V>
using ThingMap = std::unordered_map<std::string, V>;
using ThingSet = std::unordered_set<std::string>;
// The records by id: copies of an index (the fold's working copy and its
// published snapshots) share them chunk by chunk, so a copy costs what
// changed since, not a second set of records. Reads like a ThingMap.
using RecordMap = ChunkedMap<ThingRecord>;
// The index's other maps by thing id, shared between its copies the same
// way; their entries are small, so a chunk holds more of them.
template <class V>
using IndexMap = ChunkedMap<V, 16>;
using IndexSet = ChunkedSet<16>;
// A child list may be long, and a change copies its chunk's lists.
using ChildListMap = ChunkedMap<std::vector<std::string>, 8>;

// The visible descendant counts of the tree, kept beside it so that a list
// reply after a change need not walk whole collections. Derived from
// children_by_parent and visible alone: not compared, not checkpointed.
// `below` holds, for ids with a child list, the count thing_descendant_count
// gives when the id is visible (nonzero counts only). `kept` is false for an
// index assembled by hand, or once its child lists may hold a cycle or a
// thing listed twice; readers then walk. While kept, every record is listed
// once, under its parent_id.
struct DescendantCounts {
  IndexMap<std::uint32_t> below;
  bool kept = false;
};

// A parent's last live child in sibling order (rank, creation time, id) and
// its number of live children, kept by the fold for the parents whose
// children it has placed since its full fold, so that a new child can be
// placed last without walking its siblings. Derived: not compared, not
// checkpointed; a parent without an entry is not known (readers walk).
struct LastChild {
  std::string id;
  std::uint32_t live = 0;
};

// A member added here is also copied by ThingIndexFold::copy_in_parallel.
struct ThingIndex {
  // Latest raw label per thing id as the events set it (ids without a record
  // included).
  IndexMap<std::string> labels;
  // Latest parent per thing id ("" for no parent), ids without a record
  // included.
  IndexMap<std::string> parent_by_child;
  // Every built record's id under its parent (top-level things under ""):
  // visible children first, then deleted ones, each group in the order of
  // the things' first creation. Not sibling order; sort with thing_rank.hpp.
  ChildListMap children_by_parent;
  RecordMap records;          // visible things
  RecordMap deleted_records;  // things whose latest lifecycle event is a deletion
  IndexSet visible;
  DescendantCounts descendant_counts;
  IndexMap<LastChild> last_children;

  // Compares what the events set; the derived counts follow from it.
  bool operator==(const ThingIndex& o) const;

  bool thing_visible(std::string_view id) const;
  // The visible record of `id`, never a deleted one.
  const ThingRecord* record(std::string_view id) const;
  // The kept last live child of `parent_id` and the parent's number of live
  // children; none when the fold keeps no entry for that parent.
  struct KeptLastChild {
    const ThingRecord* record = nullptr;
    std::size_t live = 0;
  };
  std::optional<KeptLastChild> kept_last_child(std::string_view parent_id) const;
};

// --- labels and tree queries ---
// False for a label that is blank, or equal (ASCII case folded) to the id or
// to its first 8 characters.
bool is_meaningful_thing_label(std::string_view thing_id, std::string_view label);
// The trimmed label, or "Untitled thing [<first 8 characters of the id>]".
std::string display_thing_label(std::string_view thing_id, std::string_view label);

// Visible descendants, breadth first, in child-list order; an invisible child
// hides its whole subtree. Parent cycles end the walk.
std::vector<std::string> thing_descendant_ids(const ThingIndex& index, std::string_view root_id);
std::size_t thing_descendant_count(const ThingIndex& index, std::string_view root_id);
// The same count from descendant_counts; none when they are not kept.
std::optional<std::uint32_t> kept_descendant_count(const ThingIndex& index, std::string_view root_id);
// Recomputes descendant_counts from the child lists and the visible set in
// one pass; leaves them not kept when a thing is listed twice, or under a
// parent other than its parent link, a record is not listed under its
// parent_id, or a cycle of visible things exists.
void recount_descendants(ThingIndex& index);
// The descendants reversed, then the root itself (always appended).
std::vector<std::string> thing_subtree_ids_deepest_first(const ThingIndex& index, std::string_view root_id);

struct ThingPathStep {
  std::string id;
  std::string label;
  bool operator==(const ThingPathStep&) const = default;
};
struct DrillPath {
  std::string parent_id;
  std::vector<ThingPathStep> ancestors;  // from below the root down to the parent
  bool operator==(const DrillPath&) const = default;
};
// None for a root or an unknown thing.
std::optional<DrillPath> thing_drill_ancestor_path(const ThingIndex& index, std::string_view thing_id);

// The root of the Things collection above the thing: first through
// parent_by_child, then through the records, deleted ones included, at most
// 200 lookups each. None when neither phase ends (too long a chain, a cycle)
// or the thing is unknown.
std::optional<std::string> resolve_things_collection_root_from_index(const ThingIndex& index,
                                                                     std::string_view thing_id);
// The same root, only when the index knows the whole way up to it: a thing
// of which it holds no root (a parent whose creation has not arrived, pushes
// reordered, an ancestor made on a device still offline) belongs to no
// known collection, and the answer above, the topmost link it holds, is
// then not a root but a guess.
std::optional<std::string> known_things_collection_root(const ThingIndex& index, std::string_view thing_id);

// --- record scans (visible records only) ---
std::size_t count_records_with_parent(const ThingIndex& index, std::string_view parent_id);
std::size_t count_records_with_time_budget(const ThingIndex& index, std::string_view time_budget_id);
// Copies of the records under `parent_id` whose definition base reference
// equals `wanted`; in map order (callers sort).
std::vector<ThingRecord> records_under_parent_with_definition(const ThingIndex& index, std::string_view parent_id,
                                                              std::optional<std::string_view> wanted);

}  // namespace orvane
