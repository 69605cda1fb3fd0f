#pragma once
// The device's event log: every stored DomainEvent with its local sequence
// number, each event id at most once, marked as made here (appended) or
// received from a peer (imported), published on three broadcasts.
//
// EventStore is shared by reference counting; every operation may be called
// from any thread or task and they are carried out one at a time, in the
// order they reach the store, so a read sees every earlier write. A write
// whose caller stops waiting is still carried out in full; a read stops.
//
// Reads are tolerant: a stored row that cannot be read back as an event is
// left out of results. The parser traces each such row (a warning), the
// store counts them (unreadable_rows_skipped) and a read that left any out
// writes one device-log line under "event-store". The worker hands the rows
// over as stored and the reading task parses them as they arrive.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/async/broadcast.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/events/domain.hpp"
#include "core/sqlite/sqlite_pragmas.hpp"

namespace orvane {

// The outcome of storing one locally made event.
struct AppendResult {
  enum class Kind { Appended, AlreadyPresent };
  Kind kind;
  std::int64_t seq;  // the new row's, or the row that already holds the id
  bool operator==(const AppendResult&) const = default;
};

// The outcome of storing one event received from a peer.
struct ImportResult {
  enum class Kind { Imported, AlreadyPresent };
  Kind kind;
  std::int64_t seq;
  bool operator==(const ImportResult&) const = default;
};

// Stored events were removed; whatever was folded from the log is stale.
struct EventStoreInvalidation {
  enum class Kind { AllWiped, ThingsCollectionPurged };
  Kind kind;
  std::string things_collection_id;  // for ThingsCollectionPurged
  bool operator==(const EventStoreInvalidation&) const = default;
};

// The error of every operation. message() is the display text that crosses
// to the UI: "worker thread closed", "db open error: {}", "db error: {}",
// "json error: {}".
struct EventStoreError {
  enum class Kind { WorkerClosed, DbOpen, Db, Json };
  Kind kind;
  std::string detail;

  std::string message() const;
  Error to_error() const { return Error{message()}; }
  bool operator==(const EventStoreError&) const = default;
};

template <class T>
using StoreResult = std::expected<T, EventStoreError>;

// A stored event as the store publishes it: one immutable object that every
// receiver, every slot of the broadcasts' rings and whoever keeps it (the
// thing index's cache and journal) share instead of copying.
using SharedStoredEvent = std::shared_ptr<const StoredDomainEvent>;

// One page of the log. `rows_scanned` counts the rows the page covered,
// readable or not, and `last_scanned_seq` is the highest of them (or the
// page's `after_seq` when it covered none). Continue from `last_scanned_seq`
// while `rows_scanned` equals the limit: an unreadable row makes `events`
// shorter without ending the log. Such rows are counted in `rows_skipped`
// (the first at `first_skipped_seq`); a reader that folds the page has
// still seen the log up to `last_scanned_seq`.
template <class Event>
struct BasicEventPage {
  std::vector<Event> events;
  std::int64_t rows_scanned = 0;
  std::int64_t last_scanned_seq = 0;
  std::int64_t rows_skipped = 0;
  std::int64_t first_skipped_seq = 0;
};
using EventPage = BasicEventPage<StoredDomainEvent>;
// The same page with each event allocated once, shared, as it is parsed:
// for readers that keep the events.
using SharedEventPage = BasicEventPage<SharedStoredEvent>;

class EventStore {
 public:
  virtual ~EventStore() = default;

  // Stores a locally made event. A new one is published on the stored-events
  // broadcast and then on the local-appends broadcast.
  virtual async::Task<StoreResult<AppendResult>> append(DomainEvent event) = 0;
  // Stores several in one transaction (all or none); results in input order.
  // New events are published in input order once the batch is committed. An
  // id given twice yields Appended, then AlreadyPresent with the same seq.
  virtual async::Task<StoreResult<std::vector<AppendResult>>> append_batch(std::vector<DomainEvent> events) = 0;
  // Stores an event received from a peer; published on stored events only.
  virtual async::Task<StoreResult<ImportResult>> import(DomainEvent event) = 0;
  // Stores several received events in one transaction (all or none); results
  // in input order, an id given twice yields Imported, then AlreadyPresent
  // with the same seq. New events are published once the batch is committed.
  // The default imports one at a time (not atomic); stores override it.
  virtual async::Task<StoreResult<std::vector<ImportResult>>> import_batch(std::vector<DomainEvent> events);

