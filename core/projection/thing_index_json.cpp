// JSON form of the thing index, as saved in projection checkpoints: it must
// read back unchanged, since a checkpoint one run writes is read by the next.

#include <fmt/format.h>

#include "core/json/describe.hpp"
#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"
#include "core/projection/thing_index_json.hpp"

#include <functional>

namespace orvane {
namespace {

using json::BufferedValue;
using json::FieldSpec;
using json::Presence;

// An empty string that is present is written as "" and an absent one as null, so the two stay
// apart when the text is read back. The key is written by the caller beforehand, which is why a
// value must follow in both branches.
void opt_text(std::string& out, const std::optional<std::string>& v) {
  if (v) {
    json::append_string(out, *v);
  } else {
    json::append_null(out);
  }
}
void opt_text(std::string& out, const SharedString& v) {
  if (v) {
    json::append_string(out, *v);
  } else {
    json::append_null(out);
  }
}

// One template serves both widths: the photo's 32-bit sizes and wider counts alike are widened to
// 64 bits on writing. The limit of the narrower type is applied on reading, by read_opt_u32.
template <class T>
void opt_uint(std::string& out, const std::optional<T>& v) {
  if (v) {
    json::append_u64(out, *v);
  } else {
    json::append_null(out);
  }
}

// raw_key takes the key already quoted and with its colon, so the text in these literals must
// match the keys of kPhotoFields exactly; nothing at compile time compares the two. width and
// height keep their keys and turn into null when absent.
void write_photo(std::string& out, const PhotoData& p) {
  json::ObjectWriter w(out);
  w.raw_key("\"content_hash\":");
  json::append_string(out, p.content_hash);
  w.raw_key("\"mime_type\":");
  json::append_string(out, p.mime_type);
  w.raw_key("\"size_bytes\":");
  json::append_u64(out, p.size_bytes);
  w.raw_key("\"width\":");
  opt_uint(out, p.width);
  w.raw_key("\"height\":");
  opt_uint(out, p.height);
  w.raw_key("\"thumb_mime\":");
  json::append_string(out, p.thumb_mime);
  w.raw_key("\"thumb_base64\":");
  json::append_string(out, p.thumb_base64);
  w.close();
}

// Unlike a photo, a location leaves out the keys of absent optionals. That reads back unchanged
// because kLocationFields marks those four as Presence::Optional; precision and radius_m have no
// such mark and so are written unconditionally.
void write_location(std::string& out, const LocationData& l) {
  json::ObjectWriter w(out);
  w.raw_key("\"precision\":");
  json::append_string(out, l.precision);
  if (l.lat) {
    w.raw_key("\"lat\":");
    json::append_f64(out, *l.lat);
  }
  if (l.lng) {
    w.raw_key("\"lng\":");
    json::append_f64(out, *l.lng);
  }
  if (l.geohash) {
    w.raw_key("\"geohash\":");
    json::append_string(out, *l.geohash);
  }
  w.raw_key("\"radius_m\":");
  json::append_u64(out, l.radius_m);
  if (l.place_label) {
    w.raw_key("\"place_label\":");
    json::append_string(out, *l.place_label);
  }
  w.close();
}

// --- readers ---

Result<PhotoData> read_photo(BufferedValue&& v);
Result<LocationData> read_location(BufferedValue&& v);

// Null is a success holding an empty optional, while a malformed photo is an error that fails the
// record around it. The null test has to come first, since read_photo expects a value that
// describes a photo.
Result<std::optional<PhotoData>> read_opt_photo(BufferedValue&& v) {
  if (v.is_null()) return std::optional<PhotoData>();
  auto p = read_photo(std::move(v));
  if (!p) return fail(std::move(p.error()));
  return std::optional<PhotoData>(std::move(*p));
}

Result<std::optional<LocationData>> read_opt_location(BufferedValue&& v) {
  if (v.is_null()) return std::optional<LocationData>();
  auto l = read_location(std::move(v));
  if (!l) return fail(std::move(l.error()));
  return std::optional<LocationData>(std::move(*l));
}

// A non-finite coordinate is written as null and so reads back as absent.
Result<std::optional<double>> read_coordinate(BufferedValue&& v) { return json::read_opt_f64(std::move(v)); }

// Each row ties a key to its member and the reader for its value. Row order matters beyond style:
// IndexTextCheck takes a row's position here as the index into kPhotoExpect, so both tables must
// change together.
constexpr FieldSpec kPhotoFields[] = {
    json::field<&PhotoData::content_hash, json::read_text>("content_hash"),
    json::field<&PhotoData::mime_type, json::read_text>("mime_type"),
    json::field<&PhotoData::size_bytes, json::read_u64>("size_bytes"),
    json::field<&PhotoData::width, json::read_opt_u32>("width", Presence::Optional),
    json::field<&PhotoData::height, json::read_opt_u32>("height", Presence::Optional),
    json::field<&PhotoData::thumb_mime, json::read_text>("thumb_mime"),
    json::field<&PhotoData::thumb_base64, json::read_text>("thumb_base64"),
};
constexpr json::StructShape kPhotoShape{kPhotoFields, "struct PhotoData"};

constexpr FieldSpec kLocationFields[] = {
    json::field<&LocationData::precision, json::read_text>("precision"),
    json::field<&LocationData::lat, read_coordinate>("lat", Presence::Optional),
    json::field<&LocationData::lng, read_coordinate>("lng", Presence::Optional),
    json::field<&LocationData::geohash, json::read_opt_text>("geohash", Presence::Optional),
    json::field<&LocationData::radius_m, json::read_u32>("radius_m"),
    json::field<&LocationData::place_label, json::read_opt_text>("place_label", Presence::Optional, true),
};
constexpr json::StructShape kLocationShape{kLocationFields, "struct LocationData"};

Result<PhotoData> read_photo(BufferedValue&& v) { return json::read_record<PhotoData>(kPhotoShape, std::move(v)); }
Result<LocationData> read_location(BufferedValue&& v) {
  return json::read_record<LocationData>(kLocationShape, std::move(v));
}

// The rows stand in the order write_thing_record_json writes them. A new field needs a row here,
// one at the same place in kRecordExpect and a write in write_thing_record_json. The static_assert
// below catches a missing expectation, but a missing write goes unnoticed and the field is lost on
// the next save.
constexpr FieldSpec kRecordFields[] = {
    json::field<&ThingRecord::id, json::read_text>("id"),
    json::field<&ThingRecord::parent_id, json::read_text>("parent_id"),
    json::field<&ThingRecord::label, json::read_text>("label"),
    json::field<&ThingRecord::created_ts, json::read_text>("created_ts"),
    json::field<&ThingRecord::creator, json::read_text>("creator"),
    json::field<&ThingRecord::thing_type, json::read_text>("thing_type"),
    json::field<&ThingRecord::status, json::read_text>("status"),
    json::field<&ThingRecord::status_ts, json::read_opt_text>("status_ts", Presence::Optional),
    json::field<&ThingRecord::assignees, json::read_text_list>("assignees"),
    json::field<&ThingRecord::do_date, json::read_opt_text>("do_date", Presence::Optional),
    json::field<&ThingRecord::do_date_set_ts, json::read_opt_text>("do_date_set_ts", Presence::Optional),
    json::field<&ThingRecord::rank, json::read_opt_text>("rank", Presence::Optional),
    json::field<&ThingRecord::color, json::read_opt_text>("color", Presence::Optional),
    json::field<&ThingRecord::special, json::read_bool>("special"),
    json::field<&ThingRecord::help_me, json::read_bool>("help_me"),
    json::field<&ThingRecord::photo, read_opt_photo>("photo", Presence::Optional, true),
    json::field<&ThingRecord::thing_type_version, json::read_text>("thing_type_version", Presence::Default, true),
    json::field<&ThingRecord::field_value, json::read_opt_text>("field_value", Presence::Optional, true),
    json::field<&ThingRecord::photo_ocr_text, json::read_opt_text>("photo_ocr_text", Presence::Optional, true),
    json::field<&ThingRecord::location, read_opt_location>("location", Presence::Optional, true),
    json::field<&ThingRecord::content_locale, json::read_opt_text>("content_locale", Presence::Optional, true),
    json::field<&ThingRecord::duration_minutes, json::read_opt_u64>("duration_minutes", Presence::Optional, true),
    json::field<&ThingRecord::notes, json::read_opt_text>("notes", Presence::Optional, true),
    json::field<&ThingRecord::time_budget_id, json::read_opt_text>("time_budget_id", Presence::Optional, true),
};
constexpr json::StructShape kRecordShape{kRecordFields, "struct ThingRecord"};

// Maps keyed by thing id: an object; a repeated key keeps the later entry.
template <class V, auto ReadValue>
Result<ThingMap<V>> read_map(BufferedValue&& v) {
  // The kind is checked before as_object() is used on the value. One bad entry fails the whole
  // map: the entries gathered so far are dropped with `out`, so a caller gets a full map or an
  // error.
  if (!v.is_object()) return fail(json::invalid_type(v, "a map"));
  ThingMap<V> out;
  auto& members = v.as_object();
  out.reserve(members.size());
  for (auto& m : members) {
    auto r = ReadValue(std::move(m.value));
    if (!r) return fail(std::move(r.error()));
    out.insert_or_assign(std::move(m.key), std::move(*r));
  }
  return out;
}

// The set is written as a plain JSON list, so that is what it is read from. An element that is not
// a string fails the whole set.
Result<ThingSet> read_set(BufferedValue&& v) {
  if (!v.is_list()) return fail(json::invalid_type(v, "a sequence"));
  ThingSet out;
  auto& list = v.as_list();
  out.reserve(list.size());
  for (auto& e : list) {
    auto s = json::read_text(std::move(e));
    if (!s) return fail(std::move(s.error()));
    out.insert(std::move(*s));
  }
  return out;
}

// All six keys are required, as none is given another Presence. Descendant counts are not among
// them: they follow from the parent links and are worked out again in read_thing_index.
constexpr FieldSpec kIndexFields[] = {
    json::field<&ThingIndex::labels, read_map<std::string, json::read_text>>("labels"),
    json::field<&ThingIndex::parent_by_child, read_map<std::string, json::read_text>>("parent_by_child"),
    json::field<&ThingIndex::children_by_parent, read_map<std::vector<std::string>, json::read_text_list>>(
        "children_by_parent"),
    json::field<&ThingIndex::records, read_map<ThingRecord, read_thing_record>>("records"),
    json::field<&ThingIndex::deleted_records, read_map<ThingRecord, read_thing_record>>("deleted_records"),
    json::field<&ThingIndex::visible, read_set>("visible"),
};
constexpr json::StructShape kIndexShape{kIndexFields, "struct ThingIndex"};

// Hands what `out` holds to the drain once it is large, between entries:
// a streamed index is never held whole.
constexpr std::size_t kDrainBytes = 1 << 20;
using Drain = std::function<void(std::string&)>;
// The size is tested after an entry is complete, so `out` can pass the limit by the length of that
// entry: at 1,048,570 bytes nothing happens, and a further entry of 300 bytes hands over 1,048,870
// at once. Text the caller already had in `out` counts too. With a null drain the text just grows.
void drain_if_large(std::string& out, const Drain* drain) {
  if (drain && out.size() >= kDrainBytes) (*drain)(out);
}

// The comma depends on `first` and not on the last character of `out`, because the drain may have
// emptied `out` since the previous entry.
template <class Map>
void write_text_map(std::string& out, const Map& m, const Drain* drain = nullptr) {
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out.push_back(',');
    first = false;
    json::append_string(out, k);
    out.push_back(':');
    json::append_string(out, v);
    drain_if_large(out, drain);
  }
  out.push_back('}');
}

// No drain here: a list is part of one entry, so it is held whole until its caller has finished
// that entry.
void write_text_list(std::string& out, const std::vector<std::string>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    json::append_string(out, list[i]);
  }
  out.push_back(']');
}

