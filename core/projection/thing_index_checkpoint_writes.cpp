// Checkpoint writes: encoding the live state, the writer task that stores
// the rows in order, and the debounced flusher.

#include <algorithm>

#include "core/async/env.hpp"
#include "core/async/runtime.hpp"
#include "core/projection/thing_index_projection_impl.hpp"

namespace orvane::projection {
namespace {

// Room kept at the cache's end for the events applied while a full save
// reads it.
constexpr std::size_t kMinCacheRoom = 16384;

using Impl = ThingIndexProjection::Impl;

// The encoding of a full save in flight; it holds only what it reads.
struct SaveJob {
  std::string name;
  std::shared_ptr<const ThingIndex> index;
  std::span<const SharedStoredEvent> events;
  std::int64_t seq = 0;
  std::uint64_t gen = 0;
  bool live = false;
  std::size_t max_piece = 0, old_pieces = 0;
  std::shared_ptr<std::size_t> pieces;
  // For a full save of the live checkpoint: the fold to save beside it (the
  // published snapshot's, which `index` keeps read-only), or its removal.
  FoldRowsJob fold;
  // Set to the state text's digest, for a save of the cache's events.
  std::shared_ptr<std::uint64_t> digest;
  // The cache's head, read from the store as the save is written.
  std::optional<StoreHead> head;
};

// The fold's rows go after the state's (whose first row the tail measures);
// its list row learns the size of that first row, which ties the two.
void append_rows(CheckpointBatch& batch, CheckpointBatch rows) {
  if (!rows.upserts.empty() && !batch.upserts.empty()) {
    std::vector<std::uint64_t> sizes;
    for (std::size_t i = 1; i < rows.upserts.size(); ++i) sizes.push_back(rows.upserts[i].state_json.size());
    // The state's text is its first row and the pieces after it, in order.
    rows.upserts.front().state_json =
        write_fold_list(batch.upserts.front().state_json.size(), checkpoint_state_digest(batch), sizes);
  }
  for (auto& r : rows.upserts) batch.upserts.push_back(std::move(r));
  for (auto& r : rows.removals) batch.removals.push_back(std::move(r));
}

// The fold's rows of a full save: the form in pieces "{name}.part.{i}"
// from 1 after the list row (written once the state's size is known), or
// the removal of the last save's. `pieces_out` gets the form's count.
CheckpointBatch fold_rows(std::optional<std::string> form, std::int64_t seq, std::size_t piece_bytes,
                          std::size_t old_pieces, std::size_t* pieces_out) {
  const std::string name = kThingIndexFoldRow;
  CheckpointBatch batch;
  std::size_t n = 0;
  if (form) {
    const auto version = static_cast<std::int64_t>(kFoldStateVersion);
    batch.upserts.push_back({name, version, kThingIndexStreamSchemaVersion, seq, seq, {}});
    for (auto& piece : cut_pieces(std::move(*form), piece_bytes)) {
      ++n;
      batch.upserts.push_back({checkpoint_piece_name(name, n), version, kThingIndexStreamSchemaVersion, seq, seq,
                               std::move(piece)});
    }
  } else {
    batch.removals.push_back(name);
  }
  for (std::size_t i = n + 1; i <= old_pieces; ++i) batch.removals.push_back(checkpoint_piece_name(name, i));
  // A streamed save does not tell how many pieces it stored.
  batch.prefix_removals.push_back(name + ".part.");
  *pieces_out = n;
  return batch;
}

}  // namespace

CheckpointBatch FoldRowsJob::make() {
  if (made) return std::move(*std::exchange(made, std::nullopt));
  if (!wanted) return {};
  std::optional<std::string> form;
  if (fold) form = write_fold_state(*fold, stamp);
  return fold_rows(std::move(form), stamp.seq, piece_bytes, old_pieces, pieces.get());
}

namespace {

async::Task<void> encode_detached(SaveJob job, async::OneshotSender<Result<Impl::CheckpointWrite>> out,
                                  std::shared_ptr<std::atomic<bool>> done, async::UnboundedSender<WriterRequest> nudge) {
  // A large state is encoded as the checkpoint writer stores it, a piece at
  // a time; the batch then holds the index and the fold it reads.
  std::optional<std::uint64_t> first_bytes;
  auto encode = [&]() -> Result<CheckpointBatch> {
    const bool head = job.head.has_value();
    if (auto streamed = streamed_checkpoint_batch(job.name, job.index, job.events, job.seq, job.max_piece,
                                                  job.fold, job.digest, std::move(job.head))) {
      first_bytes = std::max<std::size_t>(job.max_piece, 1);
      return std::move(*streamed);
    }
    // A head is streamed only when it alone fills the first piece.
    if (head) return fail(kHeadUnread);
    auto batch = checkpoint_batch(job.name, *job.index, job.events, job.seq, job.max_piece, job.old_pieces,
                                  job.pieces.get());
    if (batch && job.digest) *job.digest = checkpoint_state_digest(*batch);
    if (batch) append_rows(*batch, job.fold.make());
    return batch;
  };
  auto task = async::spawn_blocking(std::move(encode));
  auto batch = co_await std::move(task);
  job.index.reset();
  Result<Impl::CheckpointWrite> result;
  if (!batch) {
    result = fail(batch.error());
  } else {
    result = Impl::CheckpointWrite{std::move(*batch), first_bytes, job.live, false, job.gen,
                                   std::nullopt,       {},          false,    std::nullopt};
  }
  out.send(std::move(result));
  done->store(true);
  // Wakes the writer to queue the rows; a stopped writer settles on its way out.
  auto [tx, rx] = async::oneshot<Result<void>>();
  nudge.send(WriterRequest{WriterRequest::Kind::Settle, nullptr, std::move(tx)});
}

}  // namespace

const ThingIndexFold* Impl::fold_of_cache() const {
  if (!fold_live || batch_depth.load() > 0) return nullptr;
  // While the writer's own copy is being made, the installed fold is the
  // published buffer, read-only meanwhile.
  const ThingIndexFold* f = writer_fold_pending ? (published_buffer ? &published_buffer->fold : nullptr) : &fold;
  // A fold of the cache has folded each of its events once.
  if (!f || f->events_folded() != cached_events()) return nullptr;
  return f;
}

namespace {

FoldStateStamp stamp_of(const Impl& self, std::int64_t seq) {
  FoldStateStamp stamp{seq, self.cached_events(), {}, 0};
  if (stamp.events > 0) {
    if (auto key = self.cached_key(stamp.events - 1)) {
      stamp.last_event_seq = key->first;
      stamp.last_event_id = std::move(key->second);
    }
  }
  return stamp;
}

}  // namespace

FoldRowsJob Impl::fold_rows_job(const ThingIndexFold* fold, std::int64_t seq) {
  FoldRowsJob job;
  job.wanted = true;
  job.fold = fold;
  job.stamp = stamp_of(*this, seq);
  job.piece_bytes = options.checkpoint_piece_bytes;
  job.old_pieces = stored_pieces[kThingIndexFoldRow];
  return job;
}

Impl::SavedHead Impl::saved_head_of(std::int64_t seq) { return saved_head_of(stamp_of(*this, seq)); }

Impl::SavedHead Impl::saved_head_of(FoldStateStamp stamp) {
  SavedHead head;
  head.stamp = std::move(stamp);
  head.rewrites = cache_rewrites;
  head.id = ++head_saves;
  // The stored row may be this save's from now on: nothing is let go
  // until it is known stored.
  head_save_outstanding = head.id;
  head_source.reset();
  return head;
}

namespace {
// Saved events let go at once past which their memory is handed back.
constexpr std::size_t kReturnMemoryFromEvents = 50'000;
}  // namespace

void Impl::drop_head_if_saved() {
  if (!head_source || head_save_outstanding || save_in_flight()) return;
  const HeadSource& h = *head_source;
  // A rewritten cache no longer starts with what the row holds.
  if (h.rewrites != cache_rewrites) {
    head_source.reset();
    return;
  }
  const std::size_t head = head_events();
  const auto events = static_cast<std::size_t>(h.stamp.events);
  if (events <= head || events > cached_events()) return;
  const std::size_t drop = events - head;
  const StoredDomainEvent& last = *cache[drop - 1];
  if (last.seq != h.stamp.last_event_seq || id(last.event) != h.stamp.last_event_id) {
    head_source.reset();
    return;
  }
  std::vector<SharedStoredEvent> rest(std::make_move_iterator(cache.begin() + static_cast<std::ptrdiff_t>(drop)),
                                      std::make_move_iterator(cache.end()));
  std::swap(cache, rest);
  // Freeing the saved events takes most of a second at 10 M events; the
  // blocking pool does it, so the next command does not wait behind it.
  // They were read on the runtime's threads, whose allocator would keep
  // their memory (as much again as the index) once freed here.
  if (auto* rt = async::Runtime::current()) {
    const bool large = rest.size() >= kReturnMemoryFromEvents;
    rt->post_blocking([rt, large, saved = std::move(rest)]() mutable {
      saved = {};
      if (large) rt->return_freed_memory();
    });
  }
  base_pending = h.stamp;
  base_digest = h.digest;
  base_from_store = h.from_store;
}

std::optional<StoreHead> Impl::head_to_stream() {
  auto* rt = async::Runtime::current();
  if (!rt || !base_pending || !base_from_store || !base_store || base_events_rx || kept_tail) return std::nullopt;
  // The last save could not read it as the fold took it: this one takes it
  // in first, which checks it and replays the store when it differs.
  if (head_unread->exchange(false)) return std::nullopt;
  // Only a head that alone fills the first piece: the save then streams.
  const std::size_t piece = std::max<std::size_t>(options.checkpoint_piece_bytes, 1);
  if (base_pending->events * kHeadEventBytesAtLeast < piece) return std::nullopt;
  return StoreHead{base_store, rt, *base_pending, head_unread};
}

void Impl::forget_head() {
  base_pending.reset();
  base_events_rx.reset();
  base_from_store = false;
  kept_tail.reset();
  head_source.reset();
}

async::Task<void> Impl::save_in_background(std::string name, bool live,
                                           std::optional<async::OneshotSender<Result<void>>> reply,
                                           std::string failure) {
  // A full save holds every cached event. Reading them back may replay the
  // store and queue a save of its own, so the settling follows. A large
  // head the store holds is instead read again as the save is written.
  std::optional<StoreHead> stream_head;
  if (live && name == kThingIndexCheckpoint) stream_head = head_to_stream();
  bool whole = true;
  if (!stream_head) {
    auto base = take_base_events();
    whole = co_await std::move(base);
  }
  auto settle = settle_save();
  co_await std::move(settle);
  if (!whole) {
    if (reply) {
      reply->send(fail(kHeadUnread));
    } else {
      report(failure + kHeadUnread);
    }
    co_return;
  }
  const std::size_t room = std::max(kMinCacheRoom, cache.size() / 8);
  if (cache.capacity() - cache.size() < room / 2) cache.reserve(cache.size() + room);
  auto [tx, rx] = async::oneshot<Result<CheckpointWrite>>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  const std::int64_t seq = last_applied_seq.load();
  const bool main_row = live && name == kThingIndexCheckpoint;
  auto pieces = std::make_shared<std::size_t>(0);
  std::shared_ptr<const ThingIndex> index = current();
  FoldRowsJob fold;
  if (main_row) {
    // The fold changes as the writer goes on: the form is made from the
    // published snapshot's fold, which the save holds read-only, when it is
    // the writer's state; else here, before the writer goes on.
    const ThingIndexFold* own = fold_of_cache();
    const ThingIndexFold* published = own ? published_fold(index) : nullptr;
    fold = fold_rows_job(published ? published : own, seq);
    if (own && !published) fold.made = fold.make();
  }
  std::shared_ptr<std::size_t> fold_pieces = fold.pieces;
  std::optional<SavedHead> head;
  if (main_row) head = saved_head_of(seq);
  // The store still holds what the saved row then holds: a later save reads
  // the head from it again.
  if (head && stream_head) head->from_store = true;
  SaveJob job{name,
              std::move(index),
              std::span<const SharedStoredEvent>(cache.data(), cache.size()),
              seq,
              change_gen.load(),
              live,
              options.checkpoint_piece_bytes,
              stored_pieces[name],
              pieces,
              std::move(fold),
              head ? head->digest : nullptr,
              std::move(stream_head)};
  async::Runtime::current()->spawn(encode_detached(std::move(job), std::move(tx), done, requests_tx));
  pending_save = PendingSave{std::move(rx),       std::move(done), seq,
                             cached_events(),    main_row,        std::move(reply),
                             std::move(failure), name,            std::move(pieces),
                             std::move(fold_pieces), std::move(head)};
}

async::Task<void> Impl::settle_save() {
  if (!pending_save) co_return;
  PendingSave p = std::move(*pending_save);
  pending_save.reset();
  auto wait = p.rx.recv();
  auto outcome = co_await std::move(wait);
  Result<CheckpointWrite> write = outcome ? std::move(*outcome) : Result<CheckpointWrite>(fail(kStopped));
  if (std::exchange(flush_after_settle, false)) flush_requested.notify();
  if (write) {
    note_pieces(p.name, *p.pieces);
    if (p.main_row) note_pieces(kThingIndexFoldRow, *p.fold_pieces);
  }
  if (!write) {
    // Nothing was queued, so the stored tail still holds.
    if (p.head && head_save_outstanding == p.head->id) head_save_outstanding.reset();
    if (p.reply) {
      p.reply->send(fail(write.error()));
    } else {
      report(p.failure + write.error().message);
    }
    // No write follows for a start-up's hold to wait for.
    release_spare();
    co_return;
  }
  // Nothing moved the cache meanwhile, so the tail starts where the save
  // read it.
  if (p.main_row) start_tail(write->batch, p.seq, p.events, write->first_row_bytes());
  write->head = std::move(p.head);
  if (p.name == kRelayValidatedCheckpoint) {
    start_relay_tail(write->batch, p.seq, p.events, write->first_row_bytes());
    write->relay = true;
  }
  if (p.reply) {
    write_for(std::move(*write), std::move(*p.reply));
  } else {
    write->failure = std::move(p.failure);
    queue_write(std::move(*write));
  }
}

async::Task<Result<Impl::CheckpointWrite>> Impl::encode(std::string name, const ThingIndex& index,
                                                        std::span<const SharedStoredEvent> events, std::int64_t seq,
                                                        bool live) {
  // Its rows go after those of a full save in flight.
  auto settle = settle_save();
  co_await std::move(settle);
  const std::uint64_t gen = change_gen.load();
  // On the blocking pool: a large state takes seconds to write, and the
  // runtime's threads serve commands and queries meanwhile. The writer waits,
  // so the index and events stay as they are until it is done.
  std::size_t pieces = 0;
  FoldRowsJob fold;
  std::optional<SavedHead> head;
  if (live && name == kThingIndexCheckpoint) {
    // Only a save of the writer's own state has its fold; any other (a
    // replay's, saved before it goes live) removes the rows of the last.
    const bool whole_cache = !base_pending && events.data() == cache.data() && events.size() == cache.size();
    const ThingIndexFold* own = fold_of_cache();
    const bool of_cache = own && &own->index() == &index && whole_cache;
    fold = fold_rows_job(of_cache ? own : nullptr, seq);
    if (whole_cache) {
      head = saved_head_of(seq);
    } else if (events.data() != cache.data()) {
      // A replay's log, which replaces the cache once stored: its events
      // are the row's too.
      FoldStateStamp stamp{seq, events.size(), {}, 0};
      if (!events.empty()) {
        stamp.last_event_seq = events.back()->seq;
        stamp.last_event_id = std::string(id(events.back()->event));
      }
      head = saved_head_of(std::move(stamp));
    }
  }
  const std::size_t old_pieces = stored_pieces[name];
  auto job = [&]() {
    auto batch = checkpoint_batch(name, index, events, seq, options.checkpoint_piece_bytes, old_pieces, &pieces);
    if (batch && head) *head->digest = checkpoint_state_digest(*batch);
    if (batch) append_rows(*batch, fold.make());
    return batch;
  };
  auto task = async::spawn_blocking(std::move(job));
  auto batch = co_await std::move(task);
  if (!batch) {
    if (head && head_save_outstanding == head->id) head_save_outstanding.reset();
    co_return fail(batch.error());
  }
  note_pieces(name, pieces);
  if (fold.wanted) note_pieces(kThingIndexFoldRow, *fold.pieces);
  CheckpointWrite write{std::move(*batch), std::nullopt, live, false, gen, std::nullopt, {}, false, std::nullopt};
  if (live && name == kThingIndexCheckpoint) start_tail(write.batch, seq, events.size(), write.first_row_bytes());
  write.head = std::move(head);
  co_return write;
}

async::Task<Result<Impl::CheckpointWrite>> Impl::encode_live(std::string name, bool live) {
  // The save holds every cached event.
  auto base = take_base_events();
  if (!co_await std::move(base)) co_return fail(kHeadUnread);
  auto task = encode(std::move(name), live_index(), cache, last_applied_seq.load(), live);
  auto write = co_await std::move(task);
  co_return write;
}

async::Task<Result<void>> Impl::write_and_wait(CheckpointWrite write) {
  auto [tx, rx] = async::oneshot<Result<void>>();
  write.reply.emplace(std::move(tx));
  if (!queue_write(std::move(write))) co_return fail(kStopped);
  auto wait = rx.recv();
  auto reply = co_await std::move(wait);
  if (!reply) co_return fail(kStopped);
  co_return std::move(*reply);
}

void Impl::write_for(CheckpointWrite write, async::OneshotSender<Result<void>> reply) {
  write.reply.emplace(std::move(reply));
  queue_write(std::move(write));  // a stopped writer drops it: the caller sees kStopped
}

async::Task<void> Impl::write_in_background(std::string failure) {
  auto task = save_in_background(kThingIndexCheckpoint, true, std::nullopt, std::move(failure));
  co_await std::move(task);
}

async::Task<Result<void>> Impl::flush_checkpoint_now() {
  auto encoded = encode_live(kThingIndexCheckpoint, true);
  auto write = co_await std::move(encoded);
  if (!write) co_return fail(write.error());
  auto task = write_and_wait(std::move(*write));
  auto r = co_await std::move(task);
  co_return r;
}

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
    Result<void> r;
    std::atomic<bool>& broken = write.relay ? self->relay_tail_broken : self->tail_broken;
    if (write.tail && broken.load()) {
      // Its base or an earlier delta is not stored: a full save comes next.
      r = fail("an earlier checkpoint write failed");
    } else {
      auto task = self->checkpoints->write_batch(std::move(write.batch));
      r = co_await std::move(task);
    }
    if (!r && (write.live || write.relay)) broken.store(true);
    if (r && write.live) self->mark_written(write.gen);
    if (r && write.head) {
      // The row now holds those events: the writer may let the cache's go.
      {
        std::lock_guard lock(self->saved_mu);
        self->saved_head = std::move(write.head);
      }
      auto [tx, rx] = async::oneshot<Result<void>>();
      self->requests_tx.send(WriterRequest{WriterRequest::Kind::HeadSaved, nullptr, std::move(tx)});
    }
    // The start-up's write is the first one after it: stored or not, the
    // spare it held back may be made now.
    self->release_spare();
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
      async::Deadline window = self->options.env->deadline_after(self->options.flush_debounce);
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

}  // namespace orvane::projection
