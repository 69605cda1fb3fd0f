// The JSON form of the thing index and its records.

#include "core/projection/thing_index_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/reader.hpp"

namespace orvane {
namespace {

// Pins the exact JSON text, defaults and error messages of the thing index and its records by
// writing values out and reading them back. Small helpers build a fully or barely filled record,
// write it to a string, or parse text and hand the parsed value to the index or record reader. The
// tests then compare literal output, check that a round trip gives an equal value, and feed the
// readers malformed or unusual input. The tests share no state, but several edit the writer's
// output as text, so a change of field order or spacing breaks them too.
ThingRecord full_record() {
  ThingRecord r;
  r.id = "t1";
  r.parent_id = "root";
  r.label = "Buy \"milk\"\n";
  r.created_ts = "2024-01-01T00:00:00Z";
  r.creator = "dev";
  r.thing_type = "task";
  r.status = "done";
  r.status_ts = "2024-01-02T00:00:00Z";
  r.assignees = {"b", "a"};
  r.do_date = "2024-02-01";
  r.do_date_set_ts = "2024-01-03T00:00:00Z";
  r.rank = "000000rs|t1";
  r.color = "#112233";
  r.special = true;
  r.photo = PhotoData{"abc", "image/jpeg", 1234, 640, std::nullopt, "image/webp", "AAAA"};
  r.thing_type_version = "@orvane/text-thing@1.0.0";
  r.field_value = "v";
  r.photo_ocr_text = "ocr";
  r.location = LocationData{"exact", 52.5, -0.1, "u17", 0, "Here"};
  r.content_locale = "nl";
  r.duration_minutes = 90;
  r.notes = "n";
  r.time_budget_id = "tb";
  return r;
}

// Sets just three fields, so the rest keep the defaults of ThingRecord, such as "thing" for the
// type and "open" for the status. Several tests rely on those defaults appearing in the written
// text.
ThingRecord bare_record(std::string id, std::string parent, std::string label = "L") {
  ThingRecord r;
  r.id = std::move(id);
  r.parent_id = std::move(parent);
  r.label = std::move(label);
  return r;
}

// A syntax error and a shape error both come back through the one Result, so a test can't tell
// from its type which stage failed. The parsed value is moved into the reader and isn't used again
// here.
Result<ThingIndex> read_index_text(std::string_view text) {
  auto v = json::parse_buffered(text);
  if (!v) return fail(v.error());
  return read_thing_index(std::move(*v));
}

Result<ThingRecord> read_record_text(std::string_view text) {
  auto v = json::parse_buffered(text);
  if (!v) return fail(v.error());
  return read_thing_record(std::move(*v));
}

std::string record_json(const ThingRecord& r) {
  std::string out;
  write_thing_record_json(r, out);
  return out;
}

TEST(ThingIndexJson, EmptyIndexWritesSixEmptyContainers) {
  std::string out;
  write_thing_index_json(ThingIndex{}, out);
  EXPECT_EQ(out,
            R"({"labels":{},"parent_by_child":{},"children_by_parent":{},"records":{},"deleted_records":{},"visible":[]})");
  auto back = read_index_text(out);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, ThingIndex{});
}

// The fields up to thing_type_version are written even when unset, as null, empty or false. The
// optional fields after it are left out when unset, so location follows thing_type_version
// directly once it is the only one set.
TEST(ThingIndexJson, RecordsWriteNullsFirstAndLeaveOutTheTail) {
  ThingRecord r = bare_record("t", "");
  EXPECT_EQ(record_json(r),
            R"({"id":"t","parent_id":"","label":"L","created_ts":"","creator":"","thing_type":"thing",)"
            R"("status":"open","status_ts":null,"assignees":[],"do_date":null,"do_date_set_ts":null,"rank":null,)"
            R"("color":null,"special":false,"help_me":false,"photo":null,"thing_type_version":""})");
  r.location =
      LocationData{"place_name", std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt, 7, std::nullopt};
  // An infinite lat is set but has no JSON number, so it is written as null, while the unset
  // members of the location are omitted altogether. Such a record doesn't round trip to an equal
  // one.
  EXPECT_TRUE(record_json(r).ends_with(R"("thing_type_version":"","location":{"precision":"place_name","lat":null,"radius_m":7}})"));
  auto back = read_record_text(record_json(r));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->location->lat);  // a non-finite coordinate comes back absent
}