// The drain runs only after write_thing_record_json has closed the record's object, so no
// ObjectWriter is at work on `out` when it is emptied.
template <class Map>
void write_record_map(std::string& out, const Map& m, const Drain* drain = nullptr) {
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out.push_back(',');
    first = false;
    json::append_string(out, k);
    out.push_back(':');
    write_thing_record_json(v, out);
    drain_if_large(out, drain);
  }
  out.push_back('}');
}

// --- checking the text of an index without reading it ---

// What each field's reader accepts, for the check below.
enum class Expect : std::uint8_t {
  Text,
  // The Opt kinds accept null or the plain kind. Whether the key itself may be missing is not said
  // here; that comes from the Presence in the field table.
  OptText,
  TextList,
  Bool,
  U32,
  U64,
  OptU32,
  OptU64,
  OptF64,
  OptPhoto,
  OptLocation,
  TextMap,
  TextListMap,
  RecordMap,
  TextSet,
};

// `key` serves only the compile-time comparison in same_keys. During the check an expectation is
// found by its position, using the index that the field walk returns.
struct Expectation {
  std::string_view key;
  Expect expect;
};

constexpr Expectation kPhotoExpect[] = {
    {"content_hash", Expect::Text}, {"mime_type", Expect::Text},  {"size_bytes", Expect::U64},
    {"width", Expect::OptU32},      {"height", Expect::OptU32},   {"thumb_mime", Expect::Text},
    {"thumb_base64", Expect::Text},
};
constexpr Expectation kLocationExpect[] = {
    {"precision", Expect::Text},  {"lat", Expect::OptF64},     {"lng", Expect::OptF64},
    {"geohash", Expect::OptText}, {"radius_m", Expect::U32}, {"place_label", Expect::OptText},
};
// Only the keys are compared with kRecordFields, not the kinds, so a field whose reader changes
// needs its kind changed here by hand. thing_type_version is Text and not OptText: its key may be
// missing, but json::read_text is what reads it when present.
constexpr Expectation kRecordExpect[] = {
    {"id", Expect::Text},
    {"parent_id", Expect::Text},
    {"label", Expect::Text},
    {"created_ts", Expect::Text},
    {"creator", Expect::Text},
    {"thing_type", Expect::Text},
    {"status", Expect::Text},
    {"status_ts", Expect::OptText},
    {"assignees", Expect::TextList},
    {"do_date", Expect::OptText},
    {"do_date_set_ts", Expect::OptText},
    {"rank", Expect::OptText},
    {"color", Expect::OptText},
    {"special", Expect::Bool},
    {"help_me", Expect::Bool},
    {"photo", Expect::OptPhoto},
    {"thing_type_version", Expect::Text},
    {"field_value", Expect::OptText},
    {"photo_ocr_text", Expect::OptText},
    {"location", Expect::OptLocation},
    {"content_locale", Expect::OptText},
    {"duration_minutes", Expect::OptU64},
    {"notes", Expect::OptText},
    {"time_budget_id", Expect::OptText},
};
constexpr Expectation kIndexExpect[] = {
    {"labels", Expect::TextMap},      {"parent_by_child", Expect::TextMap}, {"children_by_parent", Expect::TextListMap},
    {"records", Expect::RecordMap},   {"deleted_records", Expect::RecordMap}, {"visible", Expect::TextSet},
};

