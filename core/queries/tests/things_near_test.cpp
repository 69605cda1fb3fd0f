/*
 * Puts things at known distances due north of a fixed centre, runs the radius query and checks
 * which are found, in what order and with what distance. The index is built by hand, so deleted
 * things, parent cycles and things without coordinates can be set up directly. The last tests
 * check the distance formula at its extremes and the JSON form of the result.
 */
#include "core/queries/things_near.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/queries/tests/thing_index_fixture.hpp"

namespace orvane {
namespace {

using testing::add_thing;

constexpr double kLat = 52.0;
constexpr double kLng = 13.0;
// Metres per degree of latitude on the 6371 km sphere.
constexpr double kMetresPerDegree = 6371000.0 * 0.017453292519943295;

// Along one meridian the great-circle distance is proportional to the change in latitude, so
// `metres_north` should come back as `distance_m`. A degree is about 111,195 m, which makes 1500 m
// about 0.0135 degrees.
void locate(ThingRecord& r, double metres_north, std::uint32_t radius_m = 0) {
  r.location = LocationData{.precision = "exact", .lat = kLat + metres_north / kMetresPerDegree, .lng = kLng,
                            .geohash = std::nullopt, .radius_m = radius_m, .place_label = std::nullopt};
}

std::vector<std::string> ids(const std::vector<ThingNearDto>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.thing_id);
  return out;
}

// The limit is the query radius plus the thing's own. At 1500 m with a 1 km query, an own radius
// of 600 reaches 1600 m and is found, while 400 reaches only 1400 m and is not.
TEST(ThingsNear, RadiusIsWidenedByTheThingsOwnRadius) {
  struct Case {
    double distance_m;
    std::uint32_t own_radius_m;
    double radius_km;
    bool found;
  } cases[] = {
      {0, 0, 0.001, true},   {1500, 600, 1, true}, {1500, 400, 1, false},
      {999, 0, 1, true},     {1001, 0, 1, false},  {20000, 0, 25, true},
  };
  for (const Case& c : cases) {
    ThingIndex index;
    add_thing(index, "root", "", "Home");
    locate(add_thing(index, "t", "root", "T"), c.distance_m, c.own_radius_m);
    const auto items = query_things_near(index, std::nullopt, kLat, kLng, c.radius_km);
    EXPECT_EQ(items.size(), c.found ? 1u : 0u) << c.distance_m << " m, own " << c.own_radius_m;
    // The reported distance is measured to the thing's point; its own radius is not subtracted.
    if (!items.empty()) {
      EXPECT_NEAR(items[0].distance_m, c.distance_m, 0.01);
    }
  }
}

TEST(ThingsNear, FiltersByCollectionAndSkipsUnlocatedOrDeleted) {
  ThingIndex index;
  locate(add_thing(index, "r1", "", "Root one"), 5);  // a root with a location is its own collection
  locate(add_thing(index, "a", "r1", "A"), 10);
  add_thing(index, "r2", "", "Root two");
  locate(add_thing(index, "b", "r2", "B"), 20);
  ThingRecord& hashed = add_thing(index, "c", "r2", "C");
  // A geohash alone gives no point to measure from, so this thing is skipped despite its wide
  // radius.
  hashed.location = LocationData{.precision = "neighborhood", .lat = std::nullopt, .lng = std::nullopt,
                                 .geohash = "u33d", .radius_m = 5000, .place_label = std::nullopt};
  locate(add_thing(index, "d", "r2", "D"), 30);
  testing::delete_thing(index, "d");
  // A parent cycle reaches no collection root.
  locate(add_thing(index, "cy1", "cy2", "Cycle one"), 1);
  // Both cycle members lie 1 m away and would head the results if they were not dropped for having
  // no root.
  locate(add_thing(index, "cy2", "cy1", "Cycle two"), 1);

  EXPECT_EQ(ids(query_things_near(index, std::nullopt, kLat, kLng, 1)), (std::vector<std::string>{"r1", "a", "b"}));
  // Naming a collection twice must not repeat its things.
  EXPECT_EQ(ids(query_things_near(index, std::vector<std::string>{"r2", "r2"}, kLat, kLng, 1)),
            (std::vector<std::string>{"b"}));
  // An empty list matches no collection, whereas nullopt means no filter.
  EXPECT_TRUE(query_things_near(index, std::vector<std::string>{}, kLat, kLng, 1).empty());
  const auto all = query_things_near(index, std::nullopt, kLat, kLng, 1);
  EXPECT_EQ(all[0].things_collection_id, "r1");
  EXPECT_EQ(all[2].things_collection_id, "r2");
}

TEST(ThingsNear, EqualDistancesSortByLabel) {
  ThingIndex index;
  add_thing(index, "root", "", "Home");
  locate(add_thing(index, "x", "root", "beta"), 100);
  locate(add_thing(index, "y", "root", "alpha"), 100);
  locate(add_thing(index, "z", "root", "Zulu"), 100);
  locate(add_thing(index, "w", "root", "near"), 50);
  // Distance decides first, so "near" leads at 50 m. The other three share one latitude and so tie
  // exactly; their labels compare by byte, which puts "Zulu" before "alpha".
  EXPECT_EQ(ids(query_things_near(index, std::nullopt, kLat, kLng, 1)),
            (std::vector<std::string>{"w", "z", "y", "x"}));
}

TEST(ThingsNear, AntipodeNeverGivesNaN) {
  // Points almost opposite each other can push the haversine term past 1.
  for (double lng : {180.0, -180.0, 179.9999999999}) {
    // The longitude may pass 180, as 13 + 180 = 193 does here. The upper bound is half the
    // sphere's circumference, about 20,015 km, with a little room for rounding.
    const double d = haversine_distance_m(-kLat, kLng + lng, kLat, kLng);
    EXPECT_FALSE(std::isnan(d));
    EXPECT_LE(d, std::acos(-1.0) * 6371000.0 + 1e-6);
  }
  EXPECT_EQ(haversine_distance_m(kLat, kLng, kLat, kLng), 0.0);
}

TEST(ThingsNear, ResultRowsUseSnakeCaseAndNestTheLocation) {
  ThingIndex index;
  add_thing(index, "root", "", "Home");
  ThingRecord& t = add_thing(index, "t", "root", "Here");
  t.location = LocationData{.precision = "exact", .lat = kLat, .lng = kLng, .geohash = std::nullopt, .radius_m = 0,
                            .place_label = std::nullopt};
  t.status = "done";
  const auto items = query_things_near(index, std::nullopt, kLat, kLng, 1);
  // Whole-number coordinates and distances keep their ".0", and the nested location keeps its own
  // key style, as in `radiusM`.
  EXPECT_EQ(json::write_tree(things_near_result_to_tree(items)),
            R"({"items":[{"distance_m":0.0,"label":"Here","location":{"lat":52.0,"lng":13.0,"precision":"exact",)"
            R"("radiusM":0},"status":"done","thing_id":"t","things_collection_id":"root"}]})");
  EXPECT_EQ(json::write_tree(things_near_result_to_tree({})), R"({"items":[]})");
}

}  // namespace
}  // namespace orvane
