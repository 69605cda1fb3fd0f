#include "core/projection/thing_index_projection.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <variant>

#include <sched.h>

#include "core/async/broadcast.hpp"
#include "core/async/mpsc.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/runtime.hpp"
#include "core/base/utf8.hpp"
#include "core/json/reader.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/projection/thing_index_json.hpp"
#include "core/store/event_store.hpp"

namespace orvane::projection {
namespace {

constexpr std::int64_t kPageSize = 50000;
constexpr auto kCaughtUpRecheck = std::chrono::milliseconds(25);
constexpr const char* kStopped = "thing index projection stopped";
constexpr const char* kNoVariant =
    "data did not match any variant of untagged "
    "enum ThingIndexCheckpointStateWire";

// Background failures go to standard error only, one line each.
void report(const std::string& line) {
  std::string text = "[thing_index_projection] " + line + "\n";
  std::fputs(text.c_str(), stderr);
}

bool by_seq(const StoredDomainEvent& a, const StoredDomainEvent& b) { return a.seq < b.seq; }

void sort_by_seq(std::vector<StoredDomainEvent>& events) {
  if (!std::is_sorted(events.begin(), events.end(), by_seq)) std::stable_sort(events.begin(), events.end(), by_seq);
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
      {
        std::lock_guard lock(s_->mu_);
        if (s_->epoch_ == seen_) {
          s_->waiters_.add(std::move(w));
          return;
        }
      }
      w->wake();
    }
    void disarm(const async::WaitState* w) {
      std::lock_guard lock(s_->mu_);
      s_->waiters_.remove(w);
    }

   private:
    Signal* s_;
    std::uint64_t seen_ = 0;
  };

 private:
  std::mutex mu_;
  std::uint64_t epoch_ = 0;
  async::WaiterList waiters_;
};

// What the writer is asked to do besides following the store.
struct WriterRequest {
  enum class Kind { Invalidate, Rebuild, EndBatch, Flush, FlushIfDirty, MarkRelayValidated };
  Kind kind;
  std::shared_ptr<EventStore> store;  // Rebuild
  async::OneshotSender<Result<void>> reply;
};

Result<ProjectionCheckpointRow> checkpoint_row(std::string name, const ThingIndex& index,
                                               const std::vector<StoredDomainEvent>& events, std::int64_t seq) {
  auto state = write_checkpoint_state(index, events);
  if (!state) return fail(state.error());
  return ProjectionCheckpointRow{std::move(name),  kThingIndexLogicVersion, kThingIndexStreamSchemaVersion, seq, seq,
                                 std::move(*state)};
}

}  // namespace

// A fold that snapshots are published from, so that publishing after a
// change replays the few events since instead of copying the whole index.
// Only the holder of the projection's index lock touches it while it is not
// published; once published it is read-only until its last reader lets go.
struct SnapshotBuffer {
  ThingIndexFold fold;
  std::uint64_t epoch = 0;
  std::uint64_t version = 0;  // the writer's applied count it reflects
};

// The buffers of the current epoch. A published buffer comes back here when
// its last snapshot is dropped, from whichever thread drops it; buffers of an
// older epoch (before a refold, restore or reset) are freed instead.
struct SnapshotPool {
  std::mutex mu;
  std::uint64_t epoch = 0;
  std::vector<std::unique_ptr<SnapshotBuffer>> spares;
  // Every live buffer of `epoch`, spare or published; the journal must reach
  // back to the oldest of them.
  std::vector<const SnapshotBuffer*> members;
};

// The deleter of a published snapshot: hands the buffer back to its pool.
struct ReturnToPool {
  std::weak_ptr<SnapshotPool> pool;
  SnapshotBuffer* buffer;
  void operator()(const ThingIndex*) const {
    std::unique_ptr<SnapshotBuffer> owned(buffer);
    if (auto p = pool.lock()) {
      std::lock_guard lock(p->mu);
      if (owned->epoch == p->epoch) {
        p->spares.push_back(std::move(owned));
        return;
      }
    }
    // A stale buffer is freed here, outside the pool's lock.
  }
};

// Buffers per epoch beyond the writer's fold: one published, one held by a
// slow reader, one spare. Past that a read copies the index as before.
constexpr std::size_t kMaxSnapshotBuffers = 3;
// A journal this long replays about as slowly as a copy; the buffers are
// dropped instead and rebuilt by the next read.
constexpr std::size_t kMaxJournal = 20000;

struct ThingIndexProjection::Impl {
  std::shared_ptr<ProjectionCheckpointStore> checkpoints;
  std::shared_ptr<sync::DomainImportNotifier> notifier;
  Options options;

  // --- owned by the writer; nothing else touches them ---
  std::vector<StoredDomainEvent> cache;
  // The live index while `fold_live`; otherwise `snapshot` holds an index
  // restored from a checkpoint that the fold does not know, and the next
  // change folds the cache again.
  ThingIndexFold fold;
  bool fold_live = true;
  // The start-up's checkpoint is written once the index is announced ready.
  bool startup_write_pending = false;
  // The loaded state text while its index, checked but not read, would
  // still be the live one; only during the start-up.
  std::string deferred_state;
  // Pass 1 of the fold over the loaded cache, run while it was read; only
  // between the start-up's load and its catch-up.
  std::optional<ThingIndexFold> loaded_fold;

  // --- shared with readers ---
  // Guards the fold's index while the writer changes it or a reader copies
  // it, and the snapshot fields.
  mutable std::mutex index_mu;
  // Declared before `snapshot`, so a published buffer can still go back.
  std::shared_ptr<SnapshotPool> pool = std::make_shared<SnapshotPool>();
  // The events applied to the fold in place since the oldest buffer of the
  // pool's epoch; `journal.front()` is event number `applied - journal.size()`.
  mutable std::deque<StoredDomainEvent> journal;
  std::uint64_t applied = 0;
  // Whether the pool's epoch has a buffer at all; without one nothing needs
  // the journal.
  mutable bool journaling = false;
  mutable std::shared_ptr<const ThingIndex> snapshot;
  mutable bool snapshot_stale = false;
  // True while `snapshot` is a pool buffer of the current epoch.
  mutable bool snapshot_pooled = false;

  std::atomic<std::int64_t> last_applied_seq{0};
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
  std::atomic<int> running{0};

  async::UnboundedSender<WriterRequest> requests_tx;
  async::UnboundedReceiver<WriterRequest> requests_rx;

