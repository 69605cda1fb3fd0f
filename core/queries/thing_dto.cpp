/*
 * Turns thing records of an index snapshot into the JSON trees the UI reads. The two record shapes
 * are built on separate paths: thing_dto_with_count puts a row's keys straight into the object's
 * map, while thing_detail_dto assigns them through put_common and then adds dates, notes and the
 * breadcrumb. A field that both shapes carry therefore has to be changed in both places. Both
 * paths take display lines from appearance_opts and nest location_dto and photo_ref_dto. Nothing
 * is kept between calls, so what the record doesn't hold, such as blob presence, comes in as an
 * argument.
 */
#include "core/queries/thing_dto.hpp"

#include <algorithm>
#include <iterator>

#include "core/things/thing_rank.hpp"

namespace orvane {
namespace {

// Keeps the key present with null for an absent value. A value that is present but empty stays ""
// and does not become null.
json::Tree opt_text(const std::optional<std::string>& v) { return v ? json::Tree(*v) : json::Tree(nullptr); }
json::Tree opt_text(const SharedString& v) { return v ? json::Tree(*v) : json::Tree(nullptr); }

json::Tree string_array(const std::vector<std::string>& values) {
  json::Tree a = json::Tree::array();
  for (const auto& v : values) a.push_back(v);
  return a;
}

// The fields `Thing` and `ThingDetail` share.
void put_common(json::Tree& t, const ThingRecord& r, const BlobPresence& blobs, const AppearanceOpts& look) {
  t["id"] = r.id;
  t["label"] = r.label;
  t["created_ts"] = r.created_ts;
  t["creator"] = r.creator;
  t["thing_type"] = r.thing_type;
  t["status"] = r.status;
  t["assignees"] = string_array(r.assignees);
  t["rank"] = opt_text(r.rank);
  t["color"] = opt_text(r.color);
  t["special"] = r.special;
  t["help_me"] = r.help_me;
  // Unlike rank and color above, an absent photo, location or appearance line leaves its key out,
  // so a reader must test for the key rather than for null.
  if (r.photo) t["photo"] = photo_ref_dto(*r.photo, blobs);
  if (r.location) t["location"] = location_dto(*r.location);
  if (look.title) t["appearance_title"] = *look.title;
  if (look.subtitle) t["appearance_subtitle"] = *look.subtitle;
}

}  // namespace

AppearanceOpts appearance_opts(const AppearanceSource* source, const ThingIndex& index, const ThingRecord& record) {
  AppearanceOpts out;
  if (source == nullptr) return out;
  auto lines = source->appearance_lines(index, record);
  if (!lines) return out;
  // Each line is judged by itself: a pair ("Plan", "") gives the title "Plan" and no subtitle.
  // Dropping empty lines here lets callers test the optional alone.
  if (!lines->first.empty()) out.title = std::move(lines->first);
  if (!lines->second.empty()) out.subtitle = std::move(lines->second);
  return out;
}

json::Tree location_dto(const LocationData& location) {
  json::Tree t = json::Tree::object();
  t["precision"] = location.precision;
  if (location.place_label) t["placeLabel"] = *location.place_label;
  // Latitude and longitude are tested separately, so neither key implies the other. Precision and
  // radius are written for every location.
  if (location.lat) t["lat"] = *location.lat;
  if (location.lng) t["lng"] = *location.lng;
  t["radiusM"] = location.radius_m;
  if (location.geohash) t["geohash"] = *location.geohash;
  return t;
}

json::Tree photo_ref_dto(const PhotoData& photo, const BlobPresence& blobs) {
  json::Tree t = json::Tree::object();
  t["content_hash"] = photo.content_hash;
  t["mime_type"] = photo.mime_type;
  t["size_bytes"] = photo.size_bytes;
  t["width"] = photo.width ? json::Tree(*photo.width) : json::Tree(nullptr);
  t["height"] = photo.height ? json::Tree(*photo.height) : json::Tree(nullptr);
  // Asked anew on each build, because the blob store can change while the record stays the same.
  // This is why get_things_shared does not keep replies that contain photos.
  t["has_local_full_blob"] = blobs.has_local(photo.content_hash);
  if (auto url = thumb_data_url(photo.thumb_mime, photo.thumb_base64)) {
    t["thumb_data_url"] = std::move(*url);
  } else {
    t["thumb_data_url"] = nullptr;
  }
  return t;
}

std::optional<std::string> thumb_data_url(std::string_view mime, std::string_view base64) {
  // Both come from the peer that linked the photo: only the four image types
  // a thumbnail is made in, and only base64 text, make a URL the page loads.
  static constexpr std::string_view kImageTypes[] = {"image/jpeg", "image/png", "image/webp", "image/gif"};
  // The type must match an entry exactly, so "image/PNG" or a type with parameters gives no URL.
  // Empty text gives none either.
  if (base64.empty() || std::find(std::begin(kImageTypes), std::end(kImageTypes), mime) == std::end(kImageTypes)) {
    return std::nullopt;
  }
  // Tests one character against the base64 alphabet and '='. A single quote, comma, space or line
  // break anywhere refuses the whole text; nothing is stripped or repaired.
  const auto is_base64 = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  };
  if (!std::all_of(base64.begin(), base64.end(), is_base64)) return std::nullopt;
  std::string url;
  // The 13 is the fixed text: 5 for "data:" and 8 for ";base64,". With "image/png" (9) and 4
  // characters of base64 the URL is 26 long, so the appends need no second allocation.
  url.reserve(mime.size() + base64.size() + 13);
  url.append("data:").append(mime).append(";base64,").append(base64);
  return url;
}

