#pragma once
// The query kinds of the inventory engine that read the governed snapshot:
// the registry's ListDefinitionUpgradeCandidates and GetUnitSymbols, the
// pack statuses GetCommunityCommodityPackAdoptionStatus and
// ListBundledDefinitionPackStatuses, and GetCollectionInventory.
//
// Each reads the governed snapshot of the log (GovernedLog) once; the
// availability rows, governed field values and stock lines come from it,
// so no call reads the log. The answers that talk to the registry run its
// blocking calls on the runtime's blocking pool.

#include <string>
#include <vector>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/dto/query.hpp"
#include "core/governed/governed_creation.hpp"
#include "core/json/tree.hpp"
#include "core/queries/registry_queries.hpp"

namespace orvane {
class QueryContext;
}

namespace orvane::inventory {

using QueryAnswer = Result<json::Tree>;

// The definitions enabled in a collection, in row order (definition id).
std::vector<std::string> enabled_definition_ids(const views::AvailabilityMap& availability,
                                                std::string_view collection_id);
queries::DefinitionIdSet enabled_definition_set(const views::AvailabilityMap& availability,
                                                std::string_view collection_id);

async::Task<QueryAnswer> list_definition_upgrade_candidates(governed::GovernedDeps deps,
                                                            qry::ListDefinitionUpgradeCandidates q);
async::Task<QueryAnswer> get_unit_symbols(governed::GovernedDeps deps, qry::GetUnitSymbols q);
async::Task<QueryAnswer> community_commodity_pack_adoption_status(governed::GovernedDeps deps,
                                                                  qry::GetCommunityCommodityPackAdoptionStatus q);
async::Task<QueryAnswer> bundled_definition_pack_statuses(governed::GovernedDeps deps,
                                                          qry::ListBundledDefinitionPackStatuses q);

// The stock-keeping things of a collection: the visible things below its
// root (the root itself never) whose pinned definition, trimmed, resolves
// with the "collection-stock" capability; each distinct definition is
// resolved once per call, a failure counting as no. With `cache_only` the
// definitions come from the cache alone (never from the registry), for a
// caller that holds a lock.
async::Task<std::vector<std::string>> stock_thing_ids(const governed::Definitions& definitions, const ThingIndex& index,
                                                      std::string_view collection_id, bool cache_only = false);
async::Task<QueryAnswer> get_collection_inventory(governed::GovernedDeps deps, std::shared_ptr<QueryContext> ctx,
                                                  qry::GetCollectionInventory q);

}  // namespace orvane::inventory
