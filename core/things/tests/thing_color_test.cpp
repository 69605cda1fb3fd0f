#include "core/things/thing_color.hpp"

#include <gtest/gtest.h>

#include "core/things/thing_index.hpp"

namespace orvane::thing_color {
namespace {

TEST(NormalizeThingColor, Table) {
  struct Case {
    const char* in;
    const char* out;  // normalised colour or error text
    bool ok;
  } cases[] = {
      {"  #ABC ", "#aabbcc", true},
      {"AABBCC", "#aabbcc", true},
      {"#AABBCCDD", "#aabbcc", true},
      {"#aabbcczz", "#aabbcc", true},
      {"", "Color is required", false},
      {"   ", "Color is required", false},
      {"#", "Use a #RRGGBB hex color", false},
      {"##abc", "Use a #RRGGBB hex color", false},
      {"#12345", "Use a #RRGGBB hex color", false},
      {"#ggg", "Invalid hex color", false},
      {"#12345g", "Invalid hex color", false},
      {"#12345\xc3\xa9" "x", "Invalid hex color", false},  // six bytes end inside a character
  };
  for (const auto& c : cases) {
    auto r = normalize_thing_color(c.in);
    if (c.ok) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message, c.out);
    }
  }
}

TEST(ThingColorContrast, CutOffsAgainstTheLightSurface) {
  struct Case {
    const char* color;
    bool passes;
  } cases[] = {
      {"#000000", true}, {"#ffffff", false}, {"#939393", true}, {"#949494", false}, {"#ff0000", true},
      {"#ffff00", false}, {"#FF0000", true}, {"#abc", false},    {"000000", false},  {"#00000g", false},
  };
  for (const auto& c : cases) EXPECT_EQ(thing_color_meets_surface_contrast(c.color), c.passes) << c.color;
}

ThingRecord rec(std::string id, std::string parent, std::optional<std::string> color = std::nullopt) {
  ThingRecord r;
  r.id = std::move(id);
  r.parent_id = std::move(parent);
  r.color = std::move(color);
  return r;
}

TEST(EffectiveThingColor, NearestColouredAncestorWins) {
  ThingIndex index;
  for (auto r : {rec("g", "", "#112233"), rec("p", "g"), rec("c", "p"), rec("own", "p", "#445566"), rec("root", "")}) {
    index.parent_by_child[r.id] = r.parent_id;
    index.records[r.id] = r;
  }
  EXPECT_EQ(effective_thing_color(index, "c"), "#112233");
  EXPECT_EQ(effective_thing_color(index, "own"), "#445566");
  EXPECT_EQ(effective_thing_color(index, "root"), std::nullopt);
  EXPECT_EQ(effective_thing_color(index, "nobody"), std::nullopt);

  // A parent without a record is crossed through parent_by_child.
  index.records.erase("p");
  EXPECT_EQ(effective_thing_color(index, "c"), "#112233");
}

TEST(EffectiveThingColor, ParentCycleEnds) {
  ThingIndex index;
  index.records["a"] = rec("a", "b");
  index.records["b"] = rec("b", "a");
  EXPECT_EQ(effective_thing_color(index, "a"), std::nullopt);
}

}  // namespace
}  // namespace orvane::thing_color