// The expectations follow the field tables key for key.
template <std::size_t N>
constexpr bool same_keys(const FieldSpec (&fields)[N], const Expectation (&expect)[N]) {
  // N is deduced from both arrays, so tables of different length do not even compile. A field with
  // an alias is refused as well, since an Expectation has room for one key only.
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].key != expect[i].key || !fields[i].alias.empty()) return false;
  }
  return true;
}
static_assert(same_keys(kPhotoFields, kPhotoExpect));
static_assert(same_keys(kLocationFields, kLocationExpect));
static_assert(same_keys(kRecordFields, kRecordExpect));
static_assert(same_keys(kIndexFields, kIndexExpect));

// Walks the text with the same reader, nesting budget and field rules as
// read_thing_index over a parsed value, keeping nothing. It only says yes
// where the full reading succeeds; the array forms of records (which the
// writer never produces) get a no and are left to the full reading.
class IndexTextCheck {
 public:
  // The budget must be the one the full parse would use; with a larger one, deeply nested text
  // could pass here and fail there.
  IndexTextCheck(std::string_view text, int depth_budget) : r_(text, depth_budget) {}

  // The end of the text is tested too: a complete index followed by anything but whitespace is a
  // no.
  bool run() { return shape(kIndexShape, kIndexExpect, &index_) && r_.expect_end().has_value(); }

