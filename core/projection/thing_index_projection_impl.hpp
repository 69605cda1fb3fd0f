#pragma once
// The inside of ThingIndexProjection, shared by the files that implement it:
// thing_index_projection.cpp (the public calls and the projection's task),
// thing_index_snapshots.cpp, thing_index_writer.cpp,
// thing_index_checkpoint_writes.cpp and thing_index_startup.cpp. Nothing
// outside them includes it.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/async/mpsc.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/task.hpp"
#include "core/async/wait.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/thing_index_checkpoint.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/projection/thing_index_projection.hpp"

namespace orvane::projection {

inline constexpr const char* kStopped = "thing index projection stopped";
// A step that needs the checkpoint's events the cache let go, when neither
// the checkpoint nor the store gave them back.
inline constexpr const char* kHeadUnread = "the checkpoint's events could not be read again";

// Background failures go to standard error only, one line each.
inline void report(const std::string& line) {
  std::string text = "[thing_index_projection] " + line + "\n";
  std::fputs(text.c_str(), stderr);
}

// A wake-up source. A Listener sees every notify made after it was created
// or last took one, folded into one; a notify nobody listens for is lost.
class Signal {
 public:
  void notify() {
    std::vector<async::WaitStatePtr> ws;
    {
      std::lock_guard lock(mu_);
      ++epoch_;
      ws = waiters_.take_all();
    }
    async::wake_all(std::move(ws));
  }

  class Listener {
   public:
    explicit Listener(Signal& s) : s_(&s) {
      std::lock_guard lock(s_->mu_);
      seen_ = s_->epoch_;
    }
    std::optional<std::monostate> try_take() {
      std::lock_guard lock(s_->mu_);
      if (s_->epoch_ == seen_) return std::nullopt;
      seen_ = s_->epoch_;
      return std::monostate{};
    }
    void arm(async::WaitStatePtr w) {
      s_->waiters_.arm(s_->mu_, std::move(w), [this] { return s_->epoch_ == seen_; });
    }
    void disarm(const async::WaitState* w) { s_->waiters_.disarm(s_->mu_, w); }

   private:
    Signal* s_;
    std::uint64_t seen_ = 0;
  };