TEST(ThingIndexJson, FullIndexRoundTrips) {
  ThingIndex index;
  // The index is deliberately inconsistent: "ghost" has a label but no record, "d" is a child with
  // no parent entry, and one record sits under a key that differs from its id. Equality after
  // reading shows that neither side repairs or rejects this.
  index.labels = {{"t1", " raw "}, {"ghost", "x"}};
  index.parent_by_child = {{"t1", "root"}, {"root", ""}};
  index.children_by_parent = {{"root", {"t1", "d"}}, {"", {"root"}}};
  index.records["t1"] = full_record();
  index.records["mismatched key"] = bare_record("other", "");
  index.deleted_records["d"] = bare_record("d", "root");
  index.visible = {"t1", "mismatched key"};
  std::string out;
  write_thing_index_json(index, out);
  auto back = read_index_text(out);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, index);
  // The assignees were given as b, a, and must keep that order instead of being sorted.
  EXPECT_EQ(back->records["t1"].assignees, (std::vector<std::string>{"b", "a"}));
}

// Each optional text of a record is one of unset, set empty or set: the
// three stay apart through the JSON form, a copy and ==, and a copy keeps
// its value when the record it came from is changed.
TEST(ThingIndexJson, AnOptionalTextSetEmptyStaysApartFromAnUnsetOne) {
  // Pointers to members let one loop body cover each field listed. A new optional text field is
  // tested only once it is added to this table.
  const std::pair<const char*, SharedString ThingRecord::*> members[] = {
      {"status_ts", &ThingRecord::status_ts},           {"do_date", &ThingRecord::do_date},
      {"do_date_set_ts", &ThingRecord::do_date_set_ts}, {"color", &ThingRecord::color},
      {"field_value", &ThingRecord::field_value},       {"photo_ocr_text", &ThingRecord::photo_ocr_text},
      {"content_locale", &ThingRecord::content_locale}, {"notes", &ThingRecord::notes},
      {"time_budget_id", &ThingRecord::time_budget_id},
  };
  const std::optional<std::string> values[] = {std::nullopt, "", "v"};
  for (const auto& [name, member] : members) {
    std::vector<ThingRecord> records;
    for (const auto& v : values) {
      ThingRecord r = bare_record("t", "");
      r.*member = v;
      auto back = read_record_text(record_json(r));
      ASSERT_TRUE(back) << name << ": " << back.error().message;
      EXPECT_EQ(*back, r) << name << " " << v.value_or("<unset>");
      // Checked apart from the record's own ==, which might itself treat unset and empty as equal
      // and so hide a lost distinction.
      EXPECT_EQ(std::optional<std::string>((*back).*member), v) << name;
      records.push_back(r);
    }
    EXPECT_NE(records[0], records[1]) << name;
    EXPECT_NE(records[1], records[2]) << name;
    EXPECT_NE(records[0], records[2]) << name;
    // Record 2 holds "v". The copy must still hold "v" after the source is assigned a new text and
    // again after it is unset.
    ThingRecord copy = records[2];
    records[2].*member = "changed";
    EXPECT_EQ(*(copy.*member), "v") << name;
    records[2].*member = std::nullopt;
    EXPECT_EQ(*(copy.*member), "v") << name;
  }
}

