#pragma once
// The definition registry queries and the pack status records: which
// definitions (Thing types) the application knows, merged with the
// registry's catalogue; a forced sync of the published list; upgrade
// candidates of the definitions enabled in a Things collection; the source
// of one definition with the documents it depends on; and how far each
// built-in pack is adopted in a collection.
//
// Plain blocking functions: the ones that take the client may wait on the
// registry for its request time-outs (5 s, 2 s to connect), so callers run
// them off latency-sensitive threads. Replies are value trees (keys sorted).
// Cache failures answer the store's message; registry failures never fail a
// query.

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/tree.hpp"
#include "core/registry/registry_cache.hpp"
#include "core/registry/registry_client.hpp"

namespace orvane::queries {

// Never listed by ListExternalThingDefinitions.
inline constexpr std::string_view kTextThingTypeId = "@orvane/text-thing@1.0.0";
inline constexpr std::string_view kPhotoThingTypeId = "@orvane/photo-thing@1.0.0";

// The `RegistryDefinitionDto` of a cached document; none when it does not
// read as a Thing type.
std::optional<json::Tree> registry_definition_dto(const CachedDoc& doc);

// Every cached Thing type, sorted by id.
Result<json::Tree> list_registry_definitions(RegistryCache& cache);

// Syncs the published list and reloads the local overrides (outcomes
// unused), then the cached Thing types merged with the catalogue's
// "thingType" entries (a cached one wins), without the text and photo thing
// types, sorted by id.
Result<json::Tree> list_external_thing_definitions(const RegistryClient& client);

// {"error", "listRevision", "updated"} of one published-list sync.
json::Tree sync_published_definitions(const RegistryClient& client);

// Syncs the published list, then for each enabled definition (in the given
// order) the newest cached Thing type of the same package with a strictly
// greater version, leaving out "local" rows and dismissed upgrades; sorted
// by "fromDefinitionId".
Result<json::Tree> list_definition_upgrade_candidates(const RegistryClient& client, std::string_view collection_id,
                                                      std::span<const std::string> enabled_definition_ids);

// {"closure", "document", "id", "technicallyVerified", "trust"}; error
// "definition {id} not cached".
Result<json::Tree> get_definition_source(RegistryCache& cache, std::string_view definition_id);

// The field values of the governed thing with this id, or null when there is
// no such governed thing.
using GovernedFieldValues = std::function<const definition_kernel::JsonMap*(std::string_view thing_id)>;

// An object from each given thing id to the string value of its governed
// "symbol" field, or null (not governed, no symbol, or not a string).
json::Tree get_unit_symbols(std::span<const std::string> thing_ids, const GovernedFieldValues& field_values);

using DefinitionIdSet = std::set<std::string, std::less<>>;

// `CommunityCommodityPackAdoptionStatusDto` for the definitions enabled in
// one collection.
json::Tree community_commodity_pack_adoption_status(const DefinitionIdSet& enabled);

// One `BundledDefinitionPackStatusDto` per built-in pack, in the registry's
// order.
json::Tree bundled_definition_pack_statuses(const DefinitionIdSet& enabled);

}  // namespace orvane::queries