 private:
  std::mutex mu_;
  std::uint64_t epoch_ = 0;
  async::WaiterList waiters_;
};

// The page of the log after `after`, read (and parsed on another of the
// runtime's threads) on a task of its own while the caller applies the one
// before; a receiver dropped early just lets it go (thing_index_writer.cpp,
// for EventPage and SharedEventPage).
template <class Page>
async::OneshotReceiver<StoreResult<Page>> read_page_ahead(const std::shared_ptr<EventStore>& store,
                                                          std::int64_t after, std::int64_t limit);

// Moves each of `events` into a shared event on the end of `out`, letting
// `events` go as it goes (thing_index_startup.cpp).
void append_shared(std::vector<SharedStoredEvent>& out, std::vector<StoredDomainEvent>&& events);

// --- pieces of a large state (thing_index_checkpoint_pieces.cpp) ---
std::string checkpoint_piece_name(std::string_view name, std::size_t piece);
// The rows of a full save of `name`: the state in pieces of at most
// `max_piece` bytes, their list when there are several, and the removal of
// what an earlier save of `old_pieces` pieces left. `pieces_out` gets the
// count.
Result<CheckpointBatch> checkpoint_batch(std::string name, const ThingIndex& index,
                                         std::span<const SharedStoredEvent> events, std::int64_t seq,
                                         std::size_t max_piece, std::size_t old_pieces, std::size_t* pieces_out);
struct FoldRowsJob;
// The cache's first `stamp.events` events (its head) as the store holds
// them, for a full save that reads them from the store a run at a time as
// it writes them instead of holding them all beside the fold.
struct StoreHead {
  std::shared_ptr<EventStore> store;
  async::Runtime* runtime = nullptr;
  FoldStateStamp stamp;
  // Set when they could not be read, or were not the events the fold took.
  std::shared_ptr<std::atomic<bool>> unread = std::make_shared<std::atomic<bool>>(false);
};
// Bytes each event's text surely takes besides its id: a head of a piece's
// worth of them makes a state that surely streams.
inline constexpr std::size_t kHeadEventBytesAtLeast = 24;
// The rows of a full save of `name` made while its batch is written (see
// CheckpointBatch::stream), so that the encoded state is never held whole:
// for a state surely longer than a piece, whose first row (which the tail
// measures) is then known to be `max_piece` bytes long before it is made.
// The batch holds `index` and its own list of `events` until it is written,
// and takes the fold's rows from `fold` (whose fold must stay unchanged as
// long). None for a smaller state, which checkpoint_batch makes at once.
// With `head`, the state's events are the head's, read from the store as
// they are written (the write fails unless they are those of its stamp),
// and then `events`.
std::optional<CheckpointBatch> streamed_checkpoint_batch(std::string name, std::shared_ptr<const ThingIndex> index,
                                                         std::span<const SharedStoredEvent> events, std::int64_t seq,
                                                         std::size_t max_piece, FoldRowsJob& fold,
                                                         std::shared_ptr<std::uint64_t> digest = nullptr,
                                                         std::optional<StoreHead> head = std::nullopt);
// The digest of the state text whose rows a full save of `name` holds (the
// named row and its pieces, in order).
std::uint64_t checkpoint_state_digest(const CheckpointBatch& batch);
// Appends to `row`'s state the pieces saved after it, each checked against
// their list; the count of pieces the state was saved in (1 without a list
// of this row's save). Fails when a listed piece is missing or differs;
// `listed_out`, when given, gets the listed count even then, so the next
// save removes the pieces a failed read left.
async::Task<Result<std::size_t>> join_checkpoint_pieces(ProjectionCheckpointStore& store,
                                                        ProjectionCheckpointRow& row,
                                                        std::int64_t version = kThingIndexLogicVersion,
                                                        std::size_t* listed_out = nullptr);
// Hands `row`'s state and then each piece saved after it, as
// join_checkpoint_pieces checks them, to `visit` on the blocking pool, one
// at a time and in order, each let go before the next is loaded. False when
// a listed piece is missing or differs, or `visit` returned false.
async::Task<Result<bool>> visit_checkpoint_pieces(ProjectionCheckpointStore& store, ProjectionCheckpointRow row,
                                                  std::function<bool(std::string_view)> visit);
// The rows of `pieces` saved under `name` (see checkpoint_batch), and those
// that remove what a save of `old_pieces` pieces left.
void put_piece_rows(CheckpointBatch& batch, const std::string& name, std::int64_t version, std::int64_t seq,
                    std::vector<std::string> pieces, std::size_t old_pieces);
void remove_piece_rows(CheckpointBatch& batch, const std::string& name, std::size_t old_pieces);
std::vector<std::string> cut_pieces(std::string bytes, std::size_t max_piece);
// The fold's list row names the size of the state row it was saved beside
// and the sizes of its pieces; the form is their bytes joined. None when a
// piece is missing or differs, or the list is not of that state.
std::string write_fold_list(std::uint64_t base_bytes, std::uint64_t base_digest,
                            const std::vector<std::uint64_t>& sizes);
// The form is read into `reader`, which parses each part as it comes: false
// where the above has none.
async::Task<Result<bool>> load_fold_form(ProjectionCheckpointStore& store, ProjectionCheckpointRow list_row,
                                         std::uint64_t base_bytes, FoldFormReader& reader, std::size_t* pieces_out,
                                         std::uint64_t* digest_out);
// Whether the pieces listed for the save of `name` at `seq` (whose row's
// state is `first_bytes` long) are all stored as listed, without reading
// them: their count, or none when one is missing or differs.
async::Task<Result<std::optional<std::size_t>>> check_checkpoint_pieces(ProjectionCheckpointStore& store,
                                                                       std::string name, std::int64_t seq,
                                                                       std::uint64_t first_bytes);

// The fold's rows of a full save of the live checkpoint, made where the
// save is encoded (thing_index_checkpoint_writes.cpp): a large fold takes
// seconds to write, which the writer need not wait for.
struct FoldRowsJob {
  bool wanted = false;
  // The fold to save; none: the rows remove what the last save stored. It
  // must stay unchanged until make() is done.
  const ThingIndexFold* fold = nullptr;
  FoldStateStamp stamp;
  std::size_t piece_bytes = 0, old_pieces = 0;
  std::optional<CheckpointBatch> made;  // already made, by the writer
  std::shared_ptr<std::size_t> pieces = std::make_shared<std::size_t>(0);  // the form's, once made
  CheckpointBatch make();
};

// What the writer is asked to do besides following the store.
struct WriterRequest {
  // Settle: a full save encoded in the background is done (see settle_full).
  // BaseEvents: the checkpoint's own events, read in the background, are in.
  // HeadSaved: a full save of the cache is stored; its events may be let go.
  enum class Kind {
    Invalidate,
    Rebuild,
    EndBatch,
    Flush,
    FlushIfDirty,
    MarkRelayValidated,
    Settle,
    BaseEvents,
    HeadSaved
  };
  Kind kind;
  std::shared_ptr<EventStore> store;  // Rebuild
  async::OneshotSender<Result<void>> reply;
};

// A fold that snapshots are published from, so that publishing after a
// change replays the few events since instead of copying the whole index.
// Only its holder touches it while it is not published (the reader that
// took it from the spares, or the copy that made it); once published it is
// read-only until its last reader lets go.
struct SnapshotBuffer {
  ThingIndexFold fold;
  std::uint64_t epoch = 0;
  std::uint64_t version = 0;  // the writer's applied count it reflects
  // Whether it goes back to the pool; a copy made past the pool's room is
  // freed with its last reader.
  bool pooled = true;
};

// Buffers per epoch (published, spare, held by a slow reader): as many as
// fit the byte budget, each costing what a copy of the fold holds, but never
// fewer than kMinSnapshotBuffers (the published one and a spare to replay
// the journal onto, so that a read after a change needs no copy) nor more
// than kMaxSnapshotBuffers.
inline constexpr std::size_t kMaxSnapshotBuffers = 3;
inline constexpr std::size_t kMinSnapshotBuffers = 2;
// A journal this long replays about as slowly as a copy.
inline constexpr std::size_t kMaxJournal = 20000;
std::size_t snapshot_buffer_limit(std::size_t buffer_bytes, std::size_t budget_bytes);

// The buffers of the current epoch. A published buffer comes back here when
// its last snapshot is dropped, from whichever thread drops it; buffers of an
// older epoch (before a refold, restore or reset) are freed instead.
struct SnapshotPool {
  std::mutex mu;
  // Changed under `mu`; a spare copy under way reads it without, to give up
  // on a buffer of an epoch that has ended.
  std::atomic<std::uint64_t> epoch{0};
  std::vector<std::unique_ptr<SnapshotBuffer>> spares;
  // Every live buffer of `epoch`, spare or published; the journal must reach
  // back to the oldest of them.
  std::vector<const SnapshotBuffer*> members;
  // Copies on their way to becoming members.
  std::size_t reserved = 0;
  std::size_t limit = kMaxSnapshotBuffers;
};

struct ThingIndexProjection::Impl {
  std::shared_ptr<ProjectionCheckpointStore> checkpoints;
  std::shared_ptr<sync::DomainImportNotifier> notifier;
  Options options;