  // Encoded checkpoints on their way to the store, written one at a time in
  // order by the checkpoint writer, so the projection's writer does not wait
  // for SQLite.
  struct CheckpointWrite {
    ProjectionCheckpointRow row;
    bool live = false;      // the "thing_index" row
    std::uint64_t gen = 0;  // change_gen when it was encoded
    std::optional<async::OneshotSender<Result<void>>> reply;
    std::string failure;  // the report's prefix when nobody waits
  };
  async::UnboundedSender<CheckpointWrite> writes_tx;
  async::UnboundedReceiver<CheckpointWrite> writes_rx;

  bool checkpoint_dirty() const { return change_gen.load() > written_gen.load(); }
  void mark_written(std::uint64_t gen) {
    std::uint64_t cur = written_gen.load();
    while (cur < gen && !written_gen.compare_exchange_weak(cur, gen)) {
    }
  }

  // --- readers ---
  std::shared_ptr<const ThingIndex> current() const {
    std::shared_ptr<const ThingIndex> old;
    std::lock_guard lock(index_mu);
    if (!snapshot_stale) return snapshot;
    // Our own reference goes first: when no reader holds the buffer either,
    // it returns to the spares and is caught up below. Anything else is
    // freed after the lock.
    if (std::exchange(snapshot_pooled, false)) {
      snapshot.reset();
    } else {
      old = std::move(snapshot);
    }
    std::unique_ptr<SnapshotBuffer> buffer = take_spare();
    if (buffer) {
      const std::uint64_t first = applied - journal.size();
      for (std::size_t i = buffer->version - first; i < journal.size(); ++i) buffer->fold.apply(journal[i]);
      buffer->version = applied;
    } else {
      buffer = new_buffer();
    }
    if (buffer) {
      const ThingIndex* index = &buffer->fold.index();
      SnapshotBuffer* raw = buffer.release();
      snapshot = std::shared_ptr<const ThingIndex>(index, ReturnToPool{pool, raw});
      snapshot_pooled = true;
    } else {
      snapshot = std::make_shared<const ThingIndex>(fold.index());
    }
    snapshot_stale = false;
    trim_journal();
    return snapshot;
  }

  // The most recent spare; under index_mu.
  std::unique_ptr<SnapshotBuffer> take_spare() const {
    std::lock_guard lock(pool->mu);
    auto& spares = pool->spares;
    if (spares.empty()) return nullptr;
    auto newest = std::max_element(spares.begin(), spares.end(),
                                   [](const auto& a, const auto& b) { return a->version < b->version; });
    std::unique_ptr<SnapshotBuffer> buffer = std::move(*newest);
    spares.erase(newest);
    return buffer;
  }

  // A copy of the writer's fold as a new buffer, while the epoch has room;
  // under index_mu.
  std::unique_ptr<SnapshotBuffer> new_buffer() const {
    std::uint64_t epoch;
    {
      std::lock_guard lock(pool->mu);
      if (pool->members.size() >= kMaxSnapshotBuffers) return nullptr;
      epoch = pool->epoch;
    }
    auto buffer = std::make_unique<SnapshotBuffer>(SnapshotBuffer{fold, epoch, applied});
    std::lock_guard lock(pool->mu);
    pool->members.push_back(buffer.get());
    journaling = true;
    return buffer;
  }

  // Forgets journal entries every buffer has folded; under index_mu (which
  // is what keeps the versions read here from changing).
  void trim_journal() const {
    std::uint64_t oldest = applied;
    {
      std::lock_guard lock(pool->mu);
      for (const SnapshotBuffer* b : pool->members) oldest = std::min(oldest, b->version);
    }
    while (applied - journal.size() < oldest) journal.pop_front();
  }

  // A new epoch: the buffers of the old one no longer match the writer's
  // fold. Under index_mu; the caller frees `dropped` after the lock.
  void reset_buffers(std::vector<std::unique_ptr<SnapshotBuffer>>& dropped) {
    {
      std::lock_guard lock(pool->mu);
      ++pool->epoch;
      dropped = std::move(pool->spares);
      pool->spares.clear();
      pool->members.clear();
    }
    journal.clear();
    journaling = false;
    snapshot_pooled = false;
  }

  // The writer's own view of the live index (no copy, no lock: only the
  // writer changes it).
  const ThingIndex& live_index() const { return fold_live ? fold.index() : *snapshot; }

  // --- writer steps ---
  void install_fold(ThingIndexFold fresh) {
    std::vector<std::unique_ptr<SnapshotBuffer>> dropped;
    {
      std::lock_guard lock(index_mu);
      std::swap(fold, fresh);
      fold_live = true;
      snapshot_stale = true;
      reset_buffers(dropped);
    }
    // The old fold and buffers are freed here, outside the lock.
  }

  void install_restored(ThingIndex index) {
    auto restored = std::make_shared<const ThingIndex>(std::move(index));
    ThingIndexFold old;
    std::shared_ptr<const ThingIndex> old_snapshot;
    std::vector<std::unique_ptr<SnapshotBuffer>> dropped;
    {
      std::lock_guard lock(index_mu);
      std::swap(fold, old);
      old_snapshot = std::exchange(snapshot, std::move(restored));
      fold_live = false;
      snapshot_stale = false;
      reset_buffers(dropped);
    }
  }

  void refold_cache(bool silent) {
    ThingIndexFold fresh = ThingIndexFold::from_events(cache);
    if (!silent) trace_thing_index_summary(cache.size(), fresh.index());
    install_fold(std::move(fresh));
    last_applied_seq.exchange(cache.empty() ? 0 : cache.back().seq);
  }

  // One stored event outside the task's own bookkeeping; true when the index
  // now reflects it.
  bool apply_one(const StoredDomainEvent& stored) {
    if (batch_depth.load() > 0) {
      merge_stored_into_cache(cache, stored);
      return false;
    }
    if (stored.seq <= last_applied_seq.load()) return false;
    if (fold_live && (cache.empty() || cache.back().seq < stored.seq)) {
      cache.push_back(stored);
      std::vector<std::unique_ptr<SnapshotBuffer>> dropped;
      std::lock_guard lock(index_mu);
      fold.apply(cache.back());
      snapshot_stale = true;
      if (journal.size() >= kMaxJournal) {
        reset_buffers(dropped);
      } else if (journaling) {
        journal.push_back(cache.back());
      }
      ++applied;
    } else {
      merge_stored_into_cache(cache, stored);
      refold_cache(false);
    }
    last_applied_seq.exchange(cache.back().seq);
    return true;
  }