json::Tree thing_dto_from_record(const ThingIndex& index, const ThingRecord& record, const BlobPresence& blobs,
                                 const AppearanceSource* appearance) {
  // Counts the descendants on every call. For many rows, pass a remembered count to
  // thing_dto_with_count instead, as thing_array does with its view.
  return thing_dto_with_count(index, record, static_cast<std::uint32_t>(thing_descendant_count(index, record.id)),
                              blobs, appearance);
}

json::Tree thing_dto_with_count(const ThingIndex& index, const ThingRecord& record, std::uint32_t descendant_count,
                                const BlobPresence& blobs, const AppearanceSource* appearance) {
  // Lists hold thousands of these: keys go in in ascending order, so each
  // insert lands at the end of the map without a search.
  json::Tree t = json::Tree::object();
  auto& o = t.get_ref<json::Tree::object_t&>();
  // The hint is only about speed: a key put out of order still lands in its sorted place, after a
  // search. A key put twice would keep its first value, unlike assignment with [].
  auto put = [&o](const char* key, json::Tree value) { o.emplace_hint(o.end(), key, std::move(value)); };
  AppearanceOpts look = appearance_opts(appearance, index, record);
  // Subtitle goes before title because the order is that of the key text ('s' before 't'), not of
  // meaning. A new field belongs at its alphabetical place, as "content_locale" sits between
  // "color" and "created_ts".
  if (look.subtitle) put("appearance_subtitle", std::move(*look.subtitle));
  if (look.title) put("appearance_title", std::move(*look.title));
  put("assignees", string_array(record.assignees));
  put("color", opt_text(record.color));
  if (record.content_locale) put("content_locale", *record.content_locale);
  put("created_ts", record.created_ts);
  put("creator", record.creator);
  put("descendant_count", descendant_count);
  if (record.field_value) put("field_value", *record.field_value);
  put("help_me", record.help_me);
  put("id", record.id);
  put("label", record.label);
  if (record.location) put("location", location_dto(*record.location));
  put("parent_id", record.parent_id);
  if (record.photo) put("photo", photo_ref_dto(*record.photo, blobs));
  put("rank", opt_text(record.rank));
  put("special", record.special);
  put("status", record.status);
  put("thing_type", record.thing_type);
  // Left out when empty. The list queries read the same emptiness as "not governed" when they
  // decide whether to load appearance lines.
  if (!record.thing_type_version.empty()) put("thing_type_version", record.thing_type_version);
  return t;
}

json::Tree thing_detail_dto(const ThingIndex& index, const ThingRecord& record, const DrillPath& path,
                            const BlobPresence& blobs, const AppearanceSource* appearance) {
  json::Tree t = json::Tree::object();
  put_common(t, record, blobs, appearance_opts(appearance, index, record));
  // Taken from the ancestor walk, whereas a list row writes record.parent_id. The breadcrumb and
  // this parent thus come from the same path.
  t["parent_id"] = path.parent_id;
  t["do_date"] = opt_text(record.do_date);
  t["do_date_set_ts"] = opt_text(record.do_date_set_ts);
  if (record.duration_minutes) t["duration_minutes"] = *record.duration_minutes;
  if (record.notes) t["notes"] = *record.notes;
  if (record.time_budget_id) t["time_budget_id"] = *record.time_budget_id;
  json::Tree nodes = json::Tree::array();
  for (const ThingPathStep& step : path.ancestors) {
    std::string title;
    // A step whose record the index doesn't return is still listed; it falls through to the label
    // carried by the path.
    if (const ThingRecord* ancestor = index.record(step.id)) {
      if (auto look = appearance_opts(appearance, index, *ancestor); look.title) title = std::move(*look.title);
    }
    // appearance_opts never hands out an empty title, so empty here means that no appearance title
    // was found.
    if (title.empty()) title = display_thing_label(step.id, step.label);
    nodes.push_back(json::Tree{{"id", step.id}, {"label", std::move(title)}});
  }
  t["ancestor_path"] = std::move(nodes);
  return t;
}

// Only "less" counts as before; answering true for equal records would break the strict ordering
// that the sort requires. Records that compare equal keep the order they came in.
void sort_in_thing_order(std::vector<const ThingRecord*>& records) {
  std::stable_sort(records.begin(), records.end(), [](const ThingRecord* a, const ThingRecord* b) {
    return compare_sibling_records(*a, *b) == std::strong_ordering::less;
  });
}

// Folds "no root found" into an empty string, so callers must test for empty before using the
// result as an id.
std::string resolve_things_collection_root_thing_id(const ThingIndex& index, std::string_view thing_id) {
  return resolve_things_collection_root_from_index(index, thing_id).value_or(std::string());
}

}  // namespace orvane
