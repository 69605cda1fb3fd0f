/*
 * Folds all the events into a thing index, then walks them again to collect the ids whose thing
 * resolves to the wanted collection. The result is handed to the event store as its purge selector
 * when a store is opened without one.
 */
#include "core/projection/things_collection_purge.hpp"

#include "core/events/domain.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/things/thing_index.hpp"

namespace orvane {

std::vector<std::string> select_things_collection_purge(std::span<const StoredDomainEvent> events,
                                                        std::string_view things_collection_id, std::int64_t after_seq,
                                                        const std::unordered_set<std::string>& excluded_event_ids) {
  // Built from every event, including those at or below after_seq and the excluded ones, because a
  // skipped event may still have moved a thing.
  const ThingIndex index = build_thing_index(events);
  // Many events share a thing: resolve each thing once.
  ThingMap<bool> in_collection;
  std::vector<std::string> out;
  for (const auto& stored : events) {
    if (stored.seq <= after_seq) continue;
    const std::string event_id(id(stored.event));
    if (!excluded_event_ids.empty() && excluded_event_ids.contains(event_id)) continue;
    const std::string_view thing = thing_id(stored.event);
    if (thing.empty()) continue;
    auto [it, fresh] = in_collection.try_emplace(std::string(thing), false);
    if (fresh) {
      const auto root = resolve_things_collection_root_from_index(index, thing);
      // A thing without a root stays false, so its events are kept.
      it->second = root && *root == things_collection_id;
    }
    if (it->second) out.push_back(event_id);
  }
  return out;
}

PurgeSelector things_collection_purge_selector() { return &select_things_collection_purge; }

StoreResult<std::shared_ptr<SqliteDomainEventStore>> open_domain_event_store(std::string path,
                                                                             EventStoreOptions options) {
  // Must run before options is moved into open.
  if (!options.purge_selector) options.purge_selector = things_collection_purge_selector();
  return SqliteDomainEventStore::open(std::move(path), std::move(options));
}

}  // namespace orvane
