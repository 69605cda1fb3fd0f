#include "core/queries/things_near.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/queries/thing_dto.hpp"

namespace orvane {

double haversine_distance_m(double lat, double lng, double center_lat, double center_lng) {
  constexpr double k = 0.017453292519943295;
  constexpr double R = 6371000.0;
  const double dphi = (lat - center_lat) * k;
  const double dlambda = (lng - center_lng) * k;
  const double s1 = std::sin(0.5 * dphi);
  const double s2 = std::sin(0.5 * dlambda);
  double a = s1 * s1 + std::cos(lat * k) * std::cos(center_lat * k) * s2 * s2;
  a = std::clamp(a, 0.0, 1.0);
  return 2.0 * std::asin(std::sqrt(a)) * R;
}

std::vector<LocatedThing> located_things(const ThingIndex& index) {
  std::vector<LocatedThing> out;
  for (const auto& [id, record] : index.records) {
    if (!record.location || !record.location->lat || !record.location->lng) continue;
    auto root = resolve_things_collection_root_from_index(index, id);
    if (root) out.push_back(LocatedThing{.record = &record, .root = std::move(*root)});
  }
  return out;
}

std::vector<ThingNearDto> query_things_near(const ThingIndex& index,
                                            const std::optional<std::vector<std::string>>& include_collections,
                                            double center_lat, double center_lng, double radius_km) {
  return query_things_near(located_things(index), include_collections, center_lat, center_lng, radius_km);
}

std::vector<ThingNearDto> query_things_near(std::span<const LocatedThing> located,
                                            const std::optional<std::vector<std::string>>& include_collections,
                                            double center_lat, double center_lng, double radius_km) {
  std::optional<std::unordered_set<std::string_view>> admitted;
  if (include_collections) admitted.emplace(include_collections->begin(), include_collections->end());
  std::vector<ThingNearDto> out;
  if (admitted && admitted->empty()) return out;
  const double reach_m = 1000.0 * radius_km;
  for (const LocatedThing& thing : located) {
    const ThingRecord& record = *thing.record;
    if (admitted && !admitted->contains(thing.root)) continue;
    const double d = haversine_distance_m(*record.location->lat, *record.location->lng, center_lat, center_lng);
    if (!(d <= static_cast<double>(record.location->radius_m) + reach_m)) continue;
    out.push_back(ThingNearDto{
        .thing_id = record.id,
        .label = record.label,
        .things_collection_id = thing.root,
        .status = record.status,
        .distance_m = d,
        .location = *record.location,
    });
  }
  // Records come from a hash map, so the label tie-break alone would leave
  // equal (label, distance) pairs in map order; the id makes it deterministic.
  std::stable_sort(out.begin(), out.end(), [](const ThingNearDto& a, const ThingNearDto& b) {
    if (a.distance_m < b.distance_m) return true;
    if (b.distance_m < a.distance_m) return false;
    if (a.label != b.label) return a.label < b.label;
    return a.thing_id < b.thing_id;
  });
  return out;
}

json::Tree things_near_result_to_tree(std::span<const ThingNearDto> items) {
  json::Tree rows = json::Tree::array();
  for (const ThingNearDto& item : items) {
    rows.push_back(json::Tree{
        {"thing_id", item.thing_id},
        {"label", item.label},
        {"things_collection_id", item.things_collection_id},
        {"status", item.status},
        {"distance_m", item.distance_m},
        {"location", location_dto(item.location)},
    });
  }
  return json::Tree{{"items", std::move(rows)}};
}

}  // namespace orvane
