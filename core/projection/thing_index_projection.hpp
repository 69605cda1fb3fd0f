#pragma once
// ThingIndexProjection: owns the live ThingIndex and the event cache it is
// folded from, keeps both current from the event store's broadcasts, and
// checkpoints them as "thing_index" 500 ms after the last change.
//
// Readers take immutable snapshots: `get` hands out the current index as a
// shared pointer, and a snapshot never changes after it was handed out. One
// writer (the projection's task, an actor) owns the mutable index and the
// cache: stored events, invalidations, rebuilds, batch ends and flushes are
// all carried out by it, one at a time, so a rebuild cannot lose an event
// applied meanwhile. Operations that change the projection are queued to the
// task; called before `start` they wait for it.
//
// Representation: the writer keeps a ThingIndexFold and applies each stored
// event to it in place (no full fold per event). Snapshots are published
// lazily: `get` returns the last snapshot while nothing changed (a pointer
// copy). After a change it publishes a second fold that no reader holds any
// more, caught up by replaying the events applied since it was last
// published; only when every such fold is still held (or after a refold,
// restore or reset) does it copy the writer's fold.
//
// Thread-safe: every operation may be called from any task or thread.
// Failures inside the task are written to standard error as
// "[thing_index_projection] ...: {}" lines and the task goes on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/async/task.hpp"
#include "core/async/wait.hpp"
#include "core/base/error.hpp"
#include "core/events/domain.hpp"
#include "core/projection/thing_index_checkpoint.hpp"
#include "core/store/event_store.hpp"
#include "core/things/thing_index.hpp"

namespace orvane {
class Env;
class EventStore;
class ThingIndexFold;
}  // namespace orvane
namespace orvane::async {
class Runtime;
}

namespace orvane::sync {
class DomainImportNotifier;
struct SyncDomainImportedPayload;
}  // namespace orvane::sync

namespace orvane::projection {

class ProjectionCheckpointStore;
struct ProjectionCheckpointRow;

// The checkpoint names and versions the projection writes.
inline constexpr const char* kThingIndexCheckpoint = "thing_index";
inline constexpr const char* kRelayValidatedCheckpoint = "thing_index.relay_validated";
inline constexpr std::int64_t kThingIndexLogicVersion = 1;
inline constexpr std::int64_t kThingIndexStreamSchemaVersion = 1;
// The row listing the deltas saved after the "thing_index" row, and the
// prefix of their names ("thing_index.tail.0", ...).
inline constexpr const char* kThingIndexTail = "thing_index.tail";
inline constexpr std::int64_t kThingIndexTailVersion = 1;
// The same for the "thing_index.relay_validated" row ("...tail.0", ...).
inline constexpr const char* kRelayValidatedTail = "thing_index.relay_validated.tail";

// Timing of the debounced flusher and the clock of its waits.
struct ThingIndexProjectionOptions {
  std::chrono::milliseconds flush_debounce{500};
  // A checkpoint state past this is stored in pieces of at most this size:
  // SQLite refuses a value past about 1 GB, and it holds a copy or two of the
  // value it is writing (the row's record, the replaced row's), beside the
  // piece being filled: a full save of a large state holds about four
  // pieces at once. Pieces of any size read back; the list names them.
  std::size_t checkpoint_piece_bytes = std::size_t{16} << 20;
  // The memory the readers' snapshot buffers may take together, by an
  // estimate of each one's size; at least two are kept whatever their size.
  std::size_t snapshot_budget_bytes = std::size_t{1} << 30;
  // The clock of the debounce and of wait_until_caught_up; system_env() when
  // null. The composition root passes AppState's env.
  std::shared_ptr<Env> env;
  // A start-up that replays a log of at least this many rows folds it page
  // by page without keeping the events, and reads them into the cache again
  // after the ready notice: until then the index costs only its fold.
  std::int64_t cache_after_ready_from = 100000;
  // Before a run of events that takes the writer at least this many events
  // past the published snapshot, while no reader holds it, the writer lets
  // the snapshot buffers go and changes its fold in place (a change of a
  // part it shares with a buffer copies that part first); the next read
  // copies the fold. Replaying this many events onto a buffer costs about
  // what a copy of a large fold does.
  std::size_t replay_at_most = 2000;
};

class ThingIndexProjection {
 public:
  using Options = ThingIndexProjectionOptions;

  // Builds the empty index (one trace summary with zero counts).
  static std::shared_ptr<ThingIndexProjection> open(std::shared_ptr<ProjectionCheckpointStore> checkpoints,
                                                    std::shared_ptr<sync::DomainImportNotifier> notifier,
                                                    Options options = {});
  ~ThingIndexProjection();

