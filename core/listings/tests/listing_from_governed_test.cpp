// The listing record of a governed economic intent: direction, subject text
// and tags, location and suggested deal terms.

#include "core/listings/listing_from_governed.hpp"

#include <gtest/gtest.h>

namespace orvane::listings {
namespace {

using json::Tree;

const std::string kBikeId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kKgId = "5c2ad9e4-1b1f-4c86-9d4e-8a6e3f1b2c3d";
const std::string kAppleId = "9b2f4c1e-7d3a-4b5c-8e6f-1a2b3c4d5e6f";
const std::string kStrangerId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class ListingFromGoverned : public ::testing::Test {
 protected:
  ListingFromGoverned() {
    add_record(kBikeId, "Bike", "@shop/bike@1.0.0", LocationData{.lat = 52.37, .lng = 4.89, .geohash = "u173zq"});
    add_record(kAppleId, "Apples", "", std::nullopt);
    add_record("intent", "My offer", "@orvane/economic-intent@1.1.0", std::nullopt);
    GovernedThing& unit = governed.ensure_thing(kKgId);
    unit.fields["symbol"] = " kg ";
    thing.thing_id = "intent";
    thing.definition_id = "@orvane/economic-intent";
    thing.version = "1.1.0";
  }
  void add_record(const std::string& id, const std::string& label, const std::string& type,
                  std::optional<LocationData> location) {
    ThingRecord r;
    r.id = id;
    r.label = label;
    r.thing_type_version = type;
    if (location) r.location = SharedValue<LocationData>(*location);
    index.records[id] = std::move(r);
  }
  dataset::ListingRecord record() { return build_listing_record(thing, index, &governed, ListingInputs{}); }

  ThingIndex index;
  GovernedState governed;
  GovernedThing thing;
};

TEST_F(ListingFromGoverned, DirectionIsTheStringFieldUnchangedElseOffer) {
  EXPECT_EQ(record().direction, "offer");
  thing.fields["direction"] = 1;
  EXPECT_EQ(record().direction, "offer");
  thing.fields["direction"] = " Want ";
  EXPECT_EQ(record().direction, " Want ");
  thing.fields["direction"] = "";
  EXPECT_EQ(record().direction, "");
}

TEST_F(ListingFromGoverned, SubjectTextFromTheRelationThenTheField) {
  struct Case {
    const char* name;
    std::optional<Tree> subject;
    bool relation;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"no subject", std::nullopt, false, std::nullopt},
      {"blank text", Tree("  "), false, std::nullopt},
      {"free text", Tree("  fresh pears "), false, "fresh pears"},
      {"known id", Tree(kBikeId), false, "Bike"},
      {"unknown UUID", Tree(kStrangerId), false, "Untitled thing [7c9e6679]"},
      {"reference object", Tree{{"thingId", kBikeId}}, false, "Bike"},
      {"snake reference", Tree{{"thing_id", kAppleId}}, false, "Apples"},
      {"reference without id", Tree{{"thingId", 3}}, false, std::nullopt},
      {"a number", Tree(4), false, std::nullopt},
      {"relation wins over the field", Tree("something else"), true, "Apples"},
  };
  for (const Case& c : cases) {
    thing.fields.clear();
    thing.relations.clear();
    if (c.subject) thing.fields["subject"] = *c.subject;
    if (c.relation) thing.relations = {Relation{"other", kBikeId}, Relation{"about", kAppleId}};
    EXPECT_EQ(resolve_subject_text(thing, index, &governed), c.text) << c.name;
  }
}

TEST_F(ListingFromGoverned, TagsLocationAndSupersededListing) {
  thing.fields["subject"] = kBikeId;
  ListingInputs in{.listing_id = "L2",
                   .definition_ref = "@orvane/economic-intent@1.1.0",
                   .published_ts = "T",
                   .supersedes_listing_id = "L1"};
  dataset::ListingRecord r = build_listing_record(thing, index, &governed, in);
  EXPECT_EQ(r.subject_text, "Bike");
  EXPECT_EQ(r.tags, std::vector<std::string>{"bike"});
  // The intent has no place of its own: its subject's.
  EXPECT_EQ(r.lat, 52.37);
  EXPECT_EQ(r.lon, 4.89);
  EXPECT_EQ(r.geo_hash, "u173zq");
  EXPECT_EQ(r.supersedes_listing_id, "L1");
  EXPECT_EQ(r.listing_id, "L2");
  EXPECT_EQ(r.source_thing_id, "intent");
  EXPECT_EQ(r.status, dataset::ListingStatus::Open);
  EXPECT_FALSE(r.tombstone);
  // Its own place wins; without any, no coordinates.
  index.records["intent"].location = SharedValue<LocationData>(LocationData{.lat = 1.5, .lng = 2.5});
  r = record();
  EXPECT_EQ(r.lat, 1.5);
  EXPECT_EQ(r.geo_hash, std::nullopt);
  index.records["intent"].location = {};
  thing.fields["subject"] = kAppleId;
  r = record();
  EXPECT_EQ(r.lat, std::nullopt);
  EXPECT_EQ(r.lon, std::nullopt);
}

TEST_F(ListingFromGoverned, LegsFromTheirFields) {
  struct Case {
    const char* name;
    Tree value;
    std::optional<dataset::SuggestedDealLeg> leg;
  };
  const std::vector<Case> cases = {
      {"camel case", Tree{{"amount", 2}, {"commodityDefinitionId", " @c/apple@1 "}, {"unitSymbol", " kg "}},
       dataset::SuggestedDealLeg{2, "@c/apple@1", "@c/apple@1", "kg"}},
      {"snake case, text amount, label",
       Tree{{"amount", " 1.5 "},
            {"commodity_definition_id", "@c/apple@1"},
            {"commodity_label", " Apple "},
            {"unit_symbol", "kg"}},
       dataset::SuggestedDealLeg{1.5, "@c/apple@1", "Apple", "kg"}},
      {"blank label falls back",
       Tree{{"amount", 1}, {"commodityDefinitionId", "d"}, {"commodityLabel", " "}, {"unitSymbol", "kg"}},
       dataset::SuggestedDealLeg{1, "d", "d", "kg"}},
      {"zero amount", Tree{{"amount", 0}, {"commodityDefinitionId", "d"}, {"unitSymbol", "kg"}}, std::nullopt},
      {"text that is no number", Tree{{"amount", "2x"}, {"commodityDefinitionId", "d"}, {"unitSymbol", "kg"}},
       std::nullopt},
      {"blank unit", Tree{{"amount", 1}, {"commodityDefinitionId", "d"}, {"unitSymbol", "  "}}, std::nullopt},
      {"camel case present but unusable hides snake case",
       Tree{{"amount", 1}, {"commodityDefinitionId", 5}, {"commodity_definition_id", "d"}, {"unitSymbol", "kg"}},
       std::nullopt},
      {"empty object", Tree::object(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(deal_terms_leg_from_field(&c.value), c.leg) << c.name;
}

TEST_F(ListingFromGoverned, TermsFallBackToTheQuantity) {
  thing.fields["giveLeg"] = Tree{{"amount", 0}, {"commodityDefinitionId", "d"}, {"unitSymbol", "kg"}};
  thing.fields["subject"] = kBikeId;
  thing.fields["quantity"] = Tree{{"amount", 2}, {"unit", kKgId}};
  thing.fields["direction"] = "request";
  const dataset::SuggestedDealLeg leg{2, "@shop/bike@1.0.0", "Bike", "kg"};
  EXPECT_EQ(suggested_deal_terms_from_governed(thing, index, &governed),
            (dataset::SuggestedDealTerms{.give_leg = leg, .get_leg = std::nullopt}));
  thing.fields.erase("direction");
  EXPECT_EQ(suggested_deal_terms_from_governed(thing, index, &governed),
            (dataset::SuggestedDealTerms{.give_leg = std::nullopt, .get_leg = leg}));
  // The commodity thing's own definition, when it is governed.
  GovernedThing& bike = governed.ensure_thing(kBikeId);
  bike.definition_id = "@shop/bike";
  bike.version = "2.0.0";
  EXPECT_EQ(suggested_deal_terms_from_governed(thing, index, &governed)->get_leg->commodity_definition_id,
            "@shop/bike@2.0.0");
  // A commodity named by the quantity, neither governed nor typed: none.
  thing.fields["quantity"] = Tree{{"amount", 2}, {"unit", kKgId}, {"commodity", kAppleId}};
  EXPECT_EQ(suggested_deal_terms_from_governed(thing, index, &governed), std::nullopt);
  // A unit the governed state does not hold: none.
  thing.fields["quantity"] = Tree{{"amount", 2}, {"unit", kStrangerId}};
  EXPECT_EQ(suggested_deal_terms_from_governed(thing, index, &governed), std::nullopt);
  // A leg of its own wins over the quantity.
  thing.fields["getLeg"] = Tree{{"amount", 1}, {"commodityDefinitionId", "d"}, {"unitSymbol", "pc"}};
  EXPECT_EQ(
      suggested_deal_terms_from_governed(thing, index, &governed),
      (dataset::SuggestedDealTerms{.give_leg = std::nullopt, .get_leg = dataset::SuggestedDealLeg{1, "d", "d", "pc"}}));
}

}  // namespace
}  // namespace orvane::listings
