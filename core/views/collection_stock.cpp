#include "core/views/collection_stock.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/base/trace.hpp"
#include "core/events/domain.hpp"
#include "core/projection/governed_thing_projection.hpp"

namespace orvane::views {
namespace {

namespace dk = definition_kernel;

double delta_of(std::string_view text) { return dk::parse_decimal_text(text).value_or(0.0); }

bool line_order(const CollectionInventoryLineDto& a, const CollectionInventoryLineDto& b) {
  if (a.things_collection_thing_id != b.things_collection_thing_id)
    return a.things_collection_thing_id < b.things_collection_thing_id;
  return a.commodity_thing_id < b.commodity_thing_id;
}

// Re-expresses the line's quantities in `to`; false when the units cannot
// be converted.
bool convert_line(StockLine& line, std::string_view to, const UnitMeasureLookup& measures) {
  const auto from_measure = measures(line.unit_thing_id);
  const auto to_measure = measures(to);
  if (!from_measure || !to_measure) return false;
  auto amount = dk::convert_amount(*from_measure, *to_measure, line.amount);
  auto reserved = dk::convert_amount(*from_measure, *to_measure, line.reserved);
  if (!amount || !reserved || !std::isfinite(*amount) || !std::isfinite(*reserved)) return false;
  line.amount = *amount;
  line.reserved = std::max(*reserved, 0.0);
  return true;
}

}  // namespace

UnitMeasureLookup unit_measures_of(const GovernedState& state) {
  return [&state](std::string_view unit_id) -> std::optional<dk::UnitMeasure> {
    const GovernedThing* thing = state.get(unit_id);
    if (thing == nullptr) return std::nullopt;
    return dk::UnitMeasure::from_fields(unit_id, json::Tree(thing->fields));
  };
}

StockLine adjusted_line(const StockLine* line, const CollectionStockAdjusted& e) {
  StockLine out = line ? *line : StockLine{e.unit_thing_id, 0, 0};
  if (!e.unit_thing_id.empty()) out.unit_thing_id = e.unit_thing_id;
  out.amount += delta_of(e.amount_delta);
  const double reserved = out.reserved + delta_of(e.reserved_delta);
  out.reserved = reserved > 0 ? reserved : 0.0;
  return out;
}

std::optional<std::string> stock_adjustment_out_of_range(const StockLine* line, const CollectionStockAdjusted& e) {
  const double amount = (line ? line->amount : 0.0) + delta_of(e.amount_delta);
  const double reserved = (line ? line->reserved : 0.0) + delta_of(e.reserved_delta);
  if (std::isfinite(amount) && std::isfinite(reserved)) return std::nullopt;
  return fmt::format("stock out of range: {} in {} would not be a finite quantity", e.commodity_thing_id,
                     e.things_collection_thing_id);
}

void fold_stock_adjustment(CollectionStock& lines, const CollectionStockAdjusted& e,
                           const UnitMeasureLookup& measures) {
  auto [it, inserted] = lines.try_emplace(e.commodity_thing_id, StockLine{e.unit_thing_id, 0, 0});
  StockLine& line = it->second;
  const StockLine before = line;
  if (!inserted && !e.unit_thing_id.empty() && e.unit_thing_id != line.unit_thing_id) {
    const bool holds = line.amount != 0 || line.reserved != 0;
    if (holds && !line.unit_thing_id.empty() && !convert_line(line, e.unit_thing_id, measures)) {
      trace::warn(trace::kTarget, "stock line units cannot be converted; amounts added as they are",
                  {{"things_collection_thing_id", e.things_collection_thing_id},
                   {"commodity_thing_id", e.commodity_thing_id},
                   {"from_unit", line.unit_thing_id},
                   {"to_unit", e.unit_thing_id}});
    }
    line.unit_thing_id = e.unit_thing_id;
  }
  line.amount += delta_of(e.amount_delta);
  const double reserved = line.reserved + delta_of(e.reserved_delta);
  line.reserved = reserved > 0 ? reserved : 0.0;
  if (!std::isfinite(line.amount) || !std::isfinite(line.reserved)) {
    trace::warn(trace::kTarget, "stock adjustment left out of its line: the sum would not be finite",
                {{"things_collection_thing_id", e.things_collection_thing_id},
                 {"commodity_thing_id", e.commodity_thing_id},
                 {"event_id", e.id}});
    if (inserted) {
      lines.erase(it);
    } else {
      line = before;
    }
  }
}

std::vector<CollectionInventoryLineDto> collection_lines(const CollectionStock* lines, std::string_view collection_id) {
  std::vector<CollectionInventoryLineDto> out;
  if (lines == nullptr) return out;
  out.reserve(lines->size());
  for (const auto& [commodity, line] : *lines) {
    out.push_back({std::string(collection_id), commodity, line.unit_thing_id, line.amount, line.reserved,
                   line.amount - line.reserved});
  }
  return out;
}

std::vector<CollectionInventoryLineDto> build_collection_inventory(std::span<const StoredDomainEvent> events,
                                                                   std::string_view collection_id) {
  GovernedState state;
  CollectionStock lines;
  const UnitMeasureLookup measures = unit_measures_of(state);
  for (const auto& stored : events) {
    if (const auto* e = stored.event.get_if<CollectionStockAdjusted>()) {
      if (e->things_collection_thing_id == collection_id) fold_stock_adjustment(lines, *e, measures);
    } else {
      apply_governed_event(state, stored.event, nullptr);
    }
  }
  return collection_lines(&lines, collection_id);
}

std::vector<CollectionInventoryLineDto> ensure_collection_stock_lines(std::vector<CollectionInventoryLineDto> lines,
                                                                      std::string_view collection_id,
                                                                      std::vector<std::string> commodity_ids) {
  std::set<std::string, std::less<>> present;
  for (const auto& line : lines)
    if (line.things_collection_thing_id == collection_id) present.insert(line.commodity_thing_id);
  for (auto& id : commodity_ids) {
    if (!present.insert(id).second) continue;
    lines.push_back({std::string(collection_id), std::move(id), std::string(), 0, 0, 0});
  }
  std::stable_sort(lines.begin(), lines.end(), line_order);
  return lines;
}

dk::StockLines stock_map_for_collection(const std::vector<CollectionInventoryLineDto>& lines) {
  dk::StockLines out;
  for (const auto& line : lines)
    out.insert_or_assign(line.commodity_thing_id, dk::InventoryLineState{line.unit_thing_id, line.amount, line.reserved});
  return out;
}

json::Tree to_tree(const CollectionInventoryLineDto& line) {
  json::Tree out = json::Tree::object();
  out["thingsCollectionThingId"] = line.things_collection_thing_id;
  out["commodityThingId"] = line.commodity_thing_id;
  out["unitThingId"] = line.unit_thing_id;
  out["amount"] = line.amount;
  out["reserved"] = line.reserved;
  out["available"] = line.available;
  return out;
}

}  // namespace orvane::views