  // --- owned by the writer; nothing else touches them ---
  // The events as the store published or read them: the journal and the
  // broadcast's slots share these objects.
  // While `base_pending` is set the cache does not hold its first
  // `base_pending->events` events (the head): they are the stored
  // checkpoint's own, read back only for a step that needs them
  // (take_base_events), and `cache` holds the events after them. Counts and
  // positions of cached events (the tails', the fold's) are taken from the
  // log's start, head included.
  std::vector<SharedStoredEvent> cache;
  std::size_t head_events() const { return base_pending ? static_cast<std::size_t>(base_pending->events) : 0; }
  std::size_t cached_events() const { return head_events() + cache.size(); }
  // The seq of the last cached event, held or not (0 without one).
  std::int64_t last_cached_seq() const {
    if (!cache.empty()) return cache.back()->seq;
    return base_pending ? base_pending->last_event_seq : 0;
  }
  // The seq and id of cached event number `i` (from 0): none for one in
  // the head but its last, whose events are not held.
  std::optional<std::pair<std::int64_t, std::string>> cached_key(std::size_t i) const {
    const std::size_t head = head_events();
    if (i >= head) {
      if (i - head >= cache.size()) return std::nullopt;
      const StoredDomainEvent& e = *cache[i - head];
      return std::pair<std::int64_t, std::string>{e.seq, std::string(id(e.event))};
    }
    if (i + 1 == head) return std::pair<std::int64_t, std::string>{base_pending->last_event_seq,
                                                                    base_pending->last_event_id};
    return std::nullopt;
  }
  // The highest seq the last read of the log covered, readable or not: rows
  // that cannot be read still count as applied, so waits for the head end.
  std::int64_t scanned_seq = 0;
  // The seq the index reflects: the last cached event's, or past it the
  // unreadable rows the log read covered (or the head's save reached).
  std::int64_t reflected_seq() const {
    const std::int64_t last = cache.empty() && base_pending ? base_pending->seq : last_cached_seq();
    return std::max(last, scanned_seq);
  }
  // The live index while `fold_live`; otherwise `snapshot` holds an index
  // restored from a checkpoint that the fold does not know, and the next
  // change folds the cache again.
  ThingIndexFold fold;
  bool fold_live = true;
  // True from an install until the writer has its own copy of the fold it
  // published: `fold` is empty meanwhile and `snapshot` holds the live index
  // (see ensure_writer_fold).
  bool writer_fold_pending = false;
  // The start-up's checkpoint is written once the index is announced ready.
  bool startup_write_pending = false;
  // Set from the end of the start-up's catch-up until its checkpoint write
  // is stored (or known not to come): the spare snapshot copy waits, so that
  // it is not made beside the checkpoint's events and the save's encoding.
  std::atomic<bool> spare_held_back{false};
  // Ends the hold and starts the spare copy it kept back.
  void release_spare() {
    if (spare_held_back.exchange(false)) prepare_spare();
  }
  // The size of the loaded "thing_index" state while its index, checked but
  // not read, would still be the live one after a failed catch-up; only
  // during the start-up. The text itself is let go (it is as large as the
  // state) and loaded again in that case.
  std::optional<std::uint64_t> deferred_state;
  // Pass 1 of the fold over the loaded cache, run while it was read; only
  // between the start-up's load and its catch-up.
  std::optional<ThingIndexFold> loaded_fold;
  // True while the loaded cache holds events saved after the checkpoint's
  // index: a failed catch-up then folds the cache instead of restoring it.
  bool loaded_past_index = false;
  // Counts the changes to the cache other than an event added on its end:
  // the events after a save are then no longer just the cache's tail.
  std::uint64_t cache_rewrites = 0;

