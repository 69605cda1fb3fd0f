// Appearance lines of governed things and the titles things are shown under.

#include "core/views/appearance_projection.hpp"

#include <gtest/gtest.h>

#include "core/events/domain.hpp"
#include "core/projection/thing_index_fold.hpp"

namespace orvane::views {
namespace {

using json::Tree;

constexpr const char* kLive = "11111111-2222-3333-4444-555555555555";
constexpr const char* kGone = "aaaaaaaa-2222-3333-4444-555555555555";
constexpr const char* kUnknown = "ABCDEF01-2222-3333-4444-555555555555";

ThingIndex sample_index() {
  std::vector<StoredDomainEvent> events;
  std::int64_t seq = 0;
  auto add = [&](DomainEvent e) { events.push_back({++seq, std::move(e)}); };
  add(ThingCreated{kLive, "", "  Kitchen  ", "dev", "thing", "", "", "T"});
  add(ThingCreated{kGone, "", "Old shed", "dev", "thing", "", "", "T"});
  add(ThingDeleted{"d", kGone, "dev", "T"});
  return build_thing_index_silent(events);
}

GovernedFields fields(std::string_view object_json) { return Tree::parse(object_json).get<GovernedFields>(); }

TEST(ComposeLine, FieldTexts) {
  const ThingIndex index = sample_index();
  struct Case {
    const char* name;
    std::string value;  // the field's JSON value
    std::string line;
  };
  const Case cases[] = {
      {"trimmed text", R"("  Lamp  ")", "Lamp"},
      {"first line of a text", R"("Line one\nline two")", "Line one"},
      {"text whose first line is empty", R"("\n\nlater words")", ""},
      {"blank text", R"("   ")", ""},
      {"id of a live thing", std::string("\"") + kLive + "\"", "Kitchen"},
      {"id of a deleted thing", std::string("\" ") + kGone + "\"", "Old shed"},
      {"UUID of no thing", std::string("\"") + kUnknown + "\"", "Untitled thing [ABCDEF01]"},
      {"36 bytes that are no UUID", R"("zzzzzzzz-2222-3333-4444-555555555555")",
       "zzzzzzzz-2222-3333-4444-555555555555"},
      {"reference object", std::string(R"({"thingId":")") + kLive + "\"}", "Kitchen"},
      {"reference to no thing", R"({"thingId":"abc"})", "Untitled thing [abc]"},
      {"snake-case reference key", std::string(R"({"thing_id":")") + kGone + "\"}", "Old shed"},
      {"reference key that is no text", R"({"thing_id":5})", ""},
      {"object without a reference", R"({"name":"x"})", ""},
      {"number", "3", "3"},
      {"boolean", "false", "false"},
      {"array", R"([true,null,2])", "true, 2"},
      {"empty array", "[]", ""},
      {"null", "null", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GovernedFields values;
    values["f"] = Tree::parse(c.value);
    EXPECT_EQ(compose_line({"f"}, values, index, nullptr), c.line);
  }
}

TEST(ComposeLine, JoinsRepeatsAndFallsBackToOcrText) {
  const ThingIndex index = sample_index();
  const GovernedFields values = fields(R"({"name":"  Lamp  ","size":3})");
  EXPECT_EQ(compose_line({"name", "size"}, values, index, nullptr), "Lamp \xC2\xB7 3");
  EXPECT_EQ(compose_line({"name", "missing", "name"}, values, index, nullptr), "Lamp \xC2\xB7 Lamp");
  EXPECT_EQ(compose_line({}, values, index, nullptr), "");

  ThingRecord photo;
  photo.photo_ocr_text = "  Receipt 42\r\nTotal";
  EXPECT_EQ(compose_line({"ocrText"}, {}, index, &photo), "Receipt 42");
  EXPECT_EQ(compose_line({"ocrText"}, fields(R"({"ocrText":"Own text"})"), index, &photo), "Own text");
  EXPECT_EQ(compose_line({"other"}, {}, index, &photo), "");
}

TEST(AppearanceLines, FromThePinnedDocument) {
  const ThingIndex index = sample_index();
  GovernedThing thing{.thing_id = "t", .fields = fields(R"({"name":"Lamp","size":3})")};
  EXPECT_EQ(project_appearance_lines(thing, index, nullptr), std::make_pair(std::string(), std::string()));

  thing.document = std::make_shared<const PinnedDocument>(
      R"({"id":"@a/lamp@1.0.0","fields":[],"appearance":{"title":["name"],"subtitle":["nothing"]}})");
  EXPECT_EQ(project_appearance_lines(thing, index, nullptr), std::make_pair(std::string("Lamp"), std::string()));
  EXPECT_EQ(display_title_for_thing("t", "label", &thing, index, nullptr), "Lamp");

  for (const char* doc : {"not json", R"({"id":"@a/p@1.0.0","shape":{"kind":"string"}})"}) {
    thing.document = std::make_shared<const PinnedDocument>(doc);
    EXPECT_EQ(project_appearance_lines(thing, index, nullptr), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(display_title_for_thing("t", " label ", &thing, index, nullptr), "label");
  }
  EXPECT_EQ(display_title_for_thing("0123456789", "", nullptr, index, nullptr), "Untitled thing [01234567]");
}

}  // namespace
}  // namespace orvane::views