 private:
  // Empty at the end of the text. An empty optional equals no character, so the comparisons below
  // turn truncated text into a no without a test of their own.
  std::optional<char> peek() { return r_.peek_non_ws(); }

  // The string is read only to prove that it is well formed. It overwrites scratch_, so a key that
  // may point there has to be used before its value is read.
  bool text() { return peek() == '"' && r_.read_string_view(scratch_).has_value(); }
  // A literal of the wanted kind: null, or true / false.
  bool literal(bool want_null) {
    // literal(true) accepts null alone; literal(false) accepts true and false, as for a Bool. With
    // want_null set, the text `true` is read without error but is_null() is false, so the answer
    // is no.
    const auto c = peek();
    if (c != 'n' && c != 't' && c != 'f') return false;
    auto v = r_.read_literal();
    return v && v->is_null() == want_null;
  }
  bool number(Expect e) {
    const auto c = peek();
    if (!c || (*c != '-' && (*c < '0' || *c > '9'))) return false;
    auto n = r_.read_number();
    if (!n) return false;
    // A coordinate may be negative, fractional or whole, so this answer comes before the test for
    // an unsigned number.
    if (e == Expect::OptF64) return true;
    if (n->kind != json::Number::Kind::U64) return false;
    // What is left is U32 or OptU32 if neither 64-bit kind matches: 4294967295 passes and
    // 4294967296 does not, while a 64-bit field takes both.
    return e == Expect::U64 || e == Expect::OptU64 || n->u <= 0xffffffffu;
  }
  template <class F>
  bool list_of(F each) {
    // enter() opens the bracket and counts against the nesting budget, and leave() gives that
    // level back. The failing returns skip leave() because a no goes straight up to run() and ends
    // the check, after which the reader is not used again.
    if (peek() != '[' || !r_.enter()) return false;
    bool first = true;
    while (true) {
      // Three outcomes: an error, a false at the closing bracket, or a true when an element
      // follows.
      auto more = r_.next_element(first);
      if (!more) return false;
      if (!*more) break;
      if (!each()) return false;
    }
    r_.leave();
    return true;
  }
  // Every member of an object; each(key) reads its value.
  template <class F>
  bool members(F each) {
    if (peek() != '{' || !r_.enter()) return false;
    bool first = true;
    std::string_view key;
    while (true) {
      auto more = r_.next_key(first, scratch_, key);
      if (!more) return false;
      if (!*more) break;
      if (!each(key)) return false;
    }
    r_.leave();
    return true;
  }
  template <class F>
  bool map_of(F each) {
    // Keys are ignored, so a repeated one is accepted, as read_map accepts it. The value of each
    // repeat is still checked, because read_map reads it before replacing the earlier entry.
    return members([&](std::string_view) { return each(); });
  }
  // The object form of a record, member by member with read_record's rules
  // (unknown keys skipped, a repeated field refused, required ones present).
  template <std::size_t N>
  bool shape(const json::StructShape& s, const Expectation (&expect)[N], void* record) {
    // `record` is untyped, so it must point to the struct that `s` describes. Index, record, photo
    // and location each have their own member for this, since the walk of an outer object is still
    // open while an inner one runs.
    json::FieldWalk walk(s, record);
    const bool read = members([&](std::string_view key) {
      // The key is turned into an index first: reading the value may overwrite scratch_, which the
      // key can be a view of.
      const auto i = walk.field_of(key);
      if (!i) return r_.skip_value().has_value();
      // meet() comes before the value, so a repeated field is refused without reading its second
      // value.
      return walk.meet(*i).has_value() && value(expect[*i].expect);
    });
    // finish() is what notices a required field that was not met, so it can only be asked once the
    // object has been read to its end.
    return read && walk.finish().has_value();
  }
  bool value(Expect e) {
    switch (e) {
      case Expect::Text: return text();
      // One character is enough to choose: of the JSON values only null begins with n. Anything
      // else goes to text(), which insists on a quote.
      case Expect::OptText: return peek() == 'n' ? literal(true) : text();
      case Expect::TextList:
      // A set is checked as a list; a repeated id does not make read_set fail, so it is no reason
      // for a no here.
      case Expect::TextSet: return list_of([&] { return text(); });
      case Expect::Bool: return literal(false);
      case Expect::U32:
      case Expect::U64: return number(e);
      case Expect::OptU32:
      case Expect::OptU64:
      case Expect::OptF64: return peek() == 'n' ? literal(true) : number(e);
      case Expect::OptPhoto: return peek() == 'n' ? literal(true) : shape(kPhotoShape, kPhotoExpect, &photo_);
      case Expect::OptLocation:
        return peek() == 'n' ? literal(true) : shape(kLocationShape, kLocationExpect, &location_);
      case Expect::TextMap: return map_of([&] { return text(); });
      case Expect::TextListMap: return map_of([&] { return list_of([&] { return text(); }); });
      // shape() insists on an opening brace, so a single record in array form makes the whole
      // answer no, even though read_thing_index might accept it.
      case Expect::RecordMap: return map_of([&] { return shape(kRecordShape, kRecordExpect, &record_); });
    }
    // Reached only by a value outside the enum, as each enumerator returns above.
    return false;
  }