  async::Task<void> apply_stored_event_batch(std::vector<StoredDomainEvent> list) {
    std::vector<std::int64_t> applied;
    for (const auto& stored : list) {
      if (apply_one(stored)) applied.push_back(stored.seq);
    }
    if (applied.empty()) co_return;
    caught_up.notify();
    for (std::int64_t seq : applied) {
      auto task = notifier->on_projection_applied(seq);
      co_await std::move(task);
    }
    change_gen.fetch_add(1);
    flush_requested.notify();
  }

  Result<CheckpointWrite> encode(std::string name, const ThingIndex& index,
                                 const std::vector<StoredDomainEvent>& events, std::int64_t seq, bool live) {
    const std::uint64_t gen = change_gen.load();
    auto row = checkpoint_row(std::move(name), index, events, seq);
    if (!row) return fail(row.error());
    return CheckpointWrite{std::move(*row), live, gen, std::nullopt, {}};
  }
  Result<CheckpointWrite> encode_live(std::string name, bool live) {
    return encode(std::move(name), live_index(), cache, last_applied_seq.load(), live);
  }

  async::Task<Result<void>> write_and_wait(CheckpointWrite write) {
    auto [tx, rx] = async::oneshot<Result<void>>();
    write.reply.emplace(std::move(tx));
    if (!writes_tx.send(std::move(write))) co_return fail(kStopped);
    auto wait = rx.recv();
    auto reply = co_await std::move(wait);
    if (!reply) co_return fail(kStopped);
    co_return std::move(*reply);
  }

  // Queues a write whose result goes to `reply`.
  void write_for(CheckpointWrite write, async::OneshotSender<Result<void>> reply) {
    write.reply.emplace(std::move(reply));
    writes_tx.send(std::move(write));  // a stopped writer drops it: the caller sees kStopped
  }

  // Queues the "thing_index" checkpoint of the live state; a failure is only
  // reported, prefixed by `failure`.
  void write_in_background(std::string failure) {
    auto write = encode_live(kThingIndexCheckpoint, true);
    if (!write) {
      report(failure + write.error().message);
      return;
    }
    write->failure = std::move(failure);
    writes_tx.send(std::move(*write));
  }

  async::Task<Result<void>> flush_checkpoint_now() {
    auto write = encode_live(kThingIndexCheckpoint, true);
    if (!write) co_return fail(write.error());
    auto task = write_and_wait(std::move(*write));
    auto r = co_await std::move(task);
    co_return r;
  }

  // The full replay. With `persist_first` the checkpoint is written before
  // the new state goes live and a failed write keeps the old one; without
  // (at start-up, where nobody should wait for the write) it goes live at
  // once and the checkpoint follows in the background.
  async::Task<Result<void>> rebuild_from_event_store(std::shared_ptr<EventStore> store, bool persist_first = true) {
    auto read = read_all_domain_events(std::move(store));
    auto events = co_await std::move(read);
    if (!events) co_return fail(events.error());
    const std::int64_t seq = events->empty() ? 0 : events->back().seq;
    ThingIndexFold fresh = ThingIndexFold::from_events(*events);
    trace_thing_index_summary(events->size(), fresh.index());
    if (persist_first) {
      auto write = encode(kThingIndexCheckpoint, fresh.index(), *events, seq, true);
      if (!write) co_return fail(write.error());
      auto task = write_and_wait(std::move(*write));
      auto written = co_await std::move(task);
      if (!written) co_return written;
    }
    cache = std::move(*events);
    install_fold(std::move(fresh));
    last_applied_seq.exchange(seq);
    if (!persist_first) startup_write_pending = true;
    co_return Result<void>{};
  }

  async::Task<Result<void>> invalidate() {
    auto wipe = checkpoints->wipe_all();
    auto r = co_await std::move(wipe);
    if (!r) co_return r;
    std::vector<StoredDomainEvent>().swap(cache);
    ThingIndexFold empty = ThingIndexFold::from_events({});
    trace_thing_index_summary(0, empty.index());
    install_fold(std::move(empty));
    last_applied_seq.exchange(0);
    co_return Result<void>{};
  }

  async::Task<Result<void>> end_batch() {
    // An unpaired end_batch must not wrap the counter round.
    std::uint32_t depth = batch_depth.load();
    while (depth > 0 && !batch_depth.compare_exchange_weak(depth, depth - 1)) {
    }
    if (depth != 1) co_return Result<void>{};
    refold_cache(true);
    auto flush = flush_checkpoint_now();
    auto r = co_await std::move(flush);
    if (!r) co_return r;
    const std::int64_t seq = last_applied_seq.load();
    caught_up.notify();
    auto told = notifier->on_projection_applied(seq);
    co_await std::move(told);
    co_return Result<void>{};
  }

  async::Task<Result<std::optional<std::int64_t>>> load_checkpoint_named_if_valid(std::string name) {
    auto load = checkpoints->load(name);
    auto row = co_await std::move(load);
    if (!row) co_return fail(row.error());
    if (!*row) co_return std::nullopt;
    if ((*row)->logic_version != kThingIndexLogicVersion ||
        (*row)->stream_schema_version != kThingIndexStreamSchemaVersion) {
      auto remove = checkpoints->remove(name);
      auto removed = co_await std::move(remove);
      if (!removed) co_return fail(removed.error());
      co_return std::nullopt;
    }
    const std::int64_t seq = (*row)->last_applied_seq;
    // The start-up folds the events again, so the index is only checked
    // here; it is read when it stays live after all (a failed catch-up).
    ThingIndexFold fold;
    if (auto events = read_checkpoint_events((*row)->state_json, &fold)) {
      loaded_fold.emplace(std::move(fold));
      deferred_state = std::move((*row)->state_json);
      row->reset();
      cache = std::move(*events);
      last_applied_seq.exchange(seq);
      co_return seq;
    }
    auto state = read_checkpoint_state((*row)->state_json);
    if (!state) co_return fail(state.error());
    row->reset();  // the text is as large as the state; let it go first
    install_restored(std::move(state->index));
    cache = std::move(state->events);
    last_applied_seq.exchange(seq);
    co_return seq;
  }

  async::Task<Result<void>> catch_up_from_checkpoint_or_rebuild(std::shared_ptr<EventStore> store) {
    auto task = catch_up_or_rebuild(std::move(store));
    auto r = co_await std::move(task);
    // A failed catch-up leaves the checkpoint's index live.
    const std::string deferred = std::exchange(deferred_state, {});
    if (!r && !deferred.empty()) {
      if (auto state = read_checkpoint_state(deferred)) install_restored(std::move(state->index));
    }
    co_return r;
  }

