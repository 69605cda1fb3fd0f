#pragma once
// ForwardingEventStore: an EventStore that hands every call to another one.
// Test and benchmark doubles derive from it and override only the calls they
// watch or change (a page read that fails, a subscription they feed).

#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/store/event_store.hpp"

namespace orvane {

class ForwardingEventStore : public EventStore {
 public:
  explicit ForwardingEventStore(std::shared_ptr<EventStore> inner) : inner(std::move(inner)) {}

  async::Task<StoreResult<AppendResult>> append(DomainEvent e) override { return inner->append(std::move(e)); }
  async::Task<StoreResult<std::vector<AppendResult>>> append_batch(std::vector<DomainEvent> e) override {
    return inner->append_batch(std::move(e));
  }
  async::Task<StoreResult<ImportResult>> import(DomainEvent e) override { return inner->import(std::move(e)); }
  async::Task<StoreResult<std::vector<ImportResult>>> import_batch(std::vector<DomainEvent> e) override {
    return inner->import_batch(std::move(e));
  }
  async::Task<StoreResult<std::vector<StoredDomainEvent>>> read_after_sequence(std::int64_t a,
                                                                               std::int64_t l) override {
    return inner->read_after_sequence(a, l);
  }
  async::Task<StoreResult<std::vector<StoredDomainEvent>>> read_locally_appended_after_sequence(
      std::int64_t a, std::int64_t l) override {
    return inner->read_locally_appended_after_sequence(a, l);
  }
  async::Task<StoreResult<EventPage>> read_page_after_sequence(std::int64_t a, std::int64_t l, bool local) override {
    return inner->read_page_after_sequence(a, l, local);
  }
  // A double that watches read_page_after_sequence overrides this with
  // EventStore's own, which reads through it.
  async::Task<StoreResult<SharedEventPage>> read_shared_page_after_sequence(std::int64_t a, std::int64_t l,
                                                                            bool local) override {
    return inner->read_shared_page_after_sequence(a, l, local);
  }
  async::Task<StoreResult<std::vector<StoredDomainEvent>>> read_by_thing_id(std::string t) override {
    return inner->read_by_thing_id(std::move(t));
  }
  async::Task<StoreResult<std::optional<std::int64_t>>> local_seq_for_event_id(std::string id) override {
    return inner->local_seq_for_event_id(std::move(id));
  }
  async::Task<StoreResult<std::unordered_set<std::string>>> held_among(std::vector<std::string> ids) override {
    return inner->held_among(std::move(ids));
  }
  async::Task<StoreResult<std::int64_t>> head_seq() override { return inner->head_seq(); }
  async::Task<StoreResult<std::int64_t>> count_rows_through(std::int64_t seq) override {
    return inner->count_rows_through(seq);
  }
  async::Task<StoreResult<void>> wipe_all() override { return inner->wipe_all(); }
  async::Task<StoreResult<void>> purge_things_collection(std::string c) override {
    return inner->purge_things_collection(std::move(c));
  }
  async::Task<StoreResult<void>> purge_things_collection_after_seq(std::string c, std::int64_t a) override {
    return inner->purge_things_collection_after_seq(std::move(c), a);
  }
  async::Task<StoreResult<std::vector<std::string>>> purge_things_collection_after_seq_excluding(
      std::string c, std::int64_t a, std::unordered_set<std::string> x) override {
    return inner->purge_things_collection_after_seq_excluding(std::move(c), a, std::move(x));
  }
  async::Task<StoreResult<std::vector<std::optional<std::int64_t>>>> move_events_to_end(
      std::string c, std::vector<std::string> ids) override {
    return inner->move_events_to_end(std::move(c), std::move(ids));
  }
  async::BroadcastReceiver<SharedStoredEvent> subscribe() override { return inner->subscribe(); }
  async::BroadcastReceiver<SharedStoredEvent> subscribe_local_appends() override {
    return inner->subscribe_local_appends();
  }
  async::BroadcastReceiver<EventStoreInvalidation> subscribe_invalidation() override {
    return inner->subscribe_invalidation();
  }

  std::shared_ptr<EventStore> inner;
};

}  // namespace orvane
