#include "core/things/text_thing_field_projection.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"

namespace orvane::text_thing_field_projection {
namespace {

constexpr std::string_view kRef = "@orvane/text-thing@1.0.0";

struct Maps {
  ThingMap<std::string> status, status_ts;
  ThingMap<std::optional<std::string>> do_date, do_date_set_ts, color;
  ThingMap<bool> special, help_me;
  ThingMap<std::optional<LocationData>> location;
  ThingMap<std::optional<std::uint64_t>> duration;
  ThingMap<std::optional<std::string>> notes, budget;
  TextThingFieldMaps view() {
    return {status, status_ts, do_date, do_date_set_ts, color, special, help_me, location, duration, notes, budget};
  }
};

TEST(TextThingFields, StatusSetAndClearOnARecord) {
  ThingRecord r;
  EXPECT_TRUE(apply_field_set_to_record(r, kFieldStatus, R"("done")", "T1", kRef));
  EXPECT_EQ(r.status, "done");
  EXPECT_EQ(r.status_ts, "T1");
  for (const char* cleared : {R"("")", "5"}) {
    r.status = "done";
    r.status_ts = "T1";
    EXPECT_TRUE(apply_field_set_to_record(r, kFieldStatus, cleared, "T2", kRef));
    EXPECT_EQ(r.status, "open");
    EXPECT_FALSE(r.status_ts);
  }
  apply_field_value_to_record(r, kFieldStatus, nullptr, "");
  EXPECT_EQ(r.status, "open");
}

TEST(TextThingFields, DeclinedValuesChangeNothing) {
  ThingRecord r, before;
  EXPECT_FALSE(apply_field_set_to_record(r, kFieldStatus, R"("done")", "T", "@other/def@1.0.0"));
  EXPECT_FALSE(apply_field_set_to_record(r, kFieldStatus, R"("done")", "T", "@orvane/text-thin"));
  EXPECT_FALSE(apply_field_set_to_record(r, kFieldStatus, "not json", "T", kRef));
  EXPECT_FALSE(apply_field_set_to_record(r, "@state", R"("active")", "T", kRef));
  EXPECT_FALSE(apply_field_set_to_record(r, "@formProgress", "{}", "T", ""));
  EXPECT_EQ(r, before);
  // Another version of the text-thing definition, or none, is accepted.
  EXPECT_TRUE(apply_field_set_to_record(r, kFieldSpecial, "true", "T", "@orvane/text-thing@9"));
  EXPECT_TRUE(r.special);
  EXPECT_TRUE(apply_field_set_to_record(r, "00000000-0000-0000-0000-000000000000", "1", "T", ""));
}

TEST(TextThingFields, ValueTypesPerField) {
  struct Case {
    std::string_view field;
    const char* value;
    void (*check)(const ThingRecord&);
  } cases[] = {
      {kFieldDoDate, R"("2024-05-01")",
       [](const ThingRecord& r) {
         EXPECT_EQ(r.do_date, "2024-05-01");
         EXPECT_EQ(r.do_date_set_ts, "T");
       }},
      {kFieldDoDate, "null",
       [](const ThingRecord& r) {
         EXPECT_FALSE(r.do_date);
         EXPECT_FALSE(r.do_date_set_ts);
       }},
      {kFieldColor, R"("#112233")", [](const ThingRecord& r) { EXPECT_EQ(r.color, "#112233"); }},
      {kFieldHelpMe, R"("true")", [](const ThingRecord& r) { EXPECT_FALSE(r.help_me); }},
      {kFieldDuration, "90", [](const ThingRecord& r) { EXPECT_EQ(r.duration_minutes, 90u); }},
      {kFieldDuration, "90.5", [](const ThingRecord& r) { EXPECT_FALSE(r.duration_minutes); }},
      {kFieldDuration, "90.0", [](const ThingRecord& r) { EXPECT_FALSE(r.duration_minutes); }},
      {kFieldDuration, "-1", [](const ThingRecord& r) { EXPECT_FALSE(r.duration_minutes); }},
      {kFieldNotes, R"(" n ")", [](const ThingRecord& r) { EXPECT_EQ(r.notes, " n "); }},
      {kFieldTimeBudget, R"("tb")", [](const ThingRecord& r) { EXPECT_EQ(r.time_budget_id, "tb"); }},
      {kFieldLocation, R"({"lat":" 12.5 ","lng":4,"radiusM":-3})",
       [](const ThingRecord& r) {
         EXPECT_EQ(r.location, (LocationData{"exact", 12.5, 4.0, std::nullopt, 0, std::nullopt}));
       }},
      {kFieldLocation, R"({"precision":"","lat":"x","geohash":"u1","radiusM":4294967297,"placeLabel":"P"})",
       [](const ThingRecord& r) {
         EXPECT_EQ(r.location, (LocationData{"", std::nullopt, std::nullopt, "u1", 1, "P"}));
       }},
      {kFieldLocation, "[]", [](const ThingRecord& r) { EXPECT_FALSE(r.location); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ThingRecord r;
    r.duration_minutes = 5;
    r.location = LocationData{"exact", 1.0, 1.0, std::nullopt, 0, std::nullopt};
    ASSERT_TRUE(apply_field_set_to_record(r, c.field, c.value, "T", ""));
    c.check(r);
  }
}

TEST(TextThingFields, MapsMirrorTheRecordForm) {
  Maps m;
  auto view = m.view();
  EXPECT_TRUE(apply_field_set("t", kFieldStatus, R"("done")", "T1", kRef, view));
  EXPECT_EQ(m.status.at("t"), "done");
  EXPECT_EQ(m.status_ts.at("t"), "T1");
  apply_field_value("t", kFieldStatus, nullptr, "T2", view);
  EXPECT_FALSE(m.status.contains("t"));  // a cleared status falls back to "open"
  EXPECT_FALSE(m.status_ts.contains("t"));
  apply_field_value("t", kFieldDoDate, nullptr, "T2", view);
  EXPECT_EQ(m.do_date.at("t"), std::nullopt);
  EXPECT_EQ(m.do_date_set_ts.at("t"), std::nullopt);
  EXPECT_TRUE(apply_field_set("t", kFieldSpecial, "1", "T", "", view));
  EXPECT_FALSE(m.special.at("t"));
  EXPECT_FALSE(apply_field_set("t", kFieldNotes, "{", "T", "", view));
  EXPECT_FALSE(m.notes.contains("t"));
}

}  // namespace
}  // namespace orvane::text_thing_field_projection