  async::Task<Result<void>> catch_up_or_rebuild(std::shared_ptr<EventStore> store) {
    std::optional<ThingIndexFold> started = std::exchange(loaded_fold, std::nullopt);
    bool rebuild = last_applied_seq.load() < 1 || cache.empty();
    if (!rebuild) {
      // A checkpoint ahead of the log belongs to a store that was wiped or
      // replaced since: its index describes events that no longer exist.
      auto head_task = store->head_seq();
      auto head = co_await std::move(head_task);
      if (!head) co_return fail(head.error().message());
      rebuild = last_applied_seq.load() > *head;
    }
    if (rebuild) {
      auto task = rebuild_from_event_store(std::move(store), false);
      auto r = co_await std::move(task);
      co_return r;
    }
    auto read = read_domain_events_since(store, last_applied_seq.load());
    auto events = co_await std::move(read);
    if (!events) co_return fail(events.error());
    // The fold begun over the cache goes on over the new events when they
    // extend it in order: that is the fold of the sorted whole.
    if (started && !events->empty() &&
        !(events->front().seq >= cache.back().seq && std::is_sorted(cache.begin(), cache.end(), by_seq))) {
      started.reset();
    }
    const std::size_t old_size = cache.size();
    if (!events->empty()) {
      cache.insert(cache.end(), std::make_move_iterator(events->begin()), std::make_move_iterator(events->end()));
      if (!started) sort_by_seq(cache);
    }
    if (started) {
      started->add(std::span(cache).subspan(old_size));
      started->finish();
      trace_thing_index_summary(cache.size(), started->index());
      install_fold(std::move(*started));
      last_applied_seq.exchange(cache.back().seq);
    } else {
      refold_cache(false);
    }
    startup_write_pending = true;
    co_return Result<void>{};
  }

  async::Task<void> serve(WriterRequest request) {
    using K = WriterRequest::Kind;
    Result<void> result;
    switch (request.kind) {
      case K::Invalidate: {
        auto t = invalidate();
        result = co_await std::move(t);
        break;
      }
      case K::Rebuild: {
        auto t = rebuild_from_event_store(std::move(request.store));
        result = co_await std::move(t);
        break;
      }
      case K::EndBatch: {
        auto t = end_batch();
        result = co_await std::move(t);
        break;
      }
      case K::FlushIfDirty:
        if (!checkpoint_dirty()) break;
        [[fallthrough]];
      case K::Flush:
      case K::MarkRelayValidated: {
        const bool live = request.kind != K::MarkRelayValidated;
        auto write = encode_live(live ? kThingIndexCheckpoint : kRelayValidatedCheckpoint, live);
        if (!write) {
          result = fail(write.error());
          break;
        }
        // The store's answer goes straight to the caller.
        write_for(std::move(*write), std::move(request.reply));
        co_return;
      }
    }
    request.reply.send(std::move(result));
  }

  async::Task<Result<void>> submit(WriterRequest::Kind kind, std::shared_ptr<EventStore> store = nullptr) {
    auto [tx, rx] = async::oneshot<Result<void>>();
    if (stopping.load() || !requests_tx.send(WriterRequest{kind, std::move(store), std::move(tx)})) {
      co_return fail(kStopped);
    }
    auto wait = rx.recv();
    auto reply = co_await std::move(wait);
    if (!reply) co_return fail(kStopped);
    co_return std::move(*reply);
  }

  void finished() {
    running.fetch_sub(1);
    ended.notify();
  }
};