TEST(ThingIndexJson, ReaderRules) {
  const std::string base = record_json(bare_record("t", ""));
  // Cuts the first match out of the valid base text. The argument must occur there exactly and
  // bring one adjoining comma, since a failed find makes erase throw.
  auto without = [&](std::string_view key_and_value) {
    std::string s = base;
    s.erase(s.find(key_and_value), key_and_value.size());
    return s;
  };
  // Missing thing_type or status fails, while a missing thing_type_version or nullable field
  // reads. Unknown keys are skipped, but a repeated known field is an error. Prefixing
  // base.substr(1) drops its opening brace, so the added key comes first. A wrong type is reported
  // before missing fields, as {"id":5} shows. In array form, 15 values reach through help_me and
  // suffice; 14 stop at special and fail, with the message naming the full 24.
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {without(R"("thing_type":"thing",)"), "missing field `thing_type`"},
      {without(R"("status":"open",)"), "missing field `status`"},
      {without(R"(,"thing_type_version":"")"), ""},
      {R"({"id":"t","parent_id":"","label":"","created_ts":"","creator":"","thing_type":"x","status":"s",)"
       R"("assignees":[],"special":false,"help_me":true})",
       ""},
      {R"({"extra":{"deep":[1]},)" + base.substr(1), ""},
      {R"({"status":"a",)" + base.substr(1), "duplicate field `status`"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {"5", "invalid type: integer `5`, expected struct ThingRecord"},
      {R"(["t","","L","","","thing","open",null,[],null,null,null,null,false,false])", ""},
      {R"(["t","","L","","","thing","open",null,[],null,null,null,null,false])",
       "invalid length 14, expected struct ThingRecord with 24 elements"},
  };
  for (const auto& c : cases) {
    auto r = read_record_text(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

// A fraction is a wrong type, whereas an integer outside the range is a wrong value: -1 lies below
// it and 4294967296 is one past the u32 maximum of 4294967295. A floating-point field is looser
// and takes the integer 5 as 5.0.
TEST(ThingIndexJson, NumericFieldRules) {
  auto photo_with = [](std::string_view width) {
    return std::string(R"({"id":"t","parent_id":"","label":"","created_ts":"","creator":"","thing_type":"x",)"
                       R"("status":"s","assignees":[],"special":false,"help_me":false,"photo":{"content_hash":"h",)"
                       R"("mime_type":"m","size_bytes":1,"width":)") +
           std::string(width) + R"(,"height":null,"thumb_mime":"t","thumb_base64":""}})";
  };
  EXPECT_EQ(read_record_text(photo_with("1.5")).error().message,
            "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(read_record_text(photo_with("-1")).error().message, "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_record_text(photo_with("4294967296")).error().message,
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_record_text(photo_with("7"))->photo->width, 7u);

  auto r = read_record_text(
      R"({"id":"t","parent_id":"","label":"","created_ts":"","creator":"","thing_type":"x","status":"s",)"
      R"("assignees":[],"special":false,"help_me":false,"location":{"precision":"exact","lat":5,"radius_m":0}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->location->lat, 5.0);
}

TEST(ThingIndexJson, IndexShapeErrors) {
  // An array is an accepted form of the index, so an empty one fails on its length, while a
  // boolean fails on its type.
  EXPECT_EQ(read_index_text("[]").error().message, "invalid length 0, expected struct ThingIndex with 6 elements");
  EXPECT_EQ(read_index_text("true").error().message, "invalid type: boolean `true`, expected struct ThingIndex");
  EXPECT_EQ(read_index_text(R"({"labels":{},"parent_by_child":{},"children_by_parent":{},"records":{},)"
                            R"("deleted_records":{}})")
                .error()
                .message,
            "missing field `visible`");
  EXPECT_EQ(read_index_text(R"({"labels":[],"parent_by_child":{},"children_by_parent":{},"records":{},)"
                            R"("deleted_records":{},"visible":[]})")
                .error()
                .message,
            "invalid type: sequence, expected a map");
  // Repeated keys inside a map are allowed, unlike repeated fields of a record, and the last one
  // wins: "a" ends as "2". Repeated ids in visible collapse, so two "x" entries leave one.
  auto dup = read_index_text(R"({"labels":{"a":"1","a":"2"},"parent_by_child":{},"children_by_parent":{},)"
                             R"("records":{},"deleted_records":{},"visible":["x","x"]})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->labels.at("a"), "2");
  EXPECT_EQ(dup->visible.size(), 1u);
  // The array form takes the six containers in the order they are written: five maps, then the
  // visible list.
  auto positional = read_index_text(R"([{},{},{},{},{},[]])");
  ASSERT_TRUE(positional);
}

}  // namespace
}  // namespace orvane