  // Spawns the projection task on `runtime` (the calling thread's runtime
  // when null) and returns at once: restore from the checkpoint or replay the
  // log, emit "sync:thing-index-ready", then follow the store. Later calls do
  // nothing.
  void start(std::shared_ptr<EventStore> store, async::Runtime* runtime = nullptr);
  // Stops the task and the flusher and waits until both have ended; queued
  // and later changes fail with "thing index projection stopped". Dropping
  // the projection stops them too, without waiting.
  async::Task<void> shutdown();

  // The current index; never waits for events not yet applied. The first
  // read after a change replays that change onto a free snapshot fold.
  std::shared_ptr<const ThingIndex> get() const;
  // Runs `fn` over the current snapshot.
  template <class F>
  auto with_index(F&& fn) const {
    auto snapshot = get();
    return fn(*snapshot);
  }
  // The highest seq reflected in the index; 0 while the start-up is still
  // folding a checkpoint's events.
  std::int64_t last_applied_seq() const;

  // True when last_applied_seq >= the store's head seq; the store's display
  // text when it cannot answer.
  async::Task<Result<bool>> is_caught_up(std::shared_ptr<EventStore> store);
  // Waits at most `limit` (re-checking at least every 25 ms); a store error
  // counts as not caught up.
  async::Task<bool> wait_until_caught_up(std::shared_ptr<EventStore> store, std::chrono::milliseconds limit);

  // A wait source (core/async/wait.hpp) that has something to take after
  // the index changed (events applied, a rebuild, a batch's end) since it
  // was made or last taken from; several changes fold into one.
  class ChangeListener {
   public:
    std::optional<std::monostate> try_take();
    void arm(async::WaitStatePtr w);
    void disarm(const async::WaitState* w);

   private:
    friend class ThingIndexProjection;
    struct State;
    std::shared_ptr<State> state_;
  };
  ChangeListener listen_for_changes() const;

  // Empties the index and the cache and deletes every checkpoint.
  async::Task<Result<void>> invalidate();
  // Replays the whole log, writes the checkpoint and swaps the result in.
  async::Task<Result<void>> rebuild_from_event_store(std::shared_ptr<EventStore> store);

  // While a batch is open, stored events only enter the cache; the last
  // end_batch folds the cache silently, writes the checkpoint and notifies.
  void begin_batch();
  async::Task<Result<void>> end_batch();

  async::Task<Result<void>> flush_checkpoint_now();
  // Writes "thing_index.relay_validated"; failures are ignored.
  async::Task<void> mark_relay_validated_snapshot();
  // Requests (rebuilds, marks, flushes ...) queued for the writer, and
  // whether it waits with nothing queued, store notices included: for tests
  // that force an interleaving or let the writer settle.
  std::size_t requests_queued() const;
  bool writer_waiting() const;
  void notify_local_projection_applied(const sync::SyncDomainImportedPayload& payload);

  struct Impl;

 private:
  explicit ThingIndexProjection(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Every stored event with seq above `after`, ascending, read in pages of
// 50,000 (a full page is followed by another read). The store's display text
// on failure.
async::Task<Result<std::vector<StoredDomainEvent>>> read_domain_events_since(std::shared_ptr<EventStore> store,
                                                                             std::int64_t after);
async::Task<Result<std::vector<StoredDomainEvent>>> read_all_domain_events(std::shared_ptr<EventStore> store);

// The same read with how far it went: `last_seq` is the highest seq its
// pages covered, rows that could not be read as events included (`after`
// when there were none). What a fold needs to count those rows as applied.
struct DomainLogRead {
  std::vector<SharedStoredEvent> events;
  std::int64_t last_seq = 0;
};
async::Task<Result<DomainLogRead>> read_domain_log_since(std::shared_ptr<EventStore> store, std::int64_t after);

// The checkpoint row `name` with its whole state, joined from the pieces a
// large state is stored in; none without the row. Fails when a piece is
// missing or does not match the list saved with them.
async::Task<Result<std::optional<ProjectionCheckpointRow>>> load_whole_checkpoint(
    std::shared_ptr<ProjectionCheckpointStore> store, std::string name);

// Replaces the cached entry of the same seq in place, or inserts the event at
// its sorted place (stable by seq).
// True when the event went on the end (nothing before it moved).
bool merge_stored_into_cache(std::vector<StoredDomainEvent>& cache, StoredDomainEvent event);
bool merge_stored_into_cache(std::vector<SharedStoredEvent>& cache, SharedStoredEvent event);

}  // namespace orvane::projection