namespace {

using Impl = ThingIndexProjection::Impl;

async::Task<void> run_checkpoint_writer(std::shared_ptr<Impl> self) {
  Signal::Listener stop(self->stop);
  while (true) {
    // What was queued before the stop is still written.
    auto next = self->writes_rx.try_take();
    if (!next) {
      if (self->stopping.load()) break;
      co_await async::WaitAny<async::UnboundedReceiver<Impl::CheckpointWrite>, Signal::Listener>(self->writes_rx, stop);
      continue;
    }
    if (!*next) break;
    Impl::CheckpointWrite write = std::move(**next);
    auto task = self->checkpoints->upsert(std::move(write.row));
    auto r = co_await std::move(task);
    if (r && write.live) self->mark_written(write.gen);
    if (write.reply) {
      write.reply->send(std::move(r));
    } else if (!r) {
      report(write.failure + r.error().message);
    }
  }
  self->writes_rx = {};
  self->finished();
}

async::Task<void> run_checkpoint_flusher(std::shared_ptr<Impl> self) {
  Signal::Listener requests(self->flush_requested);
  Signal::Listener stop(self->stop);
  while (!self->stopping.load()) {
    if (!requests.try_take()) {
      co_await async::WaitAny<Signal::Listener, Signal::Listener>(requests, stop);
      continue;
    }
    // Debounce: every further request within the window starts it again.
    bool quiet = false;
    while (!quiet && !self->stopping.load()) {
      async::Deadline window = async::Deadline::after(self->options.flush_debounce);
      while (true) {
        if (self->stopping.load()) break;
        if (requests.try_take()) break;
        if (window.try_take()) {
          quiet = true;
          break;
        }
        co_await async::WaitAny<Signal::Listener, async::Deadline, Signal::Listener>(requests, window, stop);
      }
    }
    if (self->stopping.load()) break;
    auto flush = self->submit(WriterRequest::Kind::FlushIfDirty);
    auto r = co_await std::move(flush);
    // A failed write leaves the checkpoint dirty: the next change tries again.
    if (!r && r.error().message != kStopped) report("debounced checkpoint flush failed: " + r.error().message);
  }
  self->finished();
}

// A rebuild whose failure is only reported, prefixed by `failure`.
async::Task<void> rebuild_reporting(std::shared_ptr<Impl> self, std::shared_ptr<EventStore> store,
                                    std::string failure) {
  auto task = self->rebuild_from_event_store(std::move(store));
  auto r = co_await std::move(task);
  if (!r) report(failure + r.error().message);
}

async::Task<void> run_projection_task(std::shared_ptr<Impl> self, std::shared_ptr<EventStore> store,
                                      async::Runtime* runtime) {
  auto events = store->subscribe();
  auto invalidations = store->subscribe_invalidation();
  Signal::Listener stop(self->stop);
  {
    auto load = self->load_checkpoint_named_if_valid(kThingIndexCheckpoint);
    auto loaded = co_await std::move(load);
    if (!loaded) report("load checkpoint failed: " + loaded.error().message);
  }
  {
    auto catch_up = self->catch_up_from_checkpoint_or_rebuild(store);
    auto r = co_await std::move(catch_up);
    if (!r) report("initial catch-up/rebuild failed: " + r.error().message);
  }
  self->caught_up.notify();
  if (const auto& sink = self->notifier->event_sink()) sink->emit_json("sync:thing-index-ready", json::Tree(nullptr));
  if (std::exchange(self->startup_write_pending, false)) self->write_in_background("initial catch-up/rebuild failed: ");
  self->running.fetch_add(1);
  runtime->spawn(run_checkpoint_flusher(self));

  auto rebuild = [&](const char* failure) { return rebuild_reporting(self, store, failure); };

  std::minstd_rand rng(std::random_device{}());
  bool following = true;
  while (!self->stopping.load()) {
    std::optional<async::BroadcastRecv<StoredDomainEvent>> stored;
    std::optional<async::BroadcastRecv<EventStoreInvalidation>> invalidation;
    std::optional<std::optional<WriterRequest>> request;
    // No fixed preference between the sources: the first polled is random.
    const unsigned first = static_cast<unsigned>(rng() % 3);
    for (unsigned i = 0; i < 3 && !stored && !invalidation && !request; ++i) {
      switch ((first + i) % 3) {
        case 0:
          if (following) stored = events.try_take();
          break;
        case 1:
          if (following) invalidation = invalidations.try_take();
          break;
        default:
          request = self->requests_rx.try_take();
          break;
      }
    }

    if (request) {
      if (!*request) break;
      auto task = self->serve(std::move(**request));
      co_await std::move(task);
    } else if (stored) {
      if (auto* first_event = std::get_if<StoredDomainEvent>(&*stored)) {
        std::vector<StoredDomainEvent> list{std::move(*first_event)};
        std::optional<async::Lagged> lag;
        while (auto more = events.try_take()) {
          if (auto* e = std::get_if<StoredDomainEvent>(&*more)) {
            list.push_back(std::move(*e));
            continue;
          }
          if (auto* l = std::get_if<async::Lagged>(&*more)) lag = *l;
          // A close is seen again at the next poll.
          break;
        }
        auto apply = self->apply_stored_event_batch(std::move(list));
        co_await std::move(apply);
        if (lag) {
          report("lagged by " + std::to_string(lag->missed) + "; rebuilding");
          auto task = rebuild("rebuild after lag failed: ");
          co_await std::move(task);
        }
      } else if (auto* l = std::get_if<async::Lagged>(&*stored)) {
        report("lagged by " + std::to_string(l->missed) + "; rebuilding");
        auto task = rebuild("rebuild after lag failed: ");
        co_await std::move(task);
      } else {
        following = false;
      }
    } else if (invalidation) {
      if (std::holds_alternative<EventStoreInvalidation>(*invalidation)) {
        auto inv = self->invalidate();
        auto r = co_await std::move(inv);
        if (r) {
          auto rb = self->rebuild_from_event_store(store);
          r = co_await std::move(rb);
        }
        if (!r) report("invalidation rebuild failed: " + r.error().message);
      } else if (std::holds_alternative<async::Lagged>(*invalidation)) {
        auto task = rebuild("rebuild after invalidation lag failed: ");
        co_await std::move(task);
      } else {
        following = false;
      }
    } else if (following) {
      co_await async::WaitAny<async::BroadcastReceiver<StoredDomainEvent>,
                              async::BroadcastReceiver<EventStoreInvalidation>, async::UnboundedReceiver<WriterRequest>,
                              Signal::Listener>(events, invalidations, self->requests_rx, stop);
    } else {
      co_await async::WaitAny<async::UnboundedReceiver<WriterRequest>, Signal::Listener>(self->requests_rx, stop);
    }

    if (!following && store) {
      // A closed channel ends the following; the writer keeps serving
      // requests (flushes, rebuilds) until the projection stops.
      events = {};
      invalidations = {};
      store.reset();
    }
  }
  // Queued requests are dropped with the receiver: their callers see kStopped.
  self->requests_rx = {};
  self->finished();
}

}  // namespace

std::shared_ptr<ThingIndexProjection> ThingIndexProjection::open(std::shared_ptr<ProjectionCheckpointStore> checkpoints,
                                                                 std::shared_ptr<sync::DomainImportNotifier> notifier,
                                                                 Options options) {
  auto impl = std::make_shared<Impl>();
  impl->checkpoints = std::move(checkpoints);
  impl->notifier = std::move(notifier);
  impl->options = options;
  ThingIndex empty = build_thing_index({});
  impl->snapshot = std::make_shared<const ThingIndex>(std::move(empty));
  auto [tx, rx] = async::unbounded_channel<WriterRequest>();
  impl->requests_tx = std::move(tx);
  impl->requests_rx = std::move(rx);
  auto [wtx, wrx] = async::unbounded_channel<Impl::CheckpointWrite>();
  impl->writes_tx = std::move(wtx);
  impl->writes_rx = std::move(wrx);
  return std::shared_ptr<ThingIndexProjection>(new ThingIndexProjection(std::move(impl)));
}

ThingIndexProjection::ThingIndexProjection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

ThingIndexProjection::~ThingIndexProjection() {
  impl_->stopping.exchange(true);
  impl_->stop.notify();
}

void ThingIndexProjection::start(std::shared_ptr<EventStore> store, async::Runtime* runtime) {
  if (!runtime) runtime = async::Runtime::current();
  if (!runtime) throw std::logic_error("ThingIndexProjection::start needs a runtime");
  if (impl_->started.exchange(true)) return;
  impl_->running.fetch_add(2);
  runtime->spawn(run_checkpoint_writer(impl_));
  runtime->spawn(run_projection_task(impl_, std::move(store), runtime));
}

async::Task<void> ThingIndexProjection::shutdown() {
  auto impl = impl_;
  Signal::Listener ended(impl->ended);
  impl->stopping.exchange(true);
  impl->stop.notify();
  while (impl->running.load() > 0) {
    co_await async::WaitAny<Signal::Listener>(ended);
    ended.try_take();
  }
}

std::shared_ptr<const ThingIndex> ThingIndexProjection::get() const { return impl_->current(); }

std::int64_t ThingIndexProjection::last_applied_seq() const { return impl_->last_applied_seq.load(); }

async::Task<Result<bool>> ThingIndexProjection::is_caught_up(std::shared_ptr<EventStore> store) {
  auto task = store->head_seq();
  auto head = co_await std::move(task);
  if (!head) co_return fail(head.error().message());
  co_return impl_->last_applied_seq.load() >= *head;
}

