#pragma once
// Which stored events a purge of one Things collection removes. The log does
// not record collections, so membership is decided against the tree as the
// whole log leaves it: an event goes when its thing now resolves to the
// collection's root, also when it was made before the thing moved there.
//
// Pure; the event store's worker runs it over every readable row and then
// deletes the selected ids in one transaction.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/store/event_store.hpp"

namespace orvane {

// Ids of the events with seq above `after_seq`, not in `excluded_event_ids`,
// that concern a thing whose collection root is `things_collection_id`; in the
// order of `events` (ascending seq). Events that concern no thing, things of
// other collections and things placed under no root are kept.
std::vector<std::string> select_things_collection_purge(std::span<const StoredDomainEvent> events,
                                                        std::string_view things_collection_id, std::int64_t after_seq,
                                                        const std::unordered_set<std::string>& excluded_event_ids);

// select_things_collection_purge as the event store's purge selector.
PurgeSelector things_collection_purge_selector();

// Opens the domain event store at `path` with the thing index's purge
// selection unless `options` bring one: the way the composition root, tools
// and tests above the store open it, so every store they open can purge.
StoreResult<std::shared_ptr<SqliteDomainEventStore>> open_domain_event_store(std::string path,
                                                                             EventStoreOptions options = {});

}  // namespace orvane
