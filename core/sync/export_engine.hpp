#pragma once
// ExportEngine: turns the events this device writes into outbox rows. For
// every locally appended event that replicates (its type is on the
// allow-list, this install wrote it, the thing index holds its thing,
// visible or deleted, under a Things collection root it knows the whole way
// up to) it wraps a SyncEnvelope with streamSeq = the event's store seq,
// inserts it as pending and wakes the sync engine. Each event is judged once
// the index has folded it, however long that takes (an event a wipe took
// away is not waited for). One the index cannot place yet (its thing, or a
// link above it, has not arrived) is held and judged again whenever the
// index changes: a row under a guessed root would never leave. Held events
// that a creation which came in after them put in a parent loop move to the
// end of the store, where the relay will file them. At start it
// scans all locally appended events; after a lag of the local-appends
// broadcast it scans those stored after the last event it handled (all of
// them when the store went back below it). The outbox's insert-or-ignore
// makes scans idempotent. It never pushes, never reads row states, never
// exports an imported event.

#include <cstdint>
#include <memory>
#include <string>

#include "core/async/env.hpp"
#include "core/async/runtime.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/events/domain.hpp"
#include "core/store/sync_export_projection.hpp"
#include "core/sync/sync_tasks.hpp"

namespace orvane {
class EventStore;
class SyncEngineWake;
namespace projection {
class ThingIndexProjection;
}
}  // namespace orvane

namespace orvane::sync {

struct ExportEngine {
  std::shared_ptr<ExportProjection> outbox;
  std::string install_id;
  std::shared_ptr<SyncEngineWake> sync_engine;  // woken after each new row; may be null
  std::shared_ptr<projection::ThingIndexProjection> thing_index_projection;
  std::shared_ptr<Env> env;  // the waits for the index; the system's when null
  // The group the export task belongs to: it ends once the group stops
  // (a group of its own when null).
  std::shared_ptr<SyncTasks> tasks = nullptr;
  // The store the events come from, so that a wait for the index ends when
  // they were wiped; start() sets it.
  std::shared_ptr<EventStore> event_store = nullptr;

  static constexpr std::int64_t kPageSize = 50000;
  static constexpr int kProjectionWaitAttempts = 500;
  static constexpr auto kProjectionWaitStep = std::chrono::milliseconds(2);

  // Spawns the export task (catch-up, then the live subscription); detached.
  // Events it has not handled when its group stops are found by the next
  // start's catch-up.
  static void start(ExportEngine engine, std::shared_ptr<EventStore> store, async::Runtime* runtime = nullptr);
  // Handles the locally appended events after `after_seq`; answers the seq
  // of the last one (`after_seq` when there was none). Those that cannot be
  // placed yet go on the end of `unplaced` when given.
  async::Task<Result<std::int64_t>> run_catchup(std::shared_ptr<EventStore> store, std::int64_t after_seq = 0,
                                                std::vector<StoredDomainEvent>* unplaced = nullptr) const;
  // Queues the envelopes of the eligible events this install authored, in
  // order, with one outbox visit for the rows (all of them queued, or none);
  // answers the first error, the other events still handled. The own events
  // of a replicated type that the index cannot place yet (their thing is
  // unknown, or no known collection root lies above it) go on the end of
  // `unplaced` when given. With `still_stored`, an event is only queued
  // while the store holds it (held events outlive a wipe), under the seq it
  // has now.
  async::Task<Result<void>> on_stored_events(std::vector<StoredDomainEvent> events,
                                             std::vector<StoredDomainEvent>* unplaced = nullptr,
                                             bool still_stored = false) const;
  // Events handled per outbox visit, live and in a catch-up.
  static constexpr std::size_t kBatchLimit = 512;
};

// (Re)queues every eligible local event of one Things collection, judged on
// an index of the local events alone; answers how many rows are new. Wakes
// nobody: callers wake the sync engine.
async::Task<Result<std::uint32_t>> backfill_things_collection_exports(std::shared_ptr<ExportProjection> outbox,
                                                                      std::shared_ptr<EventStore> store,
                                                                      std::string install_id,
                                                                      std::string things_collection_id);

}  // namespace orvane::sync
