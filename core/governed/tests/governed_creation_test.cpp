// The version-blind comparisons of definition references.

#include "core/governed/governed_creation.hpp"

#include <gtest/gtest.h>

#include "core/things/definition_base_ref.hpp"

namespace orvane::governed {
namespace {

TEST(DefinitionReferences, BaseReference) {
  EXPECT_EQ(definition_base_ref("@orvane/economic-deal@0.1.0"), "@orvane/economic-deal");
  EXPECT_EQ(definition_base_ref("@orvane/economic-deal@1"), "@orvane/economic-deal");
  EXPECT_EQ(definition_base_ref("@orvane/economic-deal@1.*"), "@orvane/economic-deal");
  EXPECT_FALSE(definition_base_ref("orvane/economic-deal@0.1.0"));
}

TEST(DefinitionReferences, StampsMatchPackage) {
  struct Case {
    const char* stamp;
    const char* package;
    bool match;
  };
  const Case cases[] = {
      {"  @orvane/foo@1.0.0 ", "@orvane/foo@2.0.0", true},
      {"@orvane/foo", "@orvane/foo@2.0.0", true},
      {"@orvane/foo@1.0.0", "@orvane/foo@1.0.0", true},
      {"@orvane/foo@1.0.0", "@orvane/foobar@1.0.0", false},
      {"   ", "@orvane/foo@1.0.0", false},
      {"", "", false},
      {"@x", "@x@1", true},  // an "@" in first place does not cut
  };
  for (const auto& c : cases)
    EXPECT_EQ(stamps_match_package(c.stamp, c.package), c.match) << c.stamp << " / " << c.package;
}

TEST(DefinitionReferences, ProcessPredicate) {
  ThingRecord r;
  r.parent_id = "p";
  r.thing_type_version = "@orvane/proc@1.0.0";
  EXPECT_TRUE(is_process_of(r, "p", std::string_view("@orvane/proc")));  // any version
  EXPECT_FALSE(is_process_of(r, "q", std::string_view("@orvane/proc")));
  EXPECT_FALSE(is_process_of(r, "p", std::string_view("@orvane/other")));
  EXPECT_FALSE(is_process_of(r, "p", std::nullopt));
  r.thing_type_version.clear();
  EXPECT_TRUE(is_process_of(r, "p", std::nullopt));  // no stamp matches only no wanted base
  EXPECT_FALSE(is_process_of(r, "p", std::string_view("@orvane/proc")));
}

}  // namespace
}  // namespace orvane::governed
