#pragma once
// The result records that describe things to the UI, written straight into
// JSON value trees (keys sorted): `Thing` (a row of a list), `ThingDetail`
// (one thing opened on its own, with its breadcrumb), and the nested
// `PhotoRefDto` and `ThingLocationDto`. Each field is always written,
// written as null when absent, or left out when absent, as the records'
// readers in the UI expect; the builders below are the only writers.
//
// Pure functions of their arguments; safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/tree.hpp"
#include "core/things/location.hpp"
#include "core/things/thing_index.hpp"

namespace orvane {

// Whether the full blob of a photo is in the local blob store.
class BlobPresence {
 public:
  virtual ~BlobPresence() = default;
  virtual bool has_local(std::string_view content_hash) const = 0;
};

// A blob store that holds nothing (no blob store in this build).
class NoLocalBlobs final : public BlobPresence {
 public:
  bool has_local(std::string_view) const override { return false; }
};

// The appearance lines of governed things, from the governed state folded
// from the event log: none for a thing that no definition governs, else the
// (title, subtitle) its definition projects, either possibly empty.
class AppearanceSource {
 public:
  virtual ~AppearanceSource() = default;
  virtual std::optional<std::pair<std::string, std::string>> appearance_lines(const ThingIndex& index,
                                                                              const ThingRecord& record) const = 0;
};

struct AppearanceOpts {
  std::optional<std::string> title;
  std::optional<std::string> subtitle;
};

// Both lines none without a source or for a thing it does not govern; an
// empty line is none.
AppearanceOpts appearance_opts(const AppearanceSource* source, const ThingIndex& index, const ThingRecord& record);

// {"precision", "placeLabel"?, "lat"?, "lng"?, "radiusM", "geohash"?}
json::Tree location_dto(const LocationData& location);
// {"content_hash", "mime_type", "size_bytes", "width"|null, "height"|null,
//  "has_local_full_blob", "thumb_data_url"|null}
json::Tree photo_ref_dto(const PhotoData& photo, const BlobPresence& blobs);

// "data:{mime};base64,{base64}" of a photo's thumbnail, or none: the MIME type
// must be "image/jpeg", "image/png", "image/webp" or "image/gif" and the text
// base64, since both come from whichever peer linked the photo.
std::optional<std::string> thumb_data_url(std::string_view mime, std::string_view base64);

// One `Thing`; its "descendant_count" walks the thing's visible subtree.
json::Tree thing_dto_from_record(const ThingIndex& index, const ThingRecord& record, const BlobPresence& blobs,
                                 const AppearanceSource* appearance);
// The same with the descendant count already known (a ThingView's).
json::Tree thing_dto_with_count(const ThingIndex& index, const ThingRecord& record, std::uint32_t descendant_count,
                                const BlobPresence& blobs, const AppearanceSource* appearance);

// One `ThingDetail`: the record, the ancestor walk (its parent id and its
// steps, top-most first) and the appearance lines of the thing and of each
// ancestor (an ancestor shows its appearance title when it has one, else its
// display label).
json::Tree thing_detail_dto(const ThingIndex& index, const ThingRecord& record, const DrillPath& path,
                            const BlobPresence& blobs, const AppearanceSource* appearance);

// Sorts records in thing order (ordering key, then created_ts, then id);
// stable.
void sort_in_thing_order(std::vector<const ThingRecord*>& records);

// The id of the Things collection root above the thing, or "" when none is
// found.
std::string resolve_things_collection_root_thing_id(const ThingIndex& index, std::string_view thing_id);

}  // namespace orvane
