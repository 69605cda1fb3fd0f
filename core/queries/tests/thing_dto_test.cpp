/*
 * Builds small thing indexes by hand, turns their records into JSON and compares the written text,
 * so key order, nulls and left-out keys all count. Two fakes stand behind the conversion: one
 * answers whether a photo's blob is local, the other supplies display lines for chosen ids. The
 * later tests cover the helpers around it, namely the ancestor path, the sort order and the search
 * for a thing's collection root.
 */
#include "core/queries/thing_dto.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/queries/tests/thing_index_fixture.hpp"

namespace orvane {
namespace {

using testing::add_thing;

// Reports a single hash as local, which lets a test turn `has_local_full_blob` on by giving a
// photo the same hash.
struct OneBlob final : BlobPresence {
  std::string hash;
  bool has_local(std::string_view h) const override { return h == hash; }
};

// Governs the things whose ids it lists, with fixed lines.
struct FakeAppearance final : AppearanceSource {
  // Keyed by thing id. The first line of the pair becomes `appearance_title` in a thing and
  // replaces the label in an ancestor path.
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> lines;
  std::optional<std::pair<std::string, std::string>> appearance_lines(const ThingIndex&,
                                                                      const ThingRecord& r) const override {
    auto it = lines.find(r.id);
    if (it == lines.end()) return std::nullopt;
    return it->second;
  }
};

std::string text(const json::Tree& t) { return json::write_tree(t); }

// Unset `rank` and `color` are written as null, while unset `field_value`, `content_locale`,
// `location` and `photo` have no key at all. The appearance source may be a null pointer, and then
// no title is written.
TEST(ThingDto, MinimalRecordWritesNullsAndLeavesOutTheRest) {
  ThingIndex index;
  add_thing(index, "root", "", "Home");
  const ThingRecord& t = add_thing(index, "t1", "root", "Milk");
  EXPECT_EQ(text(thing_dto_from_record(index, t, NoLocalBlobs{}, nullptr)),
            R"({"assignees":[],"color":null,"created_ts":"2026-01-01T00:00:00Z","creator":"install-a",)"
            R"("descendant_count":0,"help_me":false,"id":"t1","label":"Milk","parent_id":"root","rank":null,)"
            R"("special":false,"status":"open","thing_type":"thing"})");
}

TEST(ThingDto, FullRecordWritesEveryKeyInByteOrder) {
  ThingIndex index;
  add_thing(index, "root", "", "Home");
  // This reference stays in use while more things are added. That works because the records live
  // in a node-based map, where inserting does not move existing elements.
  ThingRecord& t = add_thing(index, "t1", "root", "Photo");
  add_thing(index, "c1", "t1", "child");
  // A grandchild of t1, so the expected `descendant_count` of 2 covers the whole subtree and not
  // just direct children.
  add_thing(index, "c2", "c1", "grandchild");
  t.assignees = {"i1", "i2"};
  t.rank = "0000000a|t1";
  t.color = "#00ff00";
  t.special = true;
  t.help_me = true;
  t.thing_type = "photo";
  t.field_value = "42";
  t.content_locale = "de";
  t.thing_type_version = "@orvane/deal@1";
  t.location = LocationData{.precision = "exact", .lat = 52.5, .lng = 13.25, .geohash = "u33d",
                            .radius_m = 10, .place_label = "Berlin"};
  t.photo = PhotoData{.content_hash = "h1", .mime_type = "image/png", .size_bytes = 99, .width = 4,
                      .height = std::nullopt, .thumb_mime = "image/jpeg", .thumb_base64 = "QUJD"};
  t.do_date = "2026-02-01";  // not part of a Thing
  OneBlob blobs;
  blobs.hash = "h1";
  FakeAppearance look;
  look.lines["t1"] = {"Deal 7", ""};
  // The thumbnail's MIME type and base64 text are joined into one `thumb_data_url`. Within the
  // photo, the unset height stays as null. The title from the appearance source is added beside
  // the record's own label and does not replace it.
  EXPECT_EQ(text(thing_dto_from_record(index, t, blobs, &look)),
            R"({"appearance_title":"Deal 7","assignees":["i1","i2"],"color":"#00ff00",)"
            R"("content_locale":"de","created_ts":"2026-01-01T00:00:00Z","creator":"install-a",)"
            R"("descendant_count":2,"field_value":"42","help_me":true,"id":"t1","label":"Photo",)"
            R"("location":{"geohash":"u33d","lat":52.5,"lng":13.25,"placeLabel":"Berlin","precision":"exact",)"
            R"("radiusM":10},"parent_id":"root","photo":{"content_hash":"h1","has_local_full_blob":true,)"
            R"("height":null,"mime_type":"image/png","size_bytes":99,"thumb_data_url":"data:image/jpeg;base64,QUJD",)"
            R"("width":4},"rank":"0000000a|t1","special":true,"status":"open","thing_type":"photo",)"
            R"("thing_type_version":"@orvane/deal@1"})");
}

TEST(ThingDto, PhotoAndLocationEdgeCases) {
  PhotoData photo{.content_hash = "h", .mime_type = "image/jpeg", .size_bytes = 1, .width = std::nullopt,
                  .height = std::nullopt, .thumb_mime = "", .thumb_base64 = ""};
  EXPECT_EQ(text(photo_ref_dto(photo, NoLocalBlobs{})),
            R"({"content_hash":"h","has_local_full_blob":false,"height":null,"mime_type":"image/jpeg",)"
            R"("size_bytes":1,"thumb_data_url":null,"width":null})");
  // The MIME type and the text come from a peer: only the four thumbnail
  // image types and base64 text make a URL.
  struct Case {
    std::string mime, base64;
    // A JSON value and not a string, so that a case can expect either a URL or null.
    json::Tree url;
  } cases[] = {
      {"image/jpeg", "AA==", "data:image/jpeg;base64,AA=="},
      {"image/png", "iVBORw0K+/8=", "data:image/png;base64,iVBORw0K+/8="},
      {"image/webp", "UklGRg==", "data:image/webp;base64,UklGRg=="},
      {"image/gif", "R0lGOD", "data:image/gif;base64,R0lGOD"},
      {"", "AA==", nullptr},
      {"image/svg+xml", "PHN2Zz4=", nullptr},
      {"text/html", "PGI+", nullptr},
      {"image/jpeg;charset=x", "AA==", nullptr},
      {"IMAGE/JPEG", "AA==", nullptr},
      {"image/png", "AA==\" onerror=\"x", nullptr},
      {"image/png", "", nullptr},
  };
  // The type has to match exactly: upper case or an added parameter gives null. The text is
  // checked for its characters, and a quote mark in it gives null, but padding is not demanded:
  // the six characters of "R0lGOD" pass.
  for (const auto& c : cases) {
    photo.thumb_mime = c.mime;
    photo.thumb_base64 = c.base64;
    EXPECT_EQ(photo_ref_dto(photo, NoLocalBlobs{})["thumb_data_url"], c.url) << c.mime << " " << c.base64;
  }

  // Unset coordinates, geohash and place label are left out of a location, unlike a photo's unset
  // width and height, which are written as null.
  LocationData coarse;
  coarse.precision = "neighborhood";
  coarse.radius_m = 500;
  EXPECT_EQ(text(location_dto(coarse)),
            R"({"precision":"neighborhood","radiusM":500})");
}

// The path runs from the top down and leaves out both the collection root and the thing itself, so
// t1 under root, p1 and p2 gives p1, p2. A detail also has no `descendant_count`, although t1 has
// a child here.
TEST(ThingDto, DetailCarriesPathDatesAndPlanFields) {
  ThingIndex index;
  add_thing(index, "root", "", "Home");
  add_thing(index, "p1", "root", "Kitchen");
  add_thing(index, "p2", "p1", "  ");  // no meaningful label
  ThingRecord& t = add_thing(index, "t1", "p2", "Milk");
  add_thing(index, "c1", "t1", "child");
  t.do_date = "2026-02-01";
  t.duration_minutes = 30;
  t.notes = "fresh";
  t.time_budget_id = "b1";
  t.field_value = "not in a detail";
  FakeAppearance look;
  // Replaces "Kitchen" in the path. p2 is not listed and its label is blank, so it falls back to a
  // text made from its id.
  look.lines["p1"] = {"Governed kitchen", "sub"};
  const auto path = thing_drill_ancestor_path(index, "t1");
  ASSERT_TRUE(path);
  EXPECT_EQ(text(thing_detail_dto(index, t, *path, NoLocalBlobs{}, &look)),
            R"({"ancestor_path":[{"id":"p1","label":"Governed kitchen"},{"id":"p2","label":"Untitled thing [p2]"}],)"
            R"("assignees":[],"color":null,"created_ts":"2026-01-01T00:00:00Z","creator":"install-a",)"
            R"("do_date":"2026-02-01","do_date_set_ts":null,"duration_minutes":30,"help_me":false,"id":"t1",)"
            R"("label":"Milk","notes":"fresh","parent_id":"p2","rank":null,"special":false,"status":"open",)"
            R"("thing_type":"thing","time_budget_id":"b1"})");
}

TEST(ThingDto, ThingOrder) {
  // (id, rank, created_ts) in the order expected after sorting.
  struct Row {
    std::string id;
    std::optional<std::string> rank;
    std::string created;
  };
  // The part before the bar is compared first. Comparing whole strings would put k2 before k1,
  // because at the ninth character '1' sorts below '|'; by key part, "00000001" is a prefix and
  // comes first. Creation time does not count between ranked things: k3 is newer than k4 and still
  // precedes it.
  const std::vector<Row> expected = {
      {"k1", "00000001|zzz", "2026-01-09"},  // key "00000001" is a proper prefix of "000000011"
      {"k2", "000000011|a", "2026-01-01"},
      {"k3", "0000000a|a", "2026-01-05"},   // same key part: whole keys decide
      {"k4", "0000000a|b", "2026-01-01"},
      {"n1", std::nullopt, "2026-01-01"},   // no key: after every key, by created_ts
      {"n3", std::nullopt, "2026-01-02"},   // equal created_ts: by id
      {"n4", std::nullopt, "2026-01-02"},
  };
  std::vector<ThingRecord> records;
  // Fed in reverse, so the expected order cannot come from the input order.
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
    ThingRecord r;
    r.id = it->id;
    r.rank = it->rank;
    r.created_ts = it->created;
    records.push_back(r);
  }
  std::vector<const ThingRecord*> ptrs;
  // Pointers are taken only once the vector is complete, since a later push_back could reallocate
  // it and leave them dangling.
  for (const auto& r : records) ptrs.push_back(&r);
  sort_in_thing_order(ptrs);
  std::vector<std::string> ids;
  for (const auto* r : ptrs) ids.push_back(r->id);
  std::vector<std::string> want;
  for (const auto& r : expected) want.push_back(r.id);
  EXPECT_EQ(ids, want);
}

// From b the search climbs through a to root. A root resolves to itself, and an unknown id gives
// an empty string, not an error.
TEST(ThingDto, CollectionRootOfAThing) {
  ThingIndex index;
  add_thing(index, "root", "", "Home");
  add_thing(index, "a", "root", "A");
  add_thing(index, "b", "a", "B");
  EXPECT_EQ(resolve_things_collection_root_thing_id(index, "b"), "root");
  EXPECT_EQ(resolve_things_collection_root_thing_id(index, "root"), "root");
  EXPECT_EQ(resolve_things_collection_root_thing_id(index, "missing"), "");
}

}  // namespace
}  // namespace orvane
