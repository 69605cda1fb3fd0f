#pragma once
// Two per-collection settings recorded as events and folded from the log:
//
// - Attention: the state ("active", "quiet", "muted", "archived") in which an
//   install keeps a Things collection (ThingsCollectionAttentionSet, each
//   install recording its own choice).
// - Definition availability: which definitions may be used to create things
//   in a collection (ThingsCollectionDefinitionAvailabilitySet, whoever set
//   it). The built-in text and photo definitions are always available.
//
// For both, the latest event per key decides: an event replaces the kept one
// when its timestamp text is greater than or equal to it (byte order), so
// among equal timestamps the one later in the log wins.
//
// Each setting has a pure fold over stored events and a fold map that takes
// events one at a time (what an incremental caller keeps); both give the same
// rows. Pure functions and plain values; no locking.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dto/attention_state.hpp"
#include "core/json/tree.hpp"
#include "core/things/thing_index.hpp"

namespace orvane {

struct DomainEvent;
struct StoredDomainEvent;

namespace views {

// The definitions available for create in every collection.
inline constexpr std::string_view kTextThingDefinition = "@orvane/text-thing@1.0.0";
inline constexpr std::string_view kPhotoThingDefinition = "@orvane/photo-thing@1.0.0";

// --- attention ---

struct ThingsCollectionAttentionDto {
  std::string things_collection_thing_id;
  ThingsCollectionAttentionState state = ThingsCollectionAttentionState::Active;
  bool operator==(const ThingsCollectionAttentionDto&) const = default;
};

struct AttentionSetting {
  ThingsCollectionAttentionState state = ThingsCollectionAttentionState::Active;
  std::string timestamp;
};
// Install id -> collection id -> latest valid setting of that install.
using AttentionMap = std::map<std::string, std::map<std::string, AttentionSetting, std::less<>>, std::less<>>;

// Folds one event; false for events of other kinds and for a state text
// outside the four names (case matters), which change nothing.
bool fold_attention(AttentionMap& map, const DomainEvent& event);
// The rows of one install, sorted by collection id.
std::vector<ThingsCollectionAttentionDto> attention_rows(const AttentionMap& map, std::string_view install_id);
std::vector<ThingsCollectionAttentionDto> build_things_collection_attention(std::span<const StoredDomainEvent> events,
                                                                            std::string_view install_id);

// --- definition availability ---

struct ThingsCollectionDefinitionAvailabilityDto {
  std::string things_collection_thing_id;
  std::string definition_id;
  bool enabled = false;
  bool operator==(const ThingsCollectionDefinitionAvailabilityDto&) const = default;
};

struct AvailabilitySetting {
  bool enabled = false;
  std::string timestamp;
};
// (collection id, definition id) -> latest setting, in row order.
using AvailabilityMap = std::map<std::pair<std::string, std::string>, AvailabilitySetting>;

// Folds one event; false for events of other kinds.
bool fold_availability(AvailabilityMap& map, const DomainEvent& event);
// One row per pair, sorted by collection id, then definition id.
std::vector<ThingsCollectionDefinitionAvailabilityDto> availability_rows(const AvailabilityMap& map);
std::vector<ThingsCollectionDefinitionAvailabilityDto> build_definition_availability(
    std::span<const StoredDomainEvent> events);

// True for the two built-in definitions (exact texts), whatever the thing;
// otherwise the latest setting of `definition_id` in the Things collection
// above `thing_id` in `index` decides, and no collection root or no setting
// means false.
bool is_definition_available_for_create(const AvailabilityMap& availability, const ThingIndex& index,
                                        std::string_view thing_id, std::string_view definition_id);
bool is_definition_available_for_create(std::span<const StoredDomainEvent> events, const ThingIndex& index,
                                        std::string_view thing_id, std::string_view definition_id);

// --- result records (camelCase keys) ---

// {"state", "thingsCollectionThingId"}
json::Tree to_tree(const ThingsCollectionAttentionDto& row);
// {"definitionId", "enabled", "thingsCollectionThingId"}
json::Tree to_tree(const ThingsCollectionDefinitionAvailabilityDto& row);

}  // namespace views
}  // namespace orvane
