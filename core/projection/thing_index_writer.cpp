// The writer's steps: stored events folded in place, refolds, rebuilds,
// invalidations, batch ends and the requests it serves.

#include "core/projection/thing_index_projection_impl.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "core/async/runtime.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/store/event_store.hpp"

namespace orvane::projection {
namespace {

// A catch-up reads the log in pages this long, each while the one before
// is applied.
constexpr std::int64_t kCatchUpPage = 2000;
// Events folded under the index lock at once: readers wait for a run, not a
// page.
constexpr std::size_t kMostRun = 500;

template <class Page>
async::Task<void> read_page_into(std::shared_ptr<EventStore> store, std::int64_t after, std::int64_t limit,
                                 async::OneshotSender<StoreResult<Page>> out) {
  if constexpr (std::is_same_v<Page, SharedEventPage>) {
    auto task = store->read_shared_page_after_sequence(after, limit, false);
    out.send(co_await std::move(task));
  } else {
    auto task = store->read_page_after_sequence(after, limit, false);
    out.send(co_await std::move(task));
  }
}

bool seq_before(const SharedStoredEvent& a, const SharedStoredEvent& b) { return a->seq < b->seq; }

}  // namespace

template <class Page>
async::OneshotReceiver<StoreResult<Page>> read_page_ahead(const std::shared_ptr<EventStore>& store,
                                                          std::int64_t after, std::int64_t limit) {
  auto [tx, rx] = async::oneshot<StoreResult<Page>>();
  async::Runtime::current()->spawn(read_page_into<Page>(store, after, limit, std::move(tx)));
  return std::move(rx);
}
template async::OneshotReceiver<StoreResult<EventPage>> read_page_ahead<EventPage>(const std::shared_ptr<EventStore>&,
                                                                                   std::int64_t, std::int64_t);
template async::OneshotReceiver<StoreResult<SharedEventPage>> read_page_ahead<SharedEventPage>(
    const std::shared_ptr<EventStore>&, std::int64_t, std::int64_t);

using Impl = ThingIndexProjection::Impl;

void Impl::install_fold(ThingIndexFold fresh) {
  auto buffer = std::make_unique<SnapshotBuffer>(SnapshotBuffer{std::move(fresh), 0, 0});
  ThingIndexFold old;
  std::shared_ptr<const ThingIndex> old_snapshot;
  std::vector<std::unique_ptr<SnapshotBuffer>> dropped;
  // A copy begun for the fold this one replaces is of no use.
  writer_copy.reset();
  {
    std::lock_guard lock(index_mu);
    std::swap(fold, old);
    fold_live = true;
    writer_fold_pending = true;
    reset_buffers(dropped);
    old_snapshot = std::move(snapshot);
    publish(std::move(buffer));
  }
  // The old fold, snapshot and buffers are freed here, outside the lock.
}

std::pair<std::shared_ptr<const ThingIndex>, const SnapshotBuffer*> Impl::hold_installed() const {
  // Nothing was applied since the install, so the snapshot is still the
  // installed fold; holding it keeps that buffer read-only for a copy.
  std::lock_guard lock(index_mu);
  return {snapshot, published_buffer};
}

void Impl::start_writer_copy() {
  if (!writer_fold_pending || writer_copy) return;
  auto [held, source] = hold_installed();
  auto [tx, rx] = async::oneshot<ThingIndexFold>();
  writer_copy.emplace(std::move(rx));
  // Made here: a copy shares the fold's chunks (it costs their tables'
  // pointers), and the blocking pool may be busy with the start-up's longer
  // jobs, which the writer would wait behind. Without gathering the keyless
  // groups: a catch-up right after an install waits for this copy.
  tx.send(source->fold.copy_in_parallel(false));
  held.reset();
}

async::Task<void> Impl::ensure_writer_fold() {
  if (!writer_fold_pending) co_return;
  start_writer_copy();
  auto pending = std::move(*writer_copy);
  writer_copy.reset();
  auto wait = pending.recv();
  std::optional<ThingIndexFold> copied = co_await std::move(wait);
  if (!copied) {
    // The blocking pool drops a job only while the runtime stops; the copy
    // is then made here.
    auto [held, source] = hold_installed();
    copied.emplace(source->fold.copy_in_parallel(false));
  }
  ThingIndexFold mine = std::move(*copied);
  {
    std::lock_guard lock(index_mu);
    std::swap(fold, mine);
    writer_fold_pending = false;
  }
  prepare_spare();
}

async::Task<void> Impl::republish() {
  // Only the writer changes its fold, and it waits here: the copy reads it
  // unchanged without the lock (readers never read it).
  const ThingIndexFold* source = &fold;
  auto copy = async::spawn_blocking([source] { return source->copy_in_parallel(false); });
  // Named first: a co_await inside the aggregate's braces is not one GCC
  // handles soundly.
  ThingIndexFold copied = co_await std::move(copy);
  auto buffer = std::make_unique<SnapshotBuffer>(SnapshotBuffer{std::move(copied), 0, 0});
  std::shared_ptr<const ThingIndex> old_snapshot;
  std::vector<std::unique_ptr<SnapshotBuffer>> dropped;
  {
    std::lock_guard lock(index_mu);
    if (journaling.load() && !snapshot_stale) {
      // A read meanwhile published a copy of the same fold as the epoch's
      // buffer (see plan_catch_up): this one is not needed.
      dropped.push_back(std::move(buffer));
    } else {
      reset_buffers(dropped);
      old_snapshot = std::move(snapshot);
      publish(std::move(buffer));
    }
  }
  prepare_spare();
}

void Impl::install_restored(ThingIndex index) {
  auto restored = std::make_shared<const ThingIndex>(std::move(index));
  writer_copy.reset();
  ThingIndexFold old;
  std::shared_ptr<const ThingIndex> old_snapshot;
  std::vector<std::unique_ptr<SnapshotBuffer>> dropped;
  {
    std::lock_guard lock(index_mu);
    std::swap(fold, old);
    old_snapshot = std::exchange(snapshot, std::move(restored));
    fold_live = false;
    writer_fold_pending = false;
    snapshot_stale = false;
    reset_buffers(dropped);
  }
}

void Impl::refold_cache(bool silent) {
  ThingIndexFold fresh = ThingIndexFold::from_shared(cache);
  if (!silent) trace_thing_index_summary(cache.size(), fresh.index());
  install_fold(std::move(fresh));
  last_applied_seq.exchange(reflected_seq());
}

bool Impl::cache_holds_seq(std::int64_t seq) const {
  auto it = std::lower_bound(cache.begin(), cache.end(), seq,
                             [](const SharedStoredEvent& e, std::int64_t s) { return e->seq < s; });
  return it != cache.end() && (*it)->seq == seq;
}

bool Impl::may_append(const std::vector<SharedStoredEvent>& list, bool batching) const {
  return cache.capacity() - cache.size() >= list.size() && appends_in_order(list, batching);
}

bool Impl::appends_in_order(const std::vector<SharedStoredEvent>& list, bool batching) const {
  if (!fold_live) return false;
  std::int64_t last = last_cached_seq();
  const std::int64_t applied_seq = last_applied_seq.load();
  for (const auto& e : list) {
    if (!batching && e->seq <= applied_seq) continue;  // skipped by apply_one
    if (e->seq <= last) return false;
    last = e->seq;
  }
  return true;
}

std::size_t Impl::live_run(const std::vector<SharedStoredEvent>& list, std::size_t at, bool batching) const {
  if (batching || !fold_live) return 0;
  std::int64_t last = std::max(last_cached_seq(), last_applied_seq.load());
  std::size_t n = 0;
  while (at + n < list.size() && n < kMostRun && list[at + n]->seq > last) last = list[at + n++]->seq;
  return n;
}

void Impl::apply_run(std::vector<SharedStoredEvent>& list, std::size_t at, std::size_t n, std::size_t ahead) {
  const std::size_t start = cache.size();
  for (std::size_t k = at; k < at + n; ++k) cache.push_back(std::move(list[k]));
  fold_cached(start, n, ahead);
  last_applied_seq.exchange(reflected_seq());
}

void Impl::fold_cached(std::size_t start, std::size_t n, std::size_t ahead) {
  let_go_of_unread_buffers(ahead);
  const std::span<const SharedStoredEvent> events(cache.data() + start, n);
  std::lock_guard lock(index_mu);
  fold.apply_all(events);
  snapshot_stale = true;
  if (journaling.load()) journal.insert(journal.end(), events.begin(), events.end());
  applied += n;
}

bool Impl::fold_batch_in_place() {
  if (!fold_live || writer_fold_pending) return false;
  // The fold has folded its first `n` events, and they are the cache's
  // front when exactly `n` entries lie at or below the seq it reflects: a
  // batched event placed among them moves the count. A head not held lies
  // below that seq (the batch's events were all taken in after it).
  const std::size_t head = head_events();
  const std::size_t folded = fold.events_folded();
  if (folded < head) return false;
  const std::size_t n = folded - head;
  const std::int64_t seq = last_applied_seq.load();
  if (n > cache.size() || (n > 0 && cache[n - 1]->seq > seq) || (n < cache.size() && cache[n]->seq <= seq)) {
    return false;
  }
  for (std::size_t at = n; at < cache.size(); at += kMostRun) {
    fold_cached(at, std::min(kMostRun, cache.size() - at), cache.size() - at);
  }
  last_applied_seq.exchange(reflected_seq());
  return true;
}

async::Task<void> Impl::publish_applied(bool more) {
  bool unpublished = false, long_journal = false;
  {
    std::lock_guard lock(index_mu);
    // A copy published between a catch-up's pages would share the fold's
    // parts again, and the next page copy each part it changes.
    unpublished = !more && snapshot_stale && fold_live && !journaling.load();
    long_journal = snapshot_stale && journaling.load() && journal.size() >= kMaxJournal;
  }
  if (unpublished) {
    auto publish_copy = republish();
    co_await std::move(publish_copy);
  }
  if (long_journal) catch_up_in_background();
}

bool Impl::apply_one(SharedStoredEvent stored, bool batching) {
  if (batching) {
    // A seq a read of the store went past that the cache does not hold has
    // left the store since (its row moved to the end, as a catch-up page
    // put into the room's order does, or was purged): the cache already
    // has the row where it lies now, and a second copy would be folded.
    if (stored->seq <= scanned_seq && !cache_holds_seq(stored->seq)) return false;
    if (!merge_stored_into_cache(cache, std::move(stored))) ++cache_rewrites;
    return false;
  }
  if (stored->seq <= last_applied_seq.load()) return false;
  if (fold_live && last_cached_seq() < stored->seq) {
    cache.push_back(std::move(stored));
    const SharedStoredEvent& event = cache.back();
    std::lock_guard lock(index_mu);
    fold.apply(*event);
    snapshot_stale = true;
    // Only the writer starts or ends the journal, so this holds under the
    // lock too. The journal shares the cache's event.
    if (journaling.load()) journal.push_back(event);
    ++applied;
  } else {
    if (!merge_stored_into_cache(cache, std::move(stored))) ++cache_rewrites;
    refold_cache(false);
  }
  last_applied_seq.exchange(reflected_seq());
  return true;
}

async::Task<void> Impl::apply_stored_event_batch(std::vector<SharedStoredEvent> list, bool more) {
  auto own = ensure_writer_fold();
  co_await std::move(own);
  bool batching = batch_depth.load() > 0;
  if (base_pending && !appends_in_order(list, batching)) {
    // The list goes among the cache's events, or refolds them all.
    auto base = take_base_events();
    if (!co_await std::move(base)) {
      report(std::string("stored events not applied: ") + kHeadUnread);
      co_return;
    }
    batching = batch_depth.load() > 0;
  }
  if (save_in_flight() && !may_append(list, batching)) {
    auto settle = settle_save();
    co_await std::move(settle);
  }
  std::vector<std::int64_t> applied;
  for (std::size_t i = 0; i < list.size();) {
    // An event before this one may have refolded the cache (over a restored
    // index): the writer needs its own copy of the new fold again.
    if (writer_fold_pending) {
      auto again = ensure_writer_fold();
      co_await std::move(again);
    }
    if (const std::size_t run = live_run(list, i, batching); run > 1) {
      for (std::size_t k = i; k < i + run; ++k) applied.push_back(list[k]->seq);
      // A catch-up's next page follows at once.
      apply_run(list, i, run, list.size() - i + (more ? static_cast<std::size_t>(kCatchUpPage) : 0));
      i += run;
      continue;
    }
    const std::int64_t seq = list[i]->seq;
    if (apply_one(std::move(list[i]), batching)) applied.push_back(seq);
    ++i;
  }
  if (applied.empty()) co_return;
  auto publish = publish_applied(more);
  co_await std::move(publish);
  caught_up.notify();
  for (std::int64_t seq : applied) {
    auto task = notifier->on_projection_applied(seq);
    co_await std::move(task);
  }
  change_gen.fetch_add(1);
  flush_requested.notify();
}

async::Task<Result<void>> Impl::rebuild_from_event_store(std::shared_ptr<EventStore> store, RebuildWrite write_mode) {
  const bool persist_first = write_mode == RebuildWrite::PersistFirst;
  auto settle = settle_save();
  co_await std::move(settle);
  ++cache_rewrites;  // the cache is replaced below; its save is a full one
  auto read = read_domain_log_since(std::move(store), 0);
  auto log = co_await std::move(read);
  if (!log) co_return fail(log.error());
  auto* events = &log->events;
  const std::int64_t seq = log->last_seq;
  ThingIndexFold fresh = ThingIndexFold::from_shared(*events);
  trace_thing_index_summary(events->size(), fresh.index());
  if (persist_first) {
    auto encoded = encode(kThingIndexCheckpoint, fresh.index(), *events, seq, true);
    auto write = co_await std::move(encoded);
    if (!write) co_return fail(write.error());
    auto task = write_and_wait(std::move(*write));
    auto written = co_await std::move(task);
    if (!written) co_return written;
  }
  // The whole log replaces the cache, head and all.
  forget_head();
  cache = std::move(*events);
  scanned_seq = seq;
  install_fold(std::move(fresh));
  last_applied_seq.exchange(seq);
  // Listeners that looked while the index was emptied for the rebuild (the
  // export task's held events, say) judge again on the rebuilt one: it may
  // hold events no broadcast will announce, such as a batch's or moved ones.
  caught_up.notify();
  if (write_mode == RebuildWrite::AfterReady) startup_write_pending = true;
  if (write_mode == RebuildWrite::InBackground) {
    change_gen.fetch_add(1);
    auto task = write_in_background("checkpoint after rebuild failed: ");
    co_await std::move(task);
  }
  co_return Result<void>{};
}

async::Task<Result<void>> Impl::catch_up_from_store(std::shared_ptr<EventStore> store) {
  if (batch_depth.load() == 0 && fold_live && async::Runtime::current()) {
    auto paged = catch_up_in_pages(std::move(store));
    co_return co_await std::move(paged);
  }
  auto read = read_domain_log_since(std::move(store), last_applied_seq.load());
  auto log = co_await std::move(read);
  if (!log) co_return fail(log.error());
  const bool batching = batch_depth.load() > 0;
  if (!batching && !fold_live) {
    // The index is a restored one the fold does not know: one refold for
    // the whole run instead of one per event, of the whole cache.
    auto base = take_base_events();
    if (!co_await std::move(base)) co_return fail(kHeadUnread);
    auto settle = settle_save();
    co_await std::move(settle);
    for (auto& e : log->events) {
      if (!merge_stored_into_cache(cache, std::move(e))) ++cache_rewrites;
    }
    scanned_seq = std::max(scanned_seq, log->last_seq);
    refold_cache(false);
    caught_up.notify();
    auto told = notifier->on_projection_applied(last_applied_seq.load());
    co_await std::move(told);
    change_gen.fetch_add(1);
    flush_requested.notify();
    co_return Result<void>{};
  }
  auto apply = apply_stored_event_batch(std::move(log->events));
  co_await std::move(apply);
  // Unreadable rows past the last event still count as applied.
  if (!batching && log->last_seq > reflected_seq()) {
    scanned_seq = log->last_seq;
    last_applied_seq.exchange(reflected_seq());
    caught_up.notify();
  }
  co_return Result<void>{};
}

async::Task<Result<void>> Impl::catch_up_in_pages(std::shared_ptr<EventStore> store) {
  std::int64_t cursor = last_applied_seq.load();
  auto ahead = read_page_ahead<SharedEventPage>(store, cursor, kCatchUpPage);
  while (true) {
    auto wait = ahead.recv();
    auto got = co_await std::move(wait);
    if (!got) co_return fail(kStopped);
    if (!*got) co_return fail(got->error().message());
    SharedEventPage page = std::move(**got);
    // Pages count rows, not readable events: a row that cannot be read
    // back shortens a page without ending the log.
    const bool more = page.rows_scanned >= kCatchUpPage;
    cursor = std::max(cursor, page.last_scanned_seq);
    if (more) ahead = read_page_ahead<SharedEventPage>(store, cursor, kCatchUpPage);
    if (!std::is_sorted(page.events.begin(), page.events.end(), seq_before)) {
      std::stable_sort(page.events.begin(), page.events.end(), seq_before);
    }
    // Each page is applied (and announced) as it comes: what was applied
    // stays applied when a later page fails, and the next try reads on
    // from there.
    auto apply = apply_stored_event_batch(std::move(page.events), more);
    co_await std::move(apply);
    if (!more) break;
  }
  // Unreadable rows past the last event still count as applied (outside a
  // batch begun meanwhile, whose end folds what it collected).
  if (batch_depth.load() == 0 && cursor > reflected_seq()) {
    scanned_seq = cursor;
    last_applied_seq.exchange(reflected_seq());
    caught_up.notify();
  }
  co_return Result<void>{};
}

async::Task<Result<void>> Impl::invalidate() {
  // Its rows would land after the wipe.
  auto settle = settle_save();
  co_await std::move(settle);
  auto wipe = checkpoints->wipe_all();
  auto r = co_await std::move(wipe);
  if (!r) co_return r;
  forget_head();
  std::vector<SharedStoredEvent>().swap(cache);
  ++cache_rewrites;
  tail = CheckpointTail{};  // its rows went with the wipe
  relay_tail = CheckpointTail{};
  stored_pieces.clear();
  scanned_seq = 0;
  ThingIndexFold empty = ThingIndexFold::from_events({});
  trace_thing_index_summary(0, empty.index());
  install_fold(std::move(empty));
  last_applied_seq.exchange(0);
  co_return Result<void>{};
}

async::Task<Result<void>> Impl::end_batch() {
  // An unpaired end_batch must not wrap the counter round.
  std::uint32_t depth = batch_depth.load();
  while (depth > 0 && !batch_depth.compare_exchange_weak(depth, depth - 1)) {
  }
  if (depth != 1) co_return Result<void>{};
  // The batch's events fold onto the live index as a catch-up page does;
  // only an event placed among those it holds makes it fold the cache again.
  auto own = ensure_writer_fold();
  co_await std::move(own);
  if (fold_batch_in_place()) {
    auto publish = publish_applied();
    co_await std::move(publish);
  } else {
    // The fold of the whole cache, head included.
    auto base = take_base_events();
    if (!co_await std::move(base)) co_return fail(kHeadUnread);
    refold_cache(true);
  }
  // The batch's events saved as a delta when the tail allows one.
  auto settle = settle_save();
  co_await std::move(settle);
  auto encoded = encode_change();
  auto write = co_await std::move(encoded);
  if (!write) co_return fail(write.error());
  auto task = write_and_wait(std::move(*write));
  auto r = co_await std::move(task);
  if (!r) co_return r;
  const std::int64_t seq = last_applied_seq.load();
  caught_up.notify();
  auto told = notifier->on_projection_applied(seq);
  co_await std::move(told);
  co_return Result<void>{};
}

async::Task<void> Impl::serve(WriterRequest request) {
  using K = WriterRequest::Kind;
  Result<void> result;
  // A step that reads the cache's head takes it in itself (take_base_events).
  switch (request.kind) {
    case K::BaseEvents:
      break;
    case K::HeadSaved: {
      std::optional<SavedHead> saved;
      {
        std::lock_guard lock(saved_mu);
        saved = std::exchange(saved_head, std::nullopt);
      }
      // Only the last save queued: an earlier one's row is replaced by now.
      if (saved && head_save_outstanding == saved->id) {
        head_save_outstanding.reset();
        head_source = HeadSource{std::move(saved->stamp), *saved->digest, saved->rewrites, saved->from_store};
      }
      break;
    }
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
    case K::Settle: {
      // Only the save that is done; a nudge can outlive the save it was for.
      if (save_done()) {
        auto t = settle_save();
        co_await std::move(t);
      }
      break;
    }
    case K::FlushIfDirty: {
      if (!checkpoint_dirty()) break;
      if (save_in_flight()) {
        if (!save_done()) {
          // The change is saved after the full save, not in its way.
          flush_after_settle = true;
          break;
        }
        auto t = settle_save();
        co_await std::move(t);
      }
      if (!delta_allowed()) {
        auto t = save_in_background(kThingIndexCheckpoint, true, std::move(request.reply),
                                    "debounced checkpoint flush failed: ");
        co_await std::move(t);
        co_return;
      }
      auto encoded = encode_change();
      auto write = co_await std::move(encoded);
      if (!write) {
        result = fail(write.error());
        break;
      }
      write_for(std::move(*write), std::move(request.reply));
      co_return;
    }
    case K::Flush: {
      // The store's answer goes straight to the caller; the writer goes on.
      auto t = save_in_background(kThingIndexCheckpoint, true, std::move(request.reply), {});
      co_await std::move(t);
      co_return;
    }
    case K::MarkRelayValidated: {
      auto t = mark_relay_validated(std::move(request.reply));
      co_await std::move(t);
      co_return;
    }
  }
  request.reply.send(std::move(result));
}

async::Task<Result<void>> Impl::submit(WriterRequest::Kind kind, std::shared_ptr<EventStore> store) {
  auto [tx, rx] = async::oneshot<Result<void>>();
  if (stopping.load() || !requests_tx.send(WriterRequest{kind, std::move(store), std::move(tx)})) {
    co_return fail(kStopped);
  }
  auto wait = rx.recv();
  auto reply = co_await std::move(wait);
  if (!reply) co_return fail(kStopped);
  co_return std::move(*reply);
}

}  // namespace orvane::projection