async::Task<bool> ThingIndexProjection::wait_until_caught_up(std::shared_ptr<EventStore> store,
                                                             std::chrono::milliseconds limit) {
  auto impl = impl_;
  // Listening before the first check: progress made between a check and the
  // wait still wakes it.
  Signal::Listener progress(impl->caught_up);
  auto check = [&]() { return is_caught_up(store); };
  {
    auto task = check();
    auto r = co_await std::move(task);
    if (r && *r) co_return true;
  }
  const auto deadline = async::Clock::now() + limit;
  while (true) {
    const auto now = async::Clock::now();
    if (now >= deadline) {
      auto task = check();
      auto r = co_await std::move(task);
      co_return r&&* r;
    }
    const auto remaining = deadline - now;
    async::Deadline tick = async::Deadline::after(std::min<async::Clock::duration>(remaining, kCaughtUpRecheck));
    if (!progress.try_take() && !tick.try_take()) {
      co_await async::WaitAny<Signal::Listener, async::Deadline>(progress, tick);
      progress.try_take();
    }
    auto task = check();
    auto r = co_await std::move(task);
    if (r && *r) co_return true;
  }
}

async::Task<Result<void>> ThingIndexProjection::invalidate() {
  auto task = impl_->submit(WriterRequest::Kind::Invalidate);
  auto r = co_await std::move(task);
  co_return r;
}

async::Task<Result<void>> ThingIndexProjection::rebuild_from_event_store(std::shared_ptr<EventStore> store) {
  auto task = impl_->submit(WriterRequest::Kind::Rebuild, std::move(store));
  auto r = co_await std::move(task);
  co_return r;
}

void ThingIndexProjection::begin_batch() { impl_->batch_depth.fetch_add(1); }

async::Task<Result<void>> ThingIndexProjection::end_batch() {
  auto task = impl_->submit(WriterRequest::Kind::EndBatch);
  auto r = co_await std::move(task);
  co_return r;
}

async::Task<Result<void>> ThingIndexProjection::flush_checkpoint_now() {
  auto task = impl_->submit(WriterRequest::Kind::Flush);
  auto r = co_await std::move(task);
  co_return r;
}

async::Task<void> ThingIndexProjection::mark_relay_validated_snapshot() {
  auto task = impl_->submit(WriterRequest::Kind::MarkRelayValidated);
  auto r = co_await std::move(task);
  (void)r;
}

void ThingIndexProjection::notify_local_projection_applied(const sync::SyncDomainImportedPayload& payload) {
  impl_->notifier->notify_local_projection_applied(payload);
}

// --- the log readers and the cache merge ---

async::Task<Result<std::vector<StoredDomainEvent>>> read_domain_events_since(std::shared_ptr<EventStore> store,
                                                                             std::int64_t after) {
  std::vector<StoredDomainEvent> out;
  std::int64_t cursor = after;
  while (true) {
    // Pages count rows, not readable events: a row that cannot be read back
    // shortens a page without ending the log.
    auto task = store->read_page_after_sequence(cursor, kPageSize, false);
    auto page = co_await std::move(task);
    if (!page) co_return fail(page.error().message());
    if (out.empty()) {
      out = std::move(page->events);
    } else {
      out.insert(out.end(), std::make_move_iterator(page->events.begin()), std::make_move_iterator(page->events.end()));
    }
    if (page->rows_scanned < kPageSize) break;
    cursor = page->last_scanned_seq;
  }
  sort_by_seq(out);
  co_return out;
}

async::Task<Result<std::vector<StoredDomainEvent>>> read_all_domain_events(std::shared_ptr<EventStore> store) {
  auto task = read_domain_events_since(std::move(store), 0);
  auto r = co_await std::move(task);
  co_return r;
}

void merge_stored_into_cache(std::vector<StoredDomainEvent>& cache, StoredDomainEvent event) {
  if (cache.empty() || cache.back().seq < event.seq) {
    cache.push_back(std::move(event));
    return;
  }
  // The cache is sorted by seq: the first entry of that seq, or its place.
  auto it = std::lower_bound(cache.begin(), cache.end(), event.seq,
                             [](const StoredDomainEvent& e, std::int64_t seq) { return e.seq < seq; });
  if (it != cache.end() && it->seq == event.seq) {
    *it = std::move(event);
  } else {
    cache.insert(it, std::move(event));
  }
}

// --- checkpoint state ---

namespace {

// Checkpoints of large logs are written and read in parts on several threads;
// below this many events one thread is quicker.
constexpr std::size_t kEventsPerPart = 8192;

unsigned parts_for(std::size_t events) {
  const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  return static_cast<unsigned>(std::clamp<std::size_t>(events / kEventsPerPart, 1, cores));
}

// Runs `fn(part)` for every part, the last on the calling thread.
template <class F>
void for_each_part(unsigned parts, F fn) {
  std::vector<std::thread> threads;
  threads.reserve(parts - 1);
  for (unsigned p = 0; p + 1 < parts; ++p) threads.emplace_back([&fn, p] { fn(p); });
  fn(parts - 1);
  for (auto& t : threads) t.join();
}

}  // namespace

Result<std::string> write_checkpoint_state(const ThingIndex& index, const std::vector<StoredDomainEvent>& events) {
  const unsigned parts = parts_for(events.size());
  std::vector<std::string> texts(parts);
  std::vector<std::optional<Error>> errors(parts);
  std::string index_json;
  for_each_part(parts, [&](unsigned p) {
    const std::size_t from = events.size() * p / parts, to = events.size() * (p + 1) / parts;
    std::string& out = texts[p];
    for (std::size_t i = from; i < to; ++i) {
      if (i) out.push_back(',');
      auto r = write_stored_event_json(events[i], out);
      if (!r) {
        errors[p] = r.error();
        return;
      }
    }
    if (p + 1 == parts) write_thing_index_json(index, index_json);
  });
  for (auto& e : errors) {
    if (e) return fail(std::move(*e));
  }
  std::size_t size = index_json.size() + 24;
  for (const auto& t : texts) size += t.size();
  std::string out;
  out.reserve(size);
  out.append("{\"index\":");
  out.append(index_json);
  out.append(",\"events\":[");
  for (const auto& t : texts) out.append(t);
  out.append("]}");
  return out;
}