  json::JsonReader r_;
  // Shared by keys and string values, so its content lasts only until the next string is read.
  std::string scratch_;
  // Where the field walks may put defaults; never read.
  ThingIndex index_;
  // Reused for one record after another without being cleared, which is harmless as the answer
  // does not depend on its content.
  ThingRecord record_;
  PhotoData photo_;
  LocationData location_;
};

}  // namespace

Result<ThingRecord> read_thing_record(BufferedValue&& value) {
  return json::read_record<ThingRecord>(kRecordShape, std::move(value));
}

Result<ThingIndex> read_thing_index(BufferedValue&& value) {
  auto index = json::read_record<ThingIndex>(kIndexShape, std::move(value));
  // The counts are not in the text, so an index fresh from the reader lacks them until this runs;
  // build_all ends with the same step. A failed read has no index to count in.
  if (index) recount_descendants(*index);
  return index;
}

bool thing_index_text_reads(std::string_view text, int depth_budget) {
  return IndexTextCheck(text, depth_budget).run();
}

// Keys and order must agree with kRecordFields. Up to thing_type_version each key is written
// whatever its value, with null for an absent optional.
void write_thing_record_json(const ThingRecord& r, std::string& out) {
  json::ObjectWriter w(out);
  w.raw_key("\"id\":");
  json::append_string(out, r.id);
  w.raw_key("\"parent_id\":");
  json::append_string(out, r.parent_id);
  w.raw_key("\"label\":");
  json::append_string(out, r.label);
  w.raw_key("\"created_ts\":");
  json::append_string(out, r.created_ts);
  w.raw_key("\"creator\":");
  json::append_string(out, r.creator);
  w.raw_key("\"thing_type\":");
  json::append_string(out, r.thing_type);
  w.raw_key("\"status\":");
  json::append_string(out, r.status);
  w.raw_key("\"status_ts\":");
  opt_text(out, r.status_ts);
  w.raw_key("\"assignees\":");
  write_text_list(out, r.assignees);
  w.raw_key("\"do_date\":");
  opt_text(out, r.do_date);
  w.raw_key("\"do_date_set_ts\":");
  opt_text(out, r.do_date_set_ts);
  w.raw_key("\"rank\":");
  opt_text(out, r.rank);
  w.raw_key("\"color\":");
  opt_text(out, r.color);
  w.raw_key("\"special\":");
  json::append_bool(out, r.special);
  w.raw_key("\"help_me\":");
  json::append_bool(out, r.help_me);
  w.raw_key("\"photo\":");
  if (r.photo) {
    write_photo(out, *r.photo);
  } else {
    json::append_null(out);
  }
  // Not an optional: an empty version is written as "" and not left out.
  w.raw_key("\"thing_type_version\":");
  json::append_string(out, r.thing_type_version);
  // From here on an absent field leaves no trace in the text. Its row in kRecordFields is
  // Presence::Optional, so the missing key reads back as absent.
  if (r.field_value) {
    w.raw_key("\"field_value\":");
    json::append_string(out, *r.field_value);
  }
  if (r.photo_ocr_text) {
    w.raw_key("\"photo_ocr_text\":");
    json::append_string(out, *r.photo_ocr_text);
  }
  if (r.location) {
    w.raw_key("\"location\":");
    write_location(out, *r.location);
  }
  if (r.content_locale) {
    w.raw_key("\"content_locale\":");
    json::append_string(out, *r.content_locale);
  }
  if (r.duration_minutes) {
    w.raw_key("\"duration_minutes\":");
    json::append_u64(out, *r.duration_minutes);
  }
  if (r.notes) {
    w.raw_key("\"notes\":");
    json::append_string(out, *r.notes);
  }
  if (r.time_budget_id) {
    w.raw_key("\"time_budget_id\":");
    json::append_string(out, *r.time_budget_id);
  }
  w.close();
}