  // Events with seq above `after_seq`, ascending, at most `limit` (negative:
  // no limit).
  virtual async::Task<StoreResult<std::vector<StoredDomainEvent>>> read_after_sequence(std::int64_t after_seq,
                                                                                      std::int64_t limit) = 0;
  // The same counting only locally appended rows.
  virtual async::Task<StoreResult<std::vector<StoredDomainEvent>>> read_locally_appended_after_sequence(
      std::int64_t after_seq, std::int64_t limit) = 0;
  // The page forms of the two reads, for callers that walk the whole log.
  virtual async::Task<StoreResult<EventPage>> read_page_after_sequence(std::int64_t after_seq, std::int64_t limit,
                                                                       bool only_local) = 0;
  // The page read with shared events. The default moves the events of
  // read_page_after_sequence (so a double that watches that call sees this
  // one too); the SQLite store parses each row straight into its shared
  // event.
  virtual async::Task<StoreResult<SharedEventPage>> read_shared_page_after_sequence(std::int64_t after_seq,
                                                                                    std::int64_t limit,
                                                                                    bool only_local);
  // Every event of a thing (the empty id: events that concern no thing).
  virtual async::Task<StoreResult<std::vector<StoredDomainEvent>>> read_by_thing_id(std::string thing_id) = 0;
  virtual async::Task<StoreResult<std::optional<std::int64_t>>> local_seq_for_event_id(std::string event_id) = 0;
  // Those of `event_ids` the store holds. The default asks
  // local_seq_for_event_id for each; the SQLite store answers in one visit.
  virtual async::Task<StoreResult<std::unordered_set<std::string>>> held_among(std::vector<std::string> event_ids);
  // The highest stored seq; 0 when empty.
  virtual async::Task<StoreResult<std::int64_t>> head_seq() = 0;
  // How many rows have a seq of at most `seq`, readable or not: what tells a
  // fold saved at `seq` from the same log after a purge.
  virtual async::Task<StoreResult<std::int64_t>> count_rows_through(std::int64_t seq) = 0;

  // Deletes every event and restarts numbering at 1; publishes AllWiped.
  virtual async::Task<StoreResult<void>> wipe_all() = 0;
  // Delete the events of a Things collection (with seq above `after_seq`,
  // keeping `excluded_event_ids`); publish ThingsCollectionPurged when
  // anything went. The last form returns the deleted ids in seq order.
  virtual async::Task<StoreResult<void>> purge_things_collection(std::string things_collection_id) = 0;
  virtual async::Task<StoreResult<void>> purge_things_collection_after_seq(std::string things_collection_id,
                                                                          std::int64_t after_seq) = 0;
  virtual async::Task<StoreResult<std::vector<std::string>>> purge_things_collection_after_seq_excluding(
      std::string things_collection_id, std::int64_t after_seq, std::unordered_set<std::string> excluded_event_ids) = 0;

  // Moves the given events, in the order given, to the end of the log: each
  // takes a seq above every other and keeps its row (and whether it was made
  // here), all in one transaction. Answers each one's new seq (none for an
  // id the store does not hold). When any moved it publishes
  // ThingsCollectionPurged for `things_collection_id`, since whatever was
  // folded from the log is stale; the moved events are not published again
  // on the event broadcasts.
  virtual async::Task<StoreResult<std::vector<std::optional<std::int64_t>>>> move_events_to_end(
      std::string things_collection_id, std::vector<std::string> event_ids) = 0;