  // What the stored checkpoint holds beyond its "thing_index" row: the
  // events saved since, in delta rows listed by the tail row. A save after a
  // few changes adds one delta; a full save (which also compacts) replaces
  // the row and drops the tail. Kept by the writer as queued, so a failed
  // write marks it broken and the next save is a full one.
  struct TailDelta {
    std::uint64_t index = 0;
    std::int64_t first_seq = 0, last_seq = 0;
    std::uint64_t count = 0, bytes = 0;
  };
  struct CheckpointTail {
    bool based = false;  // a full save of this cache is stored or queued
    std::int64_t base_seq = 0;
    std::uint64_t base_bytes = 0;
    std::size_t saved_events = 0;  // cache entries the base and the deltas hold
    std::uint64_t rewrites = 0;    // cache_rewrites at the base
    std::int64_t seq = 0;          // the seq the saves reach
    std::uint64_t bytes = 0;       // of the deltas
    std::uint64_t next_index = 0;
    std::vector<TailDelta> deltas;
    std::vector<std::string> stale;  // delta rows the next full save removes
  };
  CheckpointTail tail;
  std::atomic<bool> tail_broken{false};
  // The same for the relay-validated row, which every mark writes and this
  // projection never reads: past a small state a mark saves the events
  // since the last one. Its list also names the last saved event, so that
  // a later run can tell whether its cache still starts with them.
  CheckpointTail relay_tail;
  std::atomic<bool> relay_tail_broken{false};
  bool relay_tail_looked_up = false;  // the stored one, once per run

  // --- shared with readers ---
  // Guards the fold's index while the writer changes it, and the snapshot
  // fields. Held only for pointer moves and single events: no copy of an
  // index and no replay runs under it.
  mutable std::mutex index_mu;
  // Taken by the one reader that catches a snapshot up, before index_mu.
  mutable std::mutex publish_mu;
  // Declared before `snapshot`, so a published buffer can still go back.
  std::shared_ptr<SnapshotPool> pool = std::make_shared<SnapshotPool>();
  // The events applied to the fold in place since the oldest buffer of the
  // pool's epoch; `journal.front()` is event number `applied - journal.size()`.
  // Entries are the cache's own, so that a reader replays them outside the
  // lock and nothing is copied for it.
  mutable std::deque<SharedStoredEvent> journal;
  std::uint64_t applied = 0;
  // Whether the pool's epoch has a buffer at all; without one nothing needs
  // the journal.
  mutable std::atomic<bool> journaling{false};
  mutable std::shared_ptr<const ThingIndex> snapshot;
  mutable bool snapshot_stale = false;
  // True while `snapshot` is a pool buffer of the current epoch.
  mutable bool snapshot_pooled = false;
  // The buffer `snapshot` shares while it is one (null for a restored
  // index or while a reader catches up); while `writer_fold_pending` it is
  // the installed fold.
  mutable const SnapshotBuffer* published_buffer = nullptr;

  std::atomic<std::int64_t> last_applied_seq{0};
  // True from start() until the start-up's index is installed: a seq taken
  // from a checkpoint meanwhile is not the index's yet (its events are not
  // folded, nor checked against the store), so nobody may be told it is
  // caught up.
  std::atomic<bool> restoring{false};
  std::atomic<std::uint32_t> batch_depth{0};
  // Changes and checkpoint writes are counted: the checkpoint is dirty while
  // a change is newer than the last "thing_index" write that succeeded.
  std::atomic<std::uint64_t> change_gen{0};
  std::atomic<std::uint64_t> written_gen{0};

  Signal caught_up;
  Signal flush_requested;
  Signal stop;
  Signal ended;
  std::atomic<bool> stopping{false};
  std::atomic<bool> started{false};
  // Set while the writer waits with nothing queued (writer_waiting).
  std::atomic<bool> writer_waiting{false};
  std::atomic<int> running{0};

  // A full save of the live checkpoint made from the cache: once it is
  // stored, the events it saved are the stored row's, and the cache may let
  // them go (drop_head_if_saved).
  struct SavedHead {
    FoldStateStamp stamp;
    std::shared_ptr<std::uint64_t> digest = std::make_shared<std::uint64_t>(0);  // set by the encoding
    std::uint64_t rewrites = 0;  // cache_rewrites when it was taken
    std::uint64_t id = 0;
    bool from_store = false;  // the save read its head from the store
  };
  // Where the cache's first `stamp.events` events can be read back from
  // once let go, while the cache is not rewritten: the stored row (whose
  // whole state text has `digest`) or the store.
  struct HeadSource {
    FoldStateStamp stamp;
    std::uint64_t digest = 0;
    std::uint64_t rewrites = 0;
    bool from_store = false;
  };
  std::optional<HeadSource> head_source;
  // The last such save queued and not yet known stored: until it is, the
  // stored row may be the one before or after it, and nothing is let go.
  std::uint64_t head_saves = 0;
  std::optional<std::uint64_t> head_save_outstanding;
  // The SavedHead of a full save at `seq` of the whole cache begun now
  // (the head held), which becomes the outstanding one.
  SavedHead saved_head_of(std::int64_t seq);
  // The same for a save of other events whose stamp is given.
  SavedHead saved_head_of(FoldStateStamp stamp);
  // Handed over by the checkpoint writer once stored; taken by the writer
  // (a HeadSaved request).
  std::mutex saved_mu;
  std::optional<SavedHead> saved_head;
  // Lets the cache's head go when it can be read back (after each request
  // and batch of events), keeping only the events after it.
  void drop_head_if_saved();
  // Forgets the head and whatever could read it back: the cache is replaced.
  void forget_head();

