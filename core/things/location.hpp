#pragma once
// A thing's location and the snapping of what the UI sends to one of the
// precision tiers "exact", "approximate", "neighborhood" and "place_name".
// The coarse tiers store the centre of a geohash cell instead of the point, so
// a stored location never carries more precision than its tier.
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace orvane {

struct LocationData {
  std::string precision;
  std::optional<double> lat;
  std::optional<double> lng;
  std::optional<std::string> geohash;
  std::uint32_t radius_m = 0;
  std::optional<std::string> place_label;

  bool operator==(const LocationData&) const = default;
};

namespace location {

// Snaps a requested location to its tier. Error texts (shown to the user):
//   "Unknown location precision: {}" (the precision exactly as passed)
//   "place_name precision requires a place label"
//   "Latitude required for this precision tier"
//   "Longitude required for this precision tier"
//   "Latitude out of range" / "Longitude out of range"
Result<LocationData> snap_location(std::string_view precision, std::optional<double> lat, std::optional<double> lng,
                                   std::optional<std::string_view> place_label);

// Standard base-32 geohash of a point (longitude bit first). Coordinates must
// be in range; `length` is the number of characters.
std::string geohash_encode(double lat, double lng, std::size_t length);

struct GeohashCell {
  double lat = 0;  // centre
  double lng = 0;
  double lat_err = 0;  // half the cell's height and width
  double lng_err = 0;
};
// Decodes a geohash; fails with "invalid geohash character" on a character
// outside the alphabet or on an empty text.
Result<GeohashCell> geohash_decode(std::string_view hash);

// Reads a decimal coordinate after trimming white space; none when the text
// is not a finite decimal number.
std::optional<double> parse_coordinate(std::string_view text);

}  // namespace location
}  // namespace orvane
