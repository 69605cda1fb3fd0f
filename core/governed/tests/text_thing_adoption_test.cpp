// Whether a plain thing still needs adopting into the text-thing definition,
// and the events that adopt it.

#include "core/governed/text_thing_adoption.hpp"

#include <gtest/gtest.h>

#include "core/async/manual_env.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/things/text_thing_field_projection.hpp"

namespace orvane::governed {
namespace {

namespace ttfp = text_thing_field_projection;
using json::Tree;

TEST(LegacyTextThing, TypeAndPhoto) {
  struct Case {
    const char* type;
    bool photo;
    bool legacy;
  };
  const Case cases[] = {{"thing", false, true},  {"  thing ", false, true}, {"", false, true},     {" ", false, true},
                        {"Thing", false, false}, {"task", false, false},    {"thing", true, false}};
  for (const auto& c : cases) {
    ThingRecord r;
    r.thing_type = c.type;
    if (c.photo) r.photo = PhotoData{};
    EXPECT_EQ(is_legacy_default_text_thing(r), c.legacy) << "'" << c.type << "' photo " << c.photo;
  }
}

TEST(LegacyTextThing, NeedsAdoption) {
  std::vector<StoredDomainEvent> events;
  auto add = [&](DomainEvent e) { events.push_back({static_cast<std::int64_t>(events.size() + 1), std::move(e)}); };
  add(ThingCreated{"plain", "", "x", "dev", "thing", "", "", "T"});
  add(ThingCreated{"task", "", "x", "dev", "task", "", "", "T"});
  add(ThingCreated{"pinned", "", "x", "dev", "thing", "", "", "T"});
  add(ThingTypeVersionPublished{"p", "pinned", "@acme/other", "2.0.0", "{}", "dev", "T"});
  add(ThingCreated{"half", "", "x", "dev", "thing", "", "", "T"});
  add(ThingFieldValueSet{"f", "half", "a", "1", "", std::nullopt, "dev", "T"});  // values but no pin
  EXPECT_TRUE(needs_text_thing_adoption(events, "plain"));
  EXPECT_TRUE(needs_text_thing_adoption(events, "half"));
  EXPECT_FALSE(needs_text_thing_adoption(events, "task"));
  EXPECT_FALSE(needs_text_thing_adoption(events, "pinned"));  // pinned to any definition
  EXPECT_FALSE(needs_text_thing_adoption(events, "ghost"));
}

TEST(AdoptionEvents, DefaultsGiveThePinAndTheStateOnly) {
  ThingRecord r;
  r.id = "t";
  ManualEnv env;
  const auto events = plan_text_thing_adoption_events(env, r, "me", "DOC", "2026-01-02T03:04:05Z");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], DomainEvent(ThingTypeVersionPublished{env.id(1), "t", "@orvane/text-thing", "1.0.0", "DOC", "me",
                                                             "2026-01-02T03:04:05Z"}));
  EXPECT_EQ(events[1],
            DomainEvent(ThingFieldValueSet{env.id(2), "t", "@state", R"("active")", "@orvane/text-thing@1.0.0",
                                           std::nullopt, "me", "2026-01-02T03:04:05Z"}));
  const auto* pin = events[0].get_if<ThingTypeVersionPublished>();
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->thing_id, "t");
  EXPECT_EQ(pin->definition_id, "@orvane/text-thing");
  EXPECT_EQ(pin->version, "1.0.0");
  EXPECT_EQ(pin->document_json, "DOC");
  EXPECT_EQ(pin->published_by, "me");
  const auto* state = events[1].get_if<ThingFieldValueSet>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->field_id, "@state");
  EXPECT_EQ(state->value_json, R"("active")");
  EXPECT_EQ(state->thing_type_version, "@orvane/text-thing@1.0.0");
  EXPECT_FALSE(state->expected_revision);
}

TEST(AdoptionEvents, CarriesThePropertiesInOrder) {
  ThingRecord r;
  r.id = "t";
  r.status = "done";
  r.do_date = "2026-05-01T09:00:00Z";
  r.color = "#ff0000";
  r.special = true;
  r.help_me = true;
  r.location = LocationData{.precision = "exact", .lat = 52.5, .lng = std::nullopt, .geohash = "u33", .radius_m = 10};
  r.duration_minutes = 45;
  r.notes = "";  // empty: not carried
  r.time_budget_id = "b1";
  ManualEnv env;
  const auto events = plan_text_thing_adoption_events(env, r, "me", "DOC", "TS");
  std::vector<std::pair<std::string, std::string>> sets;
  std::vector<std::string> ids;
  for (const auto& e : events) {
    ids.push_back(e.get_if<ThingTypeVersionPublished>() ? e.get_if<ThingTypeVersionPublished>()->id
                                                        : e.get_if<ThingFieldValueSet>()->id);
    if (const auto* s = e.get_if<ThingFieldValueSet>()) {
      EXPECT_EQ(s->set_by, "me");
      EXPECT_EQ(s->timestamp, "TS");
      sets.emplace_back(s->field_id, s->value_json);
    }
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"@state", R"("active")"},
      {std::string(ttfp::kFieldStatus), R"("done")"},
      {std::string(ttfp::kFieldDoDate), R"("2026-05-01T09:00:00Z")"},
      {std::string(ttfp::kFieldColor), R"("#ff0000")"},
      {std::string(ttfp::kFieldSpecial), "true"},
      {std::string(ttfp::kFieldHelpMe), "true"},
      {std::string(ttfp::kFieldLocation),
       R"({"geohash":"u33","lat":52.5,"lng":null,"placeLabel":null,"precision":"exact","radiusM":10})"},
      {std::string(ttfp::kFieldDuration), "45"},
      {std::string(ttfp::kFieldTimeBudget), R"("b1")"},
  };
  EXPECT_EQ(sets, expected);
  std::vector<std::string> expected_ids;
  for (std::uint64_t i = 1; i <= 10; ++i) expected_ids.push_back(env.id(i));
  EXPECT_EQ(ids, expected_ids);  // each event its own id
}

TEST(AdoptionEvents, FoldBackIntoTheSameRecord) {
  // Once folded, the carried values give the properties they came from.
  std::vector<StoredDomainEvent> events;
  events.push_back({1, ThingCreated{"t", "", "Milk", "dev", "thing", "", "", "2026-01-01T00:00:00Z"}});
  events.push_back({2, ThingStatusSet{"s", "t", "done", "dev", "2026-01-01T00:00:01Z"}});
  events.push_back({3, ThingSpecialSet{"p", "t", true, "dev", "2026-01-01T00:00:02Z"}});
  const ThingIndex before = build_thing_index_silent(events);
  std::int64_t seq = 3;
  ManualEnv env;
  for (auto& e : plan_text_thing_adoption_events(env, before.records.at("t"), "me", "{}", "2026-01-02T00:00:00Z")) {
    events.push_back({++seq, std::move(e)});
  }
  const ThingIndex adopted = build_thing_index_silent(events);
  const ThingRecord& after = adopted.records.at("t");
  EXPECT_EQ(after.status, "done");
  EXPECT_TRUE(after.special);
  EXPECT_EQ(after.thing_type_version, "@orvane/text-thing@1.0.0");
}

}  // namespace
}  // namespace orvane::governed