  async::UnboundedSender<WriterRequest> requests_tx;
  async::UnboundedReceiver<WriterRequest> requests_rx;

  // Encoded checkpoints on their way to the store, written one at a time in
  // order by the checkpoint writer, so the projection's writer does not wait
  // for SQLite.
  struct CheckpointWrite {
    CheckpointBatch batch;
    // The size of a streamed state's first row, known before it is made.
    std::optional<std::uint64_t> first_bytes;
    std::uint64_t first_row_bytes() const {
      if (first_bytes) return *first_bytes;
      return batch.upserts.empty() ? 0 : batch.upserts.front().state_json.size();
    }
    bool live = false;      // the "thing_index" checkpoint
    bool tail = false;      // a delta: skipped once its tail broke
    std::uint64_t gen = 0;  // change_gen when it was encoded
    std::optional<async::OneshotSender<Result<void>>> reply;
    std::string failure;  // the report's prefix when nobody waits
    bool relay = false;   // the "thing_index.relay_validated" checkpoint
    std::optional<SavedHead> head;  // a full save of the cache's events
  };
  async::UnboundedSender<CheckpointWrite> writes_tx;
  async::UnboundedReceiver<CheckpointWrite> writes_rx;
  // Hands a write to the checkpoint writer; counted, so that a step can
  // tell whether it queued one. Writer only.
  std::uint64_t writes_queued = 0;
  bool queue_write(CheckpointWrite write) {
    ++writes_queued;
    return writes_tx.send(std::move(write));
  }

  bool checkpoint_dirty() const { return change_gen.load() > written_gen.load(); }
  void mark_written(std::uint64_t gen) {
    std::uint64_t cur = written_gen.load();
    while (cur < gen && !written_gen.compare_exchange_weak(cur, gen)) {
    }
  }

  // The writer's own view of the live index (no copy, no lock: only the
  // writer changes it).
  const ThingIndex& live_index() const { return fold_live && !writer_fold_pending ? fold.index() : *snapshot; }

  // --- snapshot publishing (thing_index_snapshots.cpp) ---
  std::shared_ptr<const ThingIndex> current() const;
  // What a reader catching up works from: a spare, or the published buffer
  // to copy, and the journal's events since.
  struct CatchUp {
    std::uint64_t epoch = 0, target = 0, from = 0;
    std::unique_ptr<SnapshotBuffer> buffer;
    std::shared_ptr<const ThingIndex> base;
    const SnapshotBuffer* base_buffer = nullptr;
    bool pooled = false, reserved = false;
    // The buffer is a copy of the writer's fold (it shares its records).
    bool of_fold = false;
    std::vector<SharedStoredEvent> events;
  };
  // Under index_mu; takes the stale snapshot out of `snapshot`.
  CatchUp plan_catch_up() const;
  // Outside the lock: the buffer, caught up to the plan's target.
  std::unique_ptr<SnapshotBuffer> run_catch_up(CatchUp& plan) const;
  std::uint64_t pool_epoch() const;
  // The most recent spare; under index_mu.
  std::unique_ptr<SnapshotBuffer> take_spare() const;
  // Forgets journal entries every buffer has folded, and spares too far
  // behind (into `too_old`, freed by the caller after the lock); under
  // index_mu (which is what keeps the versions read here from changing).
  void trim_journal(std::vector<std::unique_ptr<SnapshotBuffer>>& too_old) const;
  // Catches a snapshot up on the blocking pool, once the journal grew long
  // without a read; one at a time.
  void catch_up_in_background();
  std::atomic<bool> catching_up_in_background{false};
  std::weak_ptr<Impl> weak_self;
  // A new epoch: the buffers of the old one no longer match the writer's
  // fold. Under index_mu; the caller frees `dropped` after the lock.
  void reset_buffers(std::vector<std::unique_ptr<SnapshotBuffer>>& dropped);

  // Publishes `buffer` as the snapshot of the current epoch; under index_mu.
  void publish(std::unique_ptr<SnapshotBuffer> buffer);
  // Before the writer folds `ahead` more events before it next publishes:
  // lets the published snapshot and the spares go, freed on the blocking
  // pool, when that takes the writer options.replay_at_most events past the
  // snapshot and no reader holds a buffer of the epoch. The writer then
  // changes the parts of its fold no other copy holds in place.
  void let_go_of_unread_buffers(std::size_t ahead);
  // Starts a copy of the published buffer on the blocking pool that joins
  // the spares, when the pool has none and room for one: the first read
  // after a change then replays the change instead of copying the index.
  void prepare_spare();
  // The fold behind `snapshot` when it is a pool buffer that reflects every
  // applied event; it stays unchanged while `snapshot` is held. Writer only.
  const ThingIndexFold* published_fold(const std::shared_ptr<const ThingIndex>& snapshot) const;

