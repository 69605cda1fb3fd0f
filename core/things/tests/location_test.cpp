#include "core/things/location.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::location {
namespace {

TEST(SnapLocation, ExactKeepsThePointWithATwelveCharacterHash) {
  auto loc = snap_location("  Exact ", 52.37, 4.9, std::nullopt);
  ASSERT_TRUE(loc) << loc.error().message;
  EXPECT_EQ(loc->precision, "exact");
  EXPECT_EQ(loc->lat, 52.37);
  EXPECT_EQ(loc->lng, 4.9);
  ASSERT_TRUE(loc->geohash);
  EXPECT_EQ(*loc->geohash, "u173zt8j678f");
  EXPECT_EQ(loc->radius_m, 0u);
  EXPECT_FALSE(loc->place_label);
}

TEST(SnapLocation, CoarseTiersSnapToTheCellCentre) {
  const auto exact = snap_location("exact", 52.37, 4.9, std::nullopt);
  struct Case {
    const char* word;
    std::size_t len;
    std::uint32_t radius;
  } cases[] = {{"neighborhood", 6, 610}, {"approximate", 7, 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    auto loc = snap_location(c.word, 52.37, 4.9, " Dam ");
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->precision, c.word);
    ASSERT_EQ(loc->geohash->size(), c.len);
    EXPECT_TRUE(exact->geohash->starts_with(*loc->geohash));
    EXPECT_EQ(loc->radius_m, c.radius);
    EXPECT_EQ(loc->place_label, "Dam");
    auto cell = geohash_decode(*loc->geohash);
    ASSERT_TRUE(cell);
    EXPECT_EQ(*loc->lat, cell->lat);
    EXPECT_EQ(*loc->lng, cell->lng);
    EXPECT_NE(*loc->lat, 52.37);
    EXPECT_LE(std::fabs(*loc->lat - 52.37), cell->lat_err);
    EXPECT_LE(std::fabs(*loc->lng - 4.9), cell->lng_err);
  }
}

TEST(SnapLocation, PlaceNameDropsCoordinates) {
  auto loc = snap_location("placename", 1.0, 2.0, "  Central Park ");
  ASSERT_TRUE(loc);
  EXPECT_EQ(*loc, (LocationData{"place_name", std::nullopt, std::nullopt, std::nullopt, 0, "Central Park"}));
}

TEST(SnapLocation, Errors) {
  struct Case {
    const char* precision;
    std::optional<double> lat, lng;
    std::optional<std::string_view> label;
    const char* message;
  } cases[] = {
      {" Exactt", 1, 1, std::nullopt, "Unknown location precision:  Exactt"},
      {"place_name", 1, 1, "   ", "place_name precision requires a place label"},
      {"place_name", 1, 1, std::nullopt, "place_name precision requires a place label"},
      {"approximate", std::nullopt, std::nullopt, std::nullopt, "Latitude required for this precision tier"},
      {"exact", 1, std::nullopt, std::nullopt, "Longitude required for this precision tier"},
      {"exact", 90.0001, 0, std::nullopt, "Latitude out of range"},
      {"exact", std::nan(""), 0, std::nullopt, "Latitude out of range"},
      {"exact", 0, -180.5, std::nullopt, "Longitude out of range"},
  };
  for (const auto& c : cases) {
    auto loc = snap_location(c.precision, c.lat, c.lng, c.label);
    ASSERT_FALSE(loc) << c.message;
    EXPECT_EQ(loc.error().message, c.message);
  }
  auto edge = snap_location("exact", 90, -180, "  x ");
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->place_label, "x");
}

TEST(Coordinates, ParseDecimalsAfterTrimming) {
  EXPECT_EQ(parse_coordinate(" 12.5 "), 12.5);
  EXPECT_EQ(parse_coordinate("-3"), -3.0);
  EXPECT_FALSE(parse_coordinate("abc"));
  EXPECT_FALSE(parse_coordinate("12.5x"));
  EXPECT_FALSE(parse_coordinate("   "));
  EXPECT_FALSE(parse_coordinate("inf"));
  EXPECT_FALSE(parse_coordinate("nan"));
}

}  // namespace
}  // namespace orvane::location