namespace {

std::optional<ThingIndexCheckpointState> read_v2(json::BufferedValue& value) {
  json::BufferedValue* index = nullptr;
  json::BufferedValue* events = nullptr;
  if (value.is_object()) {
    int index_count = 0, events_count = 0;
    for (auto& m : value.as_object()) {
      if (m.key == "index") {
        ++index_count;
        index = &m.value;
      } else if (m.key == "events") {
        ++events_count;
        events = &m.value;
      }
    }
    if (index_count != 1 || events_count != 1) return std::nullopt;
  } else if (value.is_list() && value.as_list().size() == 2) {
    index = &value.as_list()[0];
    events = &value.as_list()[1];
  } else {
    return std::nullopt;
  }
  if (!events->is_list()) return std::nullopt;
  ThingIndexCheckpointState state;
  state.events.reserve(events->as_list().size());
  for (const auto& e : events->as_list()) {
    auto stored = read_stored_domain_event(e);
    if (!stored) return std::nullopt;
    state.events.push_back(std::move(*stored));
  }
  // Last, as reading it takes the value apart.
  auto read = read_thing_index(std::move(*index));
  if (!read) return std::nullopt;
  state.index = std::move(*read);
  return state;
}

// The exact reading: one tree of the whole text, every error as the JSON
// reader and the record readers word it.
Result<ThingIndexCheckpointState> read_checkpoint_state_whole(std::string_view state_json) {
  auto value = json::parse_buffered(state_json);
  if (!value) return fail(value.error());
  if (auto state = read_v2(*value)) return std::move(*state);
  auto bare = read_thing_index(std::move(*value));
  if (!bare) return fail(kNoVariant);
  return ThingIndexCheckpointState{std::move(*bare), {}};
}

// The nesting budgets the whole text leaves its parts: a member of the state
// (the index), a member of the index or an element of the event list, and one
// record of a records map.
constexpr int kIndexDepthBudget = 127;
constexpr int kElementDepthBudget = 126;
constexpr int kRecordDepthBudget = 125;

// A structural scan of the state's outline, without validating values: the
// spans of the "index" value and of each "events" element, so that they can
// be read in parallel. Anything unusual (another form, a repeated or escaped
// key, odd punctuation) gives up and leaves the text to the exact reading.
class OutlineScanner {
 public:
  explicit OutlineScanner(std::string_view t) : t_(t) {}

  // `on_index`, when given, is called with the index's span as soon as it
  // is known, before the rest is scanned.
  bool scan(std::string_view& index, std::vector<std::string_view>& events,
            const std::function<void(std::string_view)>& on_index = {}) {
    ws();
    if (!eat('{')) return false;
    bool have_index = false, have_events = false;
    ws();
    if (peek() == '}') return false;
    while (true) {
      ws();
      std::string_view key;
      if (!plain_key(key)) return false;
      ws();
      if (!eat(':')) return false;
      ws();
      if (key == "events") {
        if (have_events || !elements(events)) return false;
        have_events = true;
      } else {
        const std::size_t from = i_;
        if (!skip_value()) return false;
        const std::string_view value = t_.substr(from, i_ - from);
        if (key == "index") {
          if (have_index) return false;
          have_index = true;
          index = value;
          if (on_index) on_index(value);
        } else if (!json::parse_buffered(value, kIndexDepthBudget)) {
          return false;  // an ignored value must still be JSON
        }
      }
      ws();
      if (eat(',')) continue;
      if (eat('}')) break;
      return false;
    }
    ws();
    return i_ == t_.size() && have_index && have_events;
  }

  struct MemberSpan {
    std::string_view key;
    std::string_view value;
  };
  // The members of the object the whole text holds.
  bool members(std::vector<MemberSpan>& out) {
    ws();
    if (!eat('{')) return false;
    ws();
    if (!eat('}')) {
      while (true) {
        ws();
        std::string_view key;
        if (!plain_key(key)) return false;
        ws();
        if (!eat(':')) return false;
        ws();
        const std::size_t from = i_;
        if (!skip_value()) return false;
        out.push_back({key, t_.substr(from, i_ - from)});
        ws();
        if (eat(',')) continue;
        if (eat('}')) break;
        return false;
      }
    }
    ws();
    return i_ == t_.size();
  }

 private:
  char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
  }
  bool plain_key(std::string_view& key) {
    if (peek() != '"') return false;
    const std::size_t from = i_ + 1;
    if (!skip_string()) return false;
    key = t_.substr(from, i_ - 1 - from);
    // A key is taken as it stands: it must be what the JSON reader would
    // decode it to (no escapes) and would accept (no control characters,
    // well-formed UTF-8).
    for (const char c : key) {
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return is_valid_utf8(key);
  }
  // Past the closing quote of the string that starts here: the first quote
  // not escaped by an odd run of backslashes.
  bool skip_string() {
    std::size_t from = i_ + 1;
    while (true) {
      const void* q = std::memchr(t_.data() + from, '"', t_.size() - from);
      if (!q) return false;
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(q) - t_.data());
      std::size_t slashes = 0;
      while (at - slashes > i_ + 1 && t_[at - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) {
        i_ = at + 1;
        return true;
      }
      from = at + 1;
    }
  }
  bool skip_value() {
    const char c = peek();
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      int depth = 0;
      while (i_ < t_.size()) {
        const char d = t_[i_];
        if (d == '"') {
          if (!skip_string()) return false;
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') {
          if (--depth == 0) {
            ++i_;
            return true;
          }
        }
        ++i_;
      }
      return false;
    }
    const std::size_t from = i_;
    while (i_ < t_.size() && std::string_view(",]} \n\r\t").find(t_[i_]) == std::string_view::npos) ++i_;
    return i_ > from;
  }
  bool elements(std::vector<std::string_view>& out) {
    if (!eat('[')) return false;
    ws();
    if (eat(']')) return true;
    while (true) {
      ws();
      const std::size_t from = i_;
      if (!skip_value()) return false;
      out.push_back(t_.substr(from, i_ - from));
      ws();
      if (eat(',')) continue;
      return eat(']');
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

// The cores this process may run on, at most 8.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::clamp(n, 1, 8));
}

unsigned reader_threads() { return usable_cores(); }

// Reads the elements [from, to) of `texts` into `events`: as the writer puts
// them by the direct path, anything else through a parsed value.
bool read_event_slice(const std::vector<std::string_view>& texts, std::vector<StoredDomainEvent>& events,
                      std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (auto written = read_written_stored_event(texts[i], kElementDepthBudget)) {
      events[i] = std::move(*written);
      continue;
    }
    auto value = json::parse_buffered(texts[i], kElementDepthBudget);
    if (!value) return false;
    auto stored = read_stored_domain_event(*value);
    if (!stored) return false;
    events[i] = std::move(*stored);
  }
  return true;
}

// Reads every element of `texts` into `events` in slices, on up to `threads`
// threads, after the `first` jobs (which go first because they are long).
// With `fold`, the calling thread runs pass 1 over the slices in order as
// they are read, and reads slices itself while the next one is not ready.
// False when a job failed.
bool read_events_folding(const std::vector<std::string_view>& texts, std::vector<StoredDomainEvent>& events,
                         std::vector<std::function<bool()>> first, unsigned threads, ThingIndexFold* fold) {
  // Room for the events a start-up catches up with, so that appending them
  // does not move the whole cache.
  events.reserve(texts.size() + texts.size() / 16 + 64);
  events.resize(texts.size());
  const std::size_t slices = texts.empty() ? 0 : std::clamp<std::size_t>(texts.size() / 512, 1, threads * 8);
  const std::size_t jobs = first.size() + slices;
  auto slice_from = [&](std::size_t s) { return texts.size() * s / slices; };
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[slices]);
  for (std::size_t s = 0; s < slices; ++s) done[s].store(false);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  // Every claimed job ends with its slice marked done, failed or not, so
  // that the folder never waits for a slice nobody reads.
  auto run = [&](std::size_t j) {
    if (j < first.size()) {
      if (ok.load(std::memory_order_relaxed) && !first[j]()) ok = false;
      return;
    }
    const std::size_t s = j - first.size();
    if (ok.load(std::memory_order_relaxed) && !read_event_slice(texts, events, slice_from(s), slice_from(s + 1))) {
      ok = false;
    }
    done[s].store(true, std::memory_order_release);
    done[s].notify_all();
  };
  auto work = [&] {
    for (std::size_t j = next++; j < jobs; j = next++) run(j);
  };
  const unsigned helpers = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, threads) - 1, jobs));
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (unsigned t = 0; t < helpers; ++t) pool.emplace_back(work);
  if (fold) {
    for (std::size_t s = 0; s < slices && ok.load(); ++s) {
      while (!done[s].load(std::memory_order_acquire)) {
        if (const std::size_t j = next++; j < jobs) {
          run(j);
        } else {
          done[s].wait(false, std::memory_order_acquire);
        }
      }
      if (!ok.load()) break;
      fold->add(std::span(events).subspan(slice_from(s), slice_from(s + 1) - slice_from(s)));
    }
  }
  work();
  for (auto& t : pool) t.join();
  return ok.load();
}

