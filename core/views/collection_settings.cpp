#include "core/views/collection_settings.hpp"

#include <array>

#include "core/events/domain.hpp"

namespace orvane::views {
namespace {

std::optional<ThingsCollectionAttentionState> state_named(std::string_view text) {
  static constexpr std::array<ThingsCollectionAttentionState, 4> kStates = {
      ThingsCollectionAttentionState::Active, ThingsCollectionAttentionState::Quiet,
      ThingsCollectionAttentionState::Muted, ThingsCollectionAttentionState::Archived};
  for (auto s : kStates) {
    if (attention_state_name(s) == text) return s;
  }
  return std::nullopt;
}

// The latest-wins rule of both settings.
template <class Setting>
void keep_latest(Setting& kept, bool fresh, Setting incoming) {
  if (fresh || incoming.timestamp >= kept.timestamp) kept = std::move(incoming);
}

}  // namespace

bool fold_attention(AttentionMap& map, const DomainEvent& event) {
  const auto* e = event.get_if<ThingsCollectionAttentionSet>();
  if (e == nullptr) return false;
  const auto state = state_named(e->state);
  if (!state) return false;
  auto& per_install = map[e->install_id];
  auto [it, fresh] = per_install.try_emplace(e->things_collection_thing_id);
  keep_latest(it->second, fresh, AttentionSetting{*state, e->timestamp});
  return true;
}

std::vector<ThingsCollectionAttentionDto> attention_rows(const AttentionMap& map, std::string_view install_id) {
  std::vector<ThingsCollectionAttentionDto> rows;
  auto it = map.find(install_id);
  if (it == map.end()) return rows;
  rows.reserve(it->second.size());
  for (const auto& [collection, setting] : it->second) rows.push_back({collection, setting.state});
  return rows;
}

std::vector<ThingsCollectionAttentionDto> build_things_collection_attention(std::span<const StoredDomainEvent> events,
                                                                            std::string_view install_id) {
  AttentionMap map;
  for (const auto& stored : events) {
    // Only this install's choices count; the others need not be kept.
    const auto* e = stored.event.get_if<ThingsCollectionAttentionSet>();
    if (e != nullptr && e->install_id == install_id) fold_attention(map, stored.event);
  }
  return attention_rows(map, install_id);
}

bool fold_availability(AvailabilityMap& map, const DomainEvent& event) {
  const auto* e = event.get_if<ThingsCollectionDefinitionAvailabilitySet>();
  if (e == nullptr) return false;
  auto [it, fresh] = map.try_emplace({e->things_collection_thing_id, e->definition_id});
  keep_latest(it->second, fresh, AvailabilitySetting{e->enabled, e->timestamp});
  return true;
}

std::vector<ThingsCollectionDefinitionAvailabilityDto> availability_rows(const AvailabilityMap& map) {
  std::vector<ThingsCollectionDefinitionAvailabilityDto> rows;
  rows.reserve(map.size());
  for (const auto& [key, setting] : map) rows.push_back({key.first, key.second, setting.enabled});
  return rows;
}

std::vector<ThingsCollectionDefinitionAvailabilityDto> build_definition_availability(
    std::span<const StoredDomainEvent> events) {
  AvailabilityMap map;
  for (const auto& stored : events) fold_availability(map, stored.event);
  return availability_rows(map);
}

bool is_definition_available_for_create(const AvailabilityMap& availability, const ThingIndex& index,
                                        std::string_view thing_id, std::string_view definition_id) {
  if (definition_id == kPhotoThingDefinition || definition_id == kTextThingDefinition) return true;
  const auto root = resolve_things_collection_root_from_index(index, thing_id);
  if (!root) return false;
  auto it = availability.find({*root, std::string(definition_id)});
  return it != availability.end() && it->second.enabled;
}

bool is_definition_available_for_create(std::span<const StoredDomainEvent> events, const ThingIndex& index,
                                        std::string_view thing_id, std::string_view definition_id) {
  if (definition_id == kPhotoThingDefinition || definition_id == kTextThingDefinition) return true;
  const auto root = resolve_things_collection_root_from_index(index, thing_id);
  if (!root) return false;
  std::optional<AvailabilitySetting> best;
  for (const auto& stored : events) {
    const auto* e = stored.event.get_if<ThingsCollectionDefinitionAvailabilitySet>();
    if (e == nullptr || e->things_collection_thing_id != *root || e->definition_id != definition_id) continue;
    if (!best || e->timestamp >= best->timestamp) best = AvailabilitySetting{e->enabled, e->timestamp};
  }
  return best && best->enabled;
}

json::Tree to_tree(const ThingsCollectionAttentionDto& row) {
  return json::Tree{{"state", std::string(attention_state_name(row.state))},
                    {"thingsCollectionThingId", row.things_collection_thing_id}};
}

json::Tree to_tree(const ThingsCollectionDefinitionAvailabilityDto& row) {
  return json::Tree{{"definitionId", row.definition_id},
                    {"enabled", row.enabled},
                    {"thingsCollectionThingId", row.things_collection_thing_id}};
}

}  // namespace orvane::views