  // --- writer steps (thing_index_writer.cpp) ---
  // Puts a new fold live and publishes it at once as the readers' snapshot,
  // so no read has to copy it; the writer's own copy follows
  // (ensure_writer_fold).
  void install_fold(ThingIndexFold fresh);
  // Gives the writer its own fold after an install: a copy of the published
  // one, which readers go on reading. Awaited before the writer changes its
  // fold.
  async::Task<void> ensure_writer_fold();
  // Makes that copy for ensure_writer_fold to take.
  void start_writer_copy();
  // The installed fold's snapshot and buffer, the snapshot held so that
  // the buffer stays read-only while it is copied.
  std::pair<std::shared_ptr<const ThingIndex>, const SnapshotBuffer*> hold_installed() const;
  std::optional<async::OneshotReceiver<ThingIndexFold>> writer_copy;
  // Publishes a copy of the writer's fold, made on the blocking pool, as a
  // new epoch: when no buffer of the current one can be caught up (none was
  // published, or the journal grew too long).
  async::Task<void> republish();
  void install_restored(ThingIndex index);
  void refold_cache(bool silent);
  // One stored event outside the task's own bookkeeping; true when the index
  // now reflects it.
  // `batching` is read once per list, so that a list checked for a full save
  // in flight (may_append) is applied the way it was checked.
  // Takes the event into the cache.
  bool apply_one(SharedStoredEvent stored, bool batching);
  // How many events of `list` from `at` on apply_one would fold straight
  // onto the live fold, each after the one before (at most a run's length).
  std::size_t live_run(const std::vector<SharedStoredEvent>& list, std::size_t at, bool batching) const;
  // Those events folded together, as apply_one folds each; `ahead`: the
  // events the writer folds before it next publishes, these included.
  void apply_run(std::vector<SharedStoredEvent>& list, std::size_t at, std::size_t n, std::size_t ahead);
  // The cache's `n` events from `start` on folded onto the live fold, under
  // the lock and into the journal; `ahead` as for apply_run.
  void fold_cached(std::size_t start, std::size_t n, std::size_t ahead);
  // At the end of a batch: the events it left in the cache after those the
  // fold holds, folded in place in runs. False (nothing done) when the fold
  // is not of the cache's front: not live, or the batch brought an event at
  // or below the seq the fold reflects.
  bool fold_batch_in_place();
  // After events were folded in place: a new epoch when no buffer can catch
  // up from the journal (unless `more` events follow at once: a catch-up's
  // next page), a catch-up when it grew long.
  async::Task<void> publish_applied(bool more = false);
  // Whether the cache (sorted by seq) holds an event of that seq.
  bool cache_holds_seq(std::int64_t seq) const;
  // Whether `list` only adds events on the cache's end without moving it:
  // what the writer may do while a full save reads the cache.
  bool may_append(const std::vector<SharedStoredEvent>& list, bool batching) const;
  // The same without the room: only appends in order onto a live fold,
  // which need none of the cache's older events.
  bool appends_in_order(const std::vector<SharedStoredEvent>& list, bool batching) const;
  // `more`: another list follows at once (the next page of a catch-up).
  async::Task<void> apply_stored_event_batch(std::vector<SharedStoredEvent> list, bool more = false);
  // How a full replay stores its checkpoint. PersistFirst writes it before
  // the new state goes live, and a failed write keeps the old one (a caller
  // waits for it). AfterReady (the start-up) and InBackground (after an
  // invalidation, where commands wait for the index) put the new state live
  // at once; the checkpoint follows, once ready is announced or straight away.
  enum class RebuildWrite { PersistFirst, AfterReady, InBackground };
  async::Task<Result<void>> rebuild_from_event_store(std::shared_ptr<EventStore> store,
                                                     RebuildWrite write = RebuildWrite::PersistFirst);
  // After the broadcast lost events: the rows after the last applied seq
  // are read from the store and applied like stored events.
  async::Task<Result<void>> catch_up_from_store(std::shared_ptr<EventStore> store);
  // The catch-up of a live fold outside a batch: page by page, the next
  // page read while one is applied.
  async::Task<Result<void>> catch_up_in_pages(std::shared_ptr<EventStore> store);
  async::Task<Result<void>> invalidate();
  async::Task<Result<void>> end_batch();
  async::Task<void> serve(WriterRequest request);
  async::Task<Result<void>> submit(WriterRequest::Kind kind, std::shared_ptr<EventStore> store = nullptr);

  // --- checkpoint writes (thing_index_checkpoint_writes.cpp) ---
  // Encoding runs on the blocking pool; `index` and `events` must stay
  // unchanged until it is done.
  async::Task<Result<CheckpointWrite>> encode(std::string name, const ThingIndex& index,
                                              std::span<const SharedStoredEvent> events, std::int64_t seq, bool live);
  async::Task<Result<CheckpointWrite>> encode_live(std::string name, bool live);
  async::Task<Result<void>> write_and_wait(CheckpointWrite write);
  // Queues a write whose result goes to `reply`.
  void write_for(CheckpointWrite write, async::OneshotSender<Result<void>> reply);
  // Queues the "thing_index" checkpoint of the live state; a failure is only
  // reported, prefixed by `failure`.
  async::Task<void> write_in_background(std::string failure);