namespace {

// The braces and the commas between the six members are part of the literals, so a member added or
// moved needs its comma set by hand. Draining happens inside the loops only, so on return `out`
// holds at least the closing characters.
void write_index_json(const ThingIndex& index, std::string& out, const Drain* drain) {
  out.append("{\"labels\":");
  write_text_map(out, index.labels, drain);
  out.append(",\"parent_by_child\":");
  write_text_map(out, index.parent_by_child, drain);
  out.append(",\"children_by_parent\":{");
  bool first = true;
  for (const auto& [k, v] : index.children_by_parent) {
    if (!first) out.push_back(',');
    first = false;
    json::append_string(out, k);
    out.push_back(':');
    write_text_list(out, v);
    drain_if_large(out, drain);
  }
  out.append("},\"records\":");
  write_record_map(out, index.records, drain);
  out.append(",\"deleted_records\":");
  write_record_map(out, index.deleted_records, drain);
  out.append(",\"visible\":");
  out.push_back('[');
  // Set again because the loop over the child lists left it false; otherwise a non-empty visible
  // list would begin with a comma.
  first = true;
  for (const auto& id : index.visible) {
    if (!first) out.push_back(',');
    first = false;
    json::append_string(out, id);
    drain_if_large(out, drain);
  }
  out.append("]}");
}

}  // namespace

void write_thing_index_json(const ThingIndex& index, std::string& out) { write_index_json(index, out, nullptr); }

// The pointer is used only during this call. `drain` must hold a callable: drain_if_large tests
// the pointer and not the function, and calling an empty std::function throws.
void write_thing_index_json(const ThingIndex& index, std::string& out, const std::function<void(std::string&)>& drain) {
  write_index_json(index, out, &drain);
}

}  // namespace orvane
