#include "core/events/install_grouping.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"

namespace orvane {
namespace {

std::string claim_text(const InstallGroupingClaim& c) {
  std::string out;
  write_grouping_claim_json(out, c);
  return out;
}
std::string context_text(const InstallGroupingContext& c) {
  std::string out;
  write_grouping_context_json(out, c);
  return out;
}

Result<InstallGroupingClaim> claim_of(std::string_view text) { return read_grouping_claim(*json::parse_buffered(text)); }
Result<InstallGroupingContext> context_of(std::string_view text) {
  return read_grouping_context(*json::parse_buffered(text));
}

TEST(InstallGrouping, WrittenShapesReadBack) {
  const InstallGroupingClaim claims[] = {SamePersonAsClaimer{}, DistinctPerson{"L", std::nullopt},
                                         DistinctPerson{"L\"", "h"}, DistinctPerson{"", ""}};
  const char* claim_texts[] = {R"({"kind":"samePersonAsClaimer"})", R"({"kind":"distinctPerson","device_label":"L"})",
                               R"({"kind":"distinctPerson","device_label":"L\"","person_hint":"h"})",
                               R"({"kind":"distinctPerson","device_label":"","person_hint":""})"};
  for (std::size_t i = 0; i < std::size(claims); ++i) {
    EXPECT_EQ(claim_text(claims[i]), claim_texts[i]);
    auto back = claim_of(claim_texts[i]);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, claims[i]);
  }
  const InstallGroupingContext contexts[] = {PairJoin{}, PairJoin{"abc"}, PairJoin{""}};
  const char* context_texts[] = {R"({"kind":"pairJoin"})", R"({"kind":"pairJoin","pair_invite_id":"abc"})",
                                 R"({"kind":"pairJoin","pair_invite_id":""})"};
  for (std::size_t i = 0; i < std::size(contexts); ++i) {
    EXPECT_EQ(context_text(contexts[i]), context_texts[i]);
    auto back = context_of(context_texts[i]);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, contexts[i]);
  }
  EXPECT_EQ(json::write_tree(grouping_claim_to_tree(DistinctPerson{"L", "h"})),
            R"({"device_label":"L","kind":"distinctPerson","person_hint":"h"})");
}

TEST(InstallGrouping, AcceptedInputs) {
  struct Case {
    const char* text;
    InstallGroupingClaim expected;
  };
  const Case cases[] = {
      {R"({"device_label":"L","kind":"distinctPerson"})", DistinctPerson{"L", std::nullopt}},
      {R"({"kind":"samePersonAsClaimer","device_label":"L","x":1})", SamePersonAsClaimer{}},
      {R"(["distinctPerson","L"])", DistinctPerson{"L", std::nullopt}},
      {R"(["distinctPerson","L",null])", DistinctPerson{"L", std::nullopt}},
      {R"(["distinctPerson","L","h"])", DistinctPerson{"L", "h"}},
      {R"({"kind":"distinctPerson","device_label":"L","person_hint":null})", DistinctPerson{"L", std::nullopt}},
      {R"({"kind":1,"device_label":"L"})", DistinctPerson{"L", std::nullopt}},
      {R"(["samePersonAsClaimer"])", SamePersonAsClaimer{}},
  };
  for (const Case& c : cases) {
    auto r = claim_of(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  EXPECT_EQ(*context_of(R"(["pairJoin"])"), InstallGroupingContext(PairJoin{}));
  EXPECT_EQ(*context_of(R"(["pairJoin",null])"), InstallGroupingContext(PairJoin{}));
  EXPECT_EQ(*context_of(R"({"pair_invite_id":"a","kind":0,"x":[]})"), InstallGroupingContext(PairJoin{"a"}));
}

TEST(InstallGrouping, Refusals) {
  struct Case {
    bool claim;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {true, R"(["distinctPerson"])", "invalid length 0, expected struct variant InstallGroupingClaim::DistinctPerson with 2 elements"},
      {true, R"(["distinctPerson","L",null,1])", "invalid length 3, expected 2 elements in sequence"},
      {true, R"(["distinctPerson",1,null,1])", "invalid type: integer `1`, expected a string"},
      {true, R"(["samePersonAsClaimer","x"])", "invalid length 1, expected 0 elements in sequence"},
      {false, R"(["pairJoin","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {true, R"({"kind":"distinctPerson"})", "missing field `device_label`"},
      {true, R"({"kind":"distinctPerson","device_label":"a","device_label":1})", "duplicate field `device_label`"},
      {true, R"({"kind":"distinctPerson","person_hint":null,"person_hint":"x","device_label":"a"})", "duplicate field `person_hint`"},
      {true, R"({"kind":"distinctPerson","device_label":null})", "invalid type: null, expected a string"},
      {true, R"({"kind":"distinctPerson","device_label":"L","person_hint":5})", "invalid type: integer `5`, expected a string"},
      {true, R"({"kind":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {false, R"({"kind":1})", "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {true, R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {true, R"({"kind":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {true, R"({"kind":"DistinctPerson","device_label":"L"})", "unknown variant `DistinctPerson`, expected `samePersonAsClaimer` or `distinctPerson`"},
      {false, R"({"kind":"x"})", "unknown variant `x`, expected `pairJoin`"},
      {false, R"({"kind":"pairJoin","kind":"pairJoin"})", "duplicate field `kind`"},
      {true, R"({})", "missing field `kind`"},
      {false, R"([])", "missing field `kind`"},
      {false, "null", "invalid type: null, expected internally tagged enum InstallGroupingContext"},
      {true, R"("samePersonAsClaimer")", "invalid type: string \"samePersonAsClaimer\", expected internally tagged enum InstallGroupingClaim"},
      {false, R"({"kind":"pairJoin","pair_invite_id":null,"pair_invite_id":null})", "duplicate field `pair_invite_id`"},
      {false, R"({"kind":"pairJoin","pair_invite_id":true})", "invalid type: boolean `true`, expected a string"},
  };
  for (const Case& c : cases) {
    const std::string got = c.claim ? claim_of(c.text).error().message : context_of(c.text).error().message;
    EXPECT_EQ(got, c.message) << c.text;
  }
}

}  // namespace
}  // namespace orvane
