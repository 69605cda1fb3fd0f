// Staged field patches, the system fields and their readers.

#include "core/governed/governed_field_ops.hpp"

#include <gtest/gtest.h>

namespace orvane::governed {
namespace {

using json::Tree;
namespace dk = definition_kernel;

// Feeds small hand-written inputs to the governed field helpers and compares the results exactly,
// error texts included. Patches pass through parse_field_patches, which refuses the whole list or
// yields a map from field id to an optional JSON value. Stored fields go through the stripping and
// reading helpers, first well formed and then with wrong shapes, and violations become JSON
// records. The tests share no state.
GovernedFieldPatchDto patch(std::string id, std::optional<std::string> value) {
  return {std::move(id), std::move(value)};
}

TEST(ParseFieldPatches, RefusalsInListOrder) {
  struct Case {
    std::vector<GovernedFieldPatchDto> patches;
    std::string error;
  };
  // One bad patch refuses the list: the valid "a" does not rescue the broken "b". In {oops column
  // 1 is the brace and column 2 the o, where a quoted key had to start. An id of blanks alone
  // counts as empty.
  const Case cases[] = {
      {{patch("@state", "1")}, "Lifecycle state changes only through FlowGuide run completion (derived effect)"},
      {{patch("@formProgress", std::nullopt)}, "Form progress is system-managed and cannot be patched directly"},
      {{patch("@roleBindings", "[]")}, "Role bindings and FormBox claims are system-managed"},
      {{patch("@formBoxClaims", "{}")}, "Role bindings and FormBox claims are system-managed"},
      {{patch(" \t", "1")}, "field patch field_id must not be empty"},
      {{patch("a", "1"), patch("b", "{oops")}, "invalid JSON value: key must be a string at line 1 column 2"},
      // The first failure decides.
      {{patch("", "1"), patch("@state", "1")}, "field patch field_id must not be empty"},
  };
  for (const auto& c : cases) {
    auto r = parse_field_patches(c.patches);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(ParseFieldPatches, ClearsSetsAndLaterWins) {
  // Reserved names match by exact case, so @State passes as an ordinary field although @state is
  // refused.
  auto r = parse_field_patches({patch(" spaced ", "1"), patch("f", "1"), patch("f", "2"), patch("gone", std::nullopt),
                                patch("nul", "null"), patch("@State", "3")});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->at(" spaced "), Tree(1));  // kept with its blanks
  EXPECT_EQ(r->at("f"), Tree(2));
  EXPECT_FALSE(r->at("gone").has_value());  // a clear
  ASSERT_TRUE(r->at("nul").has_value());    // a set to null
  EXPECT_TRUE(r->at("nul")->is_null());
  EXPECT_EQ(r->at("@State"), Tree(3));
  EXPECT_TRUE(parse_field_patches({})->empty());
}

TEST(SystemFields, StrippedAndRead) {
  GovernedFields values = Tree::parse(R"({
    "@formProgress": {"guideId": "g", "boxes": {"a": "active"}},
    "@roleBindings": [{"role": "Starter", "candidateInstallIds": ["i1"]}],
    "@formBoxClaims": {"a": "i1", "b": 5},
    "@state": "active",
    "f": 1
  })")
                              .get<GovernedFields>();
  EXPECT_EQ(Tree(strip_system_fields(values)), Tree::parse(R"({"f":1})"));
  auto progress = progress_from_fields(values);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->guideId, "g");
  EXPECT_EQ(role_bindings_from_fields(values).size(), 1u);
  // b holds a number instead of a string, so it is dropped without losing a's claim.
  EXPECT_EQ(claims_from_fields(values), (dk::FormBoxClaims{{"a", "i1"}}));

  // Each system field now has the wrong JSON type, such as an array where an object belongs. The
  // readers answer with nothing instead of failing.
  values["@formProgress"] = "garbage";
  values["@roleBindings"] = 7;
  values["@formBoxClaims"] = Tree::array();
  EXPECT_FALSE(progress_from_fields(values));
  EXPECT_TRUE(role_bindings_from_fields(values).empty());
  EXPECT_TRUE(claims_from_fields(values).empty());
}

TEST(Violations, LevelTextsAndRecordShape) {
  dk::Violation v{"f", "pattern", "bad", std::nullopt, dk::EnforcementLevel::WorkflowGuard};
  // Compares the written text, so key order and the explicit null for an unset path count too.
  EXPECT_EQ(json::write_tree(violation_dto(v)),
            R"({"fieldId":"f","level":"workflowGuard","message":"bad","path":null,"rule":"pattern"})");
  v.path = "a.b";
  v.level = dk::EnforcementLevel::Recommendation;
  EXPECT_EQ(violation_dto(v)["path"], "a.b");
  EXPECT_EQ(violation_dto(v)["level"], "recommendation");
  EXPECT_EQ(violations_to_dtos({v, v}).size(), 2u);
}

}  // namespace
}  // namespace orvane::governed