  // New receivers; each sees only what is published after it was created.
  // Both event broadcasts carry the same shared object for one stored event.
  virtual async::BroadcastReceiver<SharedStoredEvent> subscribe() = 0;
  virtual async::BroadcastReceiver<SharedStoredEvent> subscribe_local_appends() = 0;
  virtual async::BroadcastReceiver<EventStoreInvalidation> subscribe_invalidation() = 0;
};

// Capacities of the three broadcasts.
inline constexpr std::size_t kStoredEventsCapacity = 1024;
inline constexpr std::size_t kLocalAppendsCapacity = 1024;
inline constexpr std::size_t kInvalidationCapacity = 64;

// Which of the given events (every readable row, ascending seq) a purge of a
// Things collection deletes; supplied by the thing index, which alone knows
// the tree.
using PurgeSelector = std::function<std::vector<std::string>(
    std::span<const StoredDomainEvent> events, std::string_view things_collection_id, std::int64_t after_seq,
    const std::unordered_set<std::string>& excluded_event_ids)>;

struct EventStoreOptions {
  sqlite_pragmas::RetryPolicy retry;
  // Without one, purges fail with "db error: purge is not available in this
  // store". open_domain_event_store (core/projection/things_collection_purge.hpp)
  // gives the thing index's; only the store's own tests open it without.
  PurgeSelector purge_selector;
};

// The SQLite event log, owned by the thread "sqlite-domain-event-store".
class SqliteDomainEventStore final : public EventStore {
 public:
  // Starts the worker for the file at `path` (absolute; missing folders are
  // created for the user only). Returns once the thread runs: a database that
  // cannot be opened shows later, as "worker thread closed" from every
  // operation after the line "SqliteDomainEventStore worker exited: db open
  // error: {}" on standard error. Fails with "db open error: spawn worker: {}"
  // when the thread cannot start.
  static StoreResult<std::shared_ptr<SqliteDomainEventStore>> open(std::string path, EventStoreOptions options = {});

  ~SqliteDomainEventStore() override;

  async::Task<StoreResult<AppendResult>> append(DomainEvent event) override;
  async::Task<StoreResult<std::vector<AppendResult>>> append_batch(std::vector<DomainEvent> events) override;
  async::Task<StoreResult<ImportResult>> import(DomainEvent event) override;
  async::Task<StoreResult<std::vector<ImportResult>>> import_batch(std::vector<DomainEvent> events) override;
  async::Task<StoreResult<std::vector<StoredDomainEvent>>> read_after_sequence(std::int64_t after_seq,
                                                                              std::int64_t limit) override;
  async::Task<StoreResult<std::vector<StoredDomainEvent>>> read_locally_appended_after_sequence(
      std::int64_t after_seq, std::int64_t limit) override;
  async::Task<StoreResult<EventPage>> read_page_after_sequence(std::int64_t after_seq, std::int64_t limit,
                                                               bool only_local) override;
  async::Task<StoreResult<SharedEventPage>> read_shared_page_after_sequence(std::int64_t after_seq,
                                                                            std::int64_t limit,
                                                                            bool only_local) override;
  async::Task<StoreResult<std::vector<StoredDomainEvent>>> read_by_thing_id(std::string thing_id) override;
  async::Task<StoreResult<std::optional<std::int64_t>>> local_seq_for_event_id(std::string event_id) override;
  async::Task<StoreResult<std::unordered_set<std::string>>> held_among(std::vector<std::string> event_ids) override;
  async::Task<StoreResult<std::int64_t>> head_seq() override;
  async::Task<StoreResult<std::int64_t>> count_rows_through(std::int64_t seq) override;
  async::Task<StoreResult<void>> wipe_all() override;
  async::Task<StoreResult<void>> purge_things_collection(std::string things_collection_id) override;
  async::Task<StoreResult<void>> purge_things_collection_after_seq(std::string things_collection_id,
                                                                  std::int64_t after_seq) override;
  async::Task<StoreResult<std::vector<std::string>>> purge_things_collection_after_seq_excluding(
      std::string things_collection_id, std::int64_t after_seq,
      std::unordered_set<std::string> excluded_event_ids) override;
  async::Task<StoreResult<std::vector<std::optional<std::int64_t>>>> move_events_to_end(
      std::string things_collection_id, std::vector<std::string> event_ids) override;
  async::BroadcastReceiver<SharedStoredEvent> subscribe() override;
  async::BroadcastReceiver<SharedStoredEvent> subscribe_local_appends() override;
  async::BroadcastReceiver<EventStoreInvalidation> subscribe_invalidation() override;

  // Rows left out of reads so far because they could not be read as events
  // (a row left out of several reads counts once per read).
  std::uint64_t unreadable_rows_skipped() const;

  struct Impl;

 private:
  explicit SqliteDomainEventStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The event store's migration: creates or upgrades `eventstore_meta` and
// `domain_events` in place.
sqlite::SqlResult<void> event_store_migrate(sqlite::Connection& conn);

namespace trace {
// "domain event" at debug: the outcome of appending (`action` "append" or
// "append_batch") or importing one event.
void append_result(std::string_view action, const DomainEvent& event, const AppendResult& result);
void import_result(std::string_view action, const DomainEvent& event, const ImportResult& result);
}  // namespace trace

}  // namespace orvane
