#pragma once
// Things near a point: every live thing with both coordinates, in an
// admitted Things collection, within the radius (widened by the thing's own
// location radius) by great-circle distance, nearest first.
//
// Pure functions; safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json/tree.hpp"
#include "core/things/thing_index.hpp"

namespace orvane {

struct ThingNearDto {
  std::string thing_id;
  std::string label;
  std::string things_collection_id;
  std::string status;
  double distance_m = 0;
  LocationData location;
};

// Great-circle distance in metres (haversine, earth radius 6371000 m). The
// haversine term is clamped to [0, 1] so rounding near the antipode gives
// the half circumference instead of NaN.
double haversine_distance_m(double lat, double lng, double center_lat, double center_lng);

// A live record with both coordinates and the Things collection root it
// resolves to; records without either are never near anything.
struct LocatedThing {
  const ThingRecord* record = nullptr;
  std::string root;
};
// In map order; the pointers are into `index`.
std::vector<LocatedThing> located_things(const ThingIndex& index);

// `include_collections`: none admits every collection; an empty list admits
// none. Sorted by distance, then label byte-wise; no limit.
std::vector<ThingNearDto> query_things_near(std::span<const LocatedThing> located,
                                            const std::optional<std::vector<std::string>>& include_collections,
                                            double center_lat, double center_lng, double radius_km);
std::vector<ThingNearDto> query_things_near(const ThingIndex& index,
                                            const std::optional<std::vector<std::string>>& include_collections,
                                            double center_lat, double center_lng, double radius_km);

// {"items": [...]} with snake_case rows.
json::Tree things_near_result_to_tree(std::span<const ThingNearDto> items);

}  // namespace orvane