std::optional<ThingIndexCheckpointState> read_in_parts(std::string_view state_json) {
  std::string_view index_text;
  std::vector<std::string_view> event_texts;
  if (!OutlineScanner(state_json).scan(index_text, event_texts)) return std::nullopt;
  // The index's members are read apart, and its records in slices: they
  // hold most of its text (photo thumbnails among them).
  std::vector<OutlineScanner::MemberSpan> members;
  if (!OutlineScanner(index_text).members(members)) return std::nullopt;

  const unsigned threads = reader_threads();
  std::vector<std::function<bool()>> jobs;
  ThingIndexCheckpointState state;

  // One value per index member; a records map becomes one value per record.
  struct MemberValue {
    std::string_view key;
    json::BufferedValue value;
    std::vector<OutlineScanner::MemberSpan> entries;  // records maps only
    std::vector<json::BufferedValue> entry_values;
    bool split = false;
  };
  std::vector<MemberValue> values(members.size());
  for (std::size_t m = 0; m < members.size(); ++m) {
    MemberValue& mv = values[m];
    mv.key = members[m].key;
    const std::string_view text = members[m].value;
    if ((mv.key == "records" || mv.key == "deleted_records") && OutlineScanner(text).members(mv.entries)) {
      mv.split = true;
      mv.entry_values.resize(mv.entries.size());
      const std::size_t slices = std::max<std::size_t>(1, std::min<std::size_t>(threads * 4, mv.entries.size() / 256));
      for (std::size_t s = 0; s < slices && !mv.entries.empty(); ++s) {
        const std::size_t from = mv.entries.size() * s / slices, to = mv.entries.size() * (s + 1) / slices;
        jobs.emplace_back([&mv, from, to] {
          for (std::size_t i = from; i < to; ++i) {
            auto value = json::parse_buffered(mv.entries[i].value, kRecordDepthBudget);
            if (!value) return false;
            mv.entry_values[i] = std::move(*value);
          }
          return true;
        });
      }
    } else {
      jobs.emplace_back([&mv, text] {
        auto value = json::parse_buffered(text, kElementDepthBudget);
        if (!value) return false;
        mv.value = std::move(*value);
        return true;
      });
    }
  }
  // The index jobs go before the event slices: a records slice is long.
  if (!read_events_folding(event_texts, state.events, std::move(jobs), threads, nullptr)) return std::nullopt;

  json::Object index_object;
  index_object.reserve(values.size());
  for (auto& mv : values) {
    if (mv.split) {
      json::Object entries;
      entries.reserve(mv.entries.size());
      for (std::size_t i = 0; i < mv.entries.size(); ++i) {
        entries.push_back(json::Member{std::string(mv.entries[i].key), std::move(mv.entry_values[i])});
      }
      mv.value = json::BufferedValue(std::move(entries));
    }
    index_object.push_back(json::Member{std::string(mv.key), std::move(mv.value)});
  }
  auto index = read_thing_index(json::BufferedValue(std::move(index_object)));
  if (!index) return std::nullopt;
  state.index = std::move(*index);
  return state;
}

}  // namespace

std::optional<std::vector<StoredDomainEvent>> read_checkpoint_events(std::string_view state_json,
                                                                     ThingIndexFold* fold) {
  std::string_view index_text;
  std::vector<std::string_view> event_texts;
  // The index is checked on a thread of its own from the moment its span is
  // known, beside the scan and the reading of the events.
  std::atomic<bool> index_reads{false};
  std::optional<std::jthread> check;
  const auto start_check = [&](std::string_view text) {
    if (!check) check.emplace([text, &index_reads] { index_reads = thing_index_text_reads(text, kIndexDepthBudget); });
  };
  std::vector<StoredDomainEvent> events;
  const bool read = OutlineScanner(state_json).scan(index_text, event_texts, start_check) && !event_texts.empty() &&
                    read_events_folding(event_texts, events, {}, reader_threads(), fold);
  if (check) check->join();
  if (!read || !index_reads.load()) return std::nullopt;
  return events;
}

Result<ThingIndexCheckpointState> read_checkpoint_state(std::string_view state_json) {
  // The usual state reads in parts; whatever that cannot take, malformed
  // text included, gets the exact reading and its exact error.
  if (auto state = read_in_parts(state_json)) return std::move(*state);
  return read_checkpoint_state_whole(state_json);
}

}  // namespace orvane::projection