  // A full save of the live state encoded on the blocking pool while the
  // writer goes on applying events: it reads the published snapshot and the
  // cache's first `events` entries, which the writer leaves where they are
  // (it only appends within the cache's capacity) until the save is settled.
  // Settling queues the encoded rows for the checkpoint writer; whatever
  // would move, change or drop cached events, and every other save (whose
  // rows must be queued after it), settles it first.
  struct PendingSave {
    async::OneshotReceiver<Result<CheckpointWrite>> rx;
    std::shared_ptr<std::atomic<bool>> done;
    std::int64_t seq = 0;
    std::size_t events = 0;
    bool main_row = false;
    std::optional<async::OneshotSender<Result<void>>> reply;
    std::string failure;
    std::string name;
    std::shared_ptr<std::size_t> pieces;       // set by the encoding
    std::shared_ptr<std::size_t> fold_pieces;  // the same, of the fold's form
    std::optional<SavedHead> head;
  };
  std::optional<PendingSave> pending_save;
  // The most pieces a full save of each name may have left stored: what the
  // next save of that name removes beyond its own.
  std::map<std::string, std::size_t, std::less<>> stored_pieces;
  void note_pieces(const std::string& name, std::size_t n) {
    auto& stored = stored_pieces[name];
    stored = std::max(stored, n);
  }
  // A change's save asked for while a full save was in flight: asked again
  // once it is settled.
  bool flush_after_settle = false;
  // Starts a full save of `name`; its result goes to `reply`, or a failure
  // is reported prefixed by `failure`. Settles the one in flight first.
  async::Task<void> save_in_background(std::string name, bool live,
                                       std::optional<async::OneshotSender<Result<void>>> reply, std::string failure);
  // The cache's head when a full save of the live checkpoint reads it from
  // the store as it writes it: a large head the store holds (after a
  // start-up that folded the log, or a save that read it so), with no read
  // of it under way. `head_unread` is set when such a save could not.
  std::optional<StoreHead> head_to_stream();
  std::shared_ptr<std::atomic<bool>> head_unread = std::make_shared<std::atomic<bool>>(false);
  // Waits for the full save in flight, if any, and queues its rows.
  async::Task<void> settle_save();
  bool save_in_flight() const { return pending_save.has_value(); }
  bool save_done() const { return pending_save && pending_save->done->load(); }
  async::Task<Result<void>> flush_checkpoint_now();
  // The save after a change: a delta of the events since the last save when
  // the tail allows one, else a full save.
  async::Task<Result<CheckpointWrite>> encode_change();

  // --- the tail (thing_index_checkpoint_tail.cpp) ---
  // Whether the save after a change may be a delta: a base of this cache
  // is saved, the tail is not broken nor too long, and the cache only grew.
  bool delta_allowed() const;
  // A full save of the live checkpoint starts a new tail; the write removes
  // the old one.
  void start_tail(CheckpointBatch& batch, std::int64_t seq, std::size_t events, std::uint64_t base_bytes);
  // The tail saved beside a loaded "thing_index" row whose state (of
  // `base_bytes` bytes) reaches `base_seq`: its events, checked against the
  // row and each other, and the seq they reach; none when there is none or
  // it fails a check (it is then removed, and the catch-up reads the store
  // from the row's own seq).
  struct LoadedTail {
    std::vector<SharedStoredEvent> events;
    std::int64_t seq = 0;
    std::vector<TailDelta> deltas;
  };
  // The stored tail a start-up from the fold's saved form found beside the
  // row (none: an empty one). Once the cache holds the row's own events in
  // front of the tail's again, the saves after the start-up extend it instead
  // of replacing the whole state.
  struct KeptTail {
    std::int64_t base_seq = 0;
    std::uint64_t base_bytes = 0;
    std::size_t events = 0;  // the tail's own
    std::int64_t seq = 0;
    std::vector<TailDelta> deltas;
  };
  std::optional<KeptTail> kept_tail;
  // Makes the stored row and `kept_tail` the tail the next saves extend; the
  // cache's first `base_events` entries are the row's events.
  void adopt_tail(KeptTail kept, std::size_t base_events);
  // Whether the start-up's save extends the adopted tail: only past a small
  // state, which is cheaper saved whole (that also takes the tail in).
  bool startup_extends_tail() const;
  // That save: only the events after the stored tail, as one delta.
  async::Task<void> extend_tail_in_background(std::string failure);
  async::Task<Result<std::optional<LoadedTail>>> load_tail(std::int64_t base_seq, std::uint64_t base_bytes);
  // Writes the relay-validated checkpoint: a delta when its tail allows one,
  // else a full save, which starts a new tail.
  async::Task<void> mark_relay_validated(async::OneshotSender<Result<void>> reply);
  void start_relay_tail(CheckpointBatch& batch, std::int64_t seq, std::size_t events, std::uint64_t base_bytes);
  bool relay_delta_allowed() const;
  // Takes up the relay tail a former run stored, when its rows are as
  // listed and the cache starts with the events they hold.
  async::Task<void> adopt_stored_relay_tail();

  // --- start-up (thing_index_startup.cpp) ---
  // With `store`, a start-up from the fold's saved form asks the store what
  // its catch-up needs while the form is read.
  async::Task<Result<std::optional<std::int64_t>>> load_checkpoint_named_if_valid(
      std::string name, std::shared_ptr<EventStore> store = nullptr);
  async::Task<Result<void>> catch_up_from_checkpoint_or_rebuild(std::shared_ptr<EventStore> store);
  async::Task<Result<void>> catch_up_or_rebuild(std::shared_ptr<EventStore> store);
  // Whether the loaded checkpoint is a state of the store's log: as many
  // rows up to its seq as it holds events, and its last event still there.
  // Rows that cannot be read count against it, so such a log is replayed.
  async::Task<Result<bool>> checkpoint_matches_store(std::shared_ptr<EventStore> store);

  // --- the fold's saved form (thing_index_checkpoint_writes.cpp) ---
  // The fold that reflects exactly the cache, if any: what a full save of
  // the live checkpoint stores beside its state, so that a start-up need not
  // fold the events again.
  const ThingIndexFold* fold_of_cache() const;
  // The making of the fold rows of a full save at `seq` of `fold` (the
  // cache's), or of their removal without one.
  FoldRowsJob fold_rows_job(const ThingIndexFold* fold, std::int64_t seq);

  // --- start-up from the fold's saved form (thing_index_startup.cpp) ---
  // A fold read back at the load, with what it must be checked against.
  // The counts the catch-up of a restored fold checks it by, asked of the
  // store while the saved form is read (after the tail, so `after` is the
  // seq it reaches).
  struct StoreAnswers {
    std::int64_t after = 0;
    Result<std::int64_t> head;
    Result<std::int64_t> rows_through_saved;  // up to the stamp's seq
    std::optional<Result<std::int64_t>> rows_through_tail;
    // Asked once the form's head gave its stamp: what store_holds_through
    // tells of the saved events and of the stored tail's (rows up to its
    // last seq, and its last id), and the log after `after` when both hold
    // and it is short.
    std::optional<FoldStateStamp> stamp;
    std::optional<Result<bool>> saved_held;
    struct TailHeld {
      std::int64_t rows = 0;
      std::string last_id;
      Result<bool> held;
    };
    std::optional<TailHeld> tail_held;
    std::optional<DomainLogRead> log;
  };
  struct RestoredFold {
    ThingIndexFold fold;
    FoldStateStamp stamp;
    std::uint64_t base_bytes = 0;  // the checkpoint's own state text
    std::size_t base_pieces = 1;
    std::optional<async::OneshotReceiver<StoreAnswers>> answers;
  };
  // The digest of that text, which the events read later must match.
  std::uint64_t base_digest = 0;
  std::optional<RestoredFold> restored_fold;
  // The log after `first`, read while a saved form was read that was then
  // refused: the start-up's catch-up takes it instead of reading it again.
  std::optional<std::pair<std::int64_t, DomainLogRead>> log_read_ahead;
  // Keeps the log `answers` read ahead, if any, once the form is refused.
  async::Task<void> keep_log_read_ahead(FoldFormReader& reader,
                                        std::optional<async::OneshotReceiver<StoreAnswers>>& answers);
  // Set while the cache lacks the events of the stored checkpoint's own
  // state: after a start-up that restored the fold or folded the log without
  // keeping it, and after a full save let the cache's go
  // (drop_head_if_saved). The cache holds only the events after them.
  std::optional<FoldStateStamp> base_pending;
  async::Task<Result<bool>> try_load_fold(const ProjectionCheckpointStore::RowHead& head,
                                          std::shared_ptr<EventStore> store);
  async::Task<Result<void>> catch_up_restored_fold(std::shared_ptr<EventStore> store);
  // Puts the checkpoint's own events in front of the cache; failing that,
  // replays the store. False when neither could be done: the cache still
  // lacks its head.
  async::Task<bool> load_base_events(std::shared_ptr<EventStore> store);
  // Begins reading those events on a task of their own, which tells the
  // writer (a BaseEvents request) once they are read. Until the writer has
  // put them in (load_base_events, awaited first by whatever needs the
  // whole cache: a full save, a refold, an event out of order, a relay mark
  // whose last save lies inside them) the cache holds only the events after
  // them, and the writer goes on appending stored events in order.
  void start_base_events(std::shared_ptr<EventStore> store);
  std::optional<async::OneshotReceiver<std::optional<std::vector<SharedStoredEvent>>>> base_events_rx;
  // Whether those events come from the store (a start-up that folded the
  // log without keeping them) rather than from the checkpoint's row.
  bool base_from_store = false;
  // The start-up's replay of the whole log: folded page by page, its events
  // left to start_base_events, for a log of cache_after_ready_from rows or
  // more; else (or when the pages do not come in order) a full rebuild.
  async::Task<Result<void>> replay_at_start(std::shared_ptr<EventStore> store);
  // The projection's store, while its task runs: where the head is read
  // from, and replayed from when it does not match.
  std::shared_ptr<EventStore> base_store;
  // The checkpoint write a start-up asked for (startup_write_pending).
  async::Task<void> write_after_start();
  // load_base_events when they are still to come: whatever needs the whole
  // cache (a full save, a refold) awaits it first. False: see load_base_events.
  async::Task<bool> take_base_events();

  void finished() {
    running.fetch_sub(1);
    ended.notify();
  }
};

// The tasks the projection runs besides its own (thing_index_checkpoint_writes.cpp).
async::Task<void> run_checkpoint_writer(std::shared_ptr<ThingIndexProjection::Impl> self);
async::Task<void> run_checkpoint_flusher(std::shared_ptr<ThingIndexProjection::Impl> self);

}  // namespace orvane::projection
