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
  std::span<const StoredDomainEvent> events;
  std::int64_t seq = 0;
  std::uint64_t gen = 0;
  bool live = false;
  std::size_t max_piece = 0, old_pieces = 0;
  std::shared_ptr<std::size_t> pieces;
};

async::Task<void> encode_detached(SaveJob job, async::OneshotSender<Result<Impl::CheckpointWrite>> out,
                                  std::shared_ptr<std::atomic<bool>> done, async::UnboundedSender<WriterRequest> nudge) {
  auto encode = [&]() {
    return checkpoint_batch(job.name, *job.index, job.events, job.seq, job.max_piece, job.old_pieces,
                            job.pieces.get());
  };
  auto task = async::spawn_blocking(std::move(encode));
  auto batch = co_await std::move(task);
  job.index.reset();
  Result<Impl::CheckpointWrite> result;
  if (!batch) {
    result = fail(batch.error());
  } else {
    result = Impl::CheckpointWrite{std::move(*batch), job.live, false, job.gen, std::nullopt, {}};
  }
  out.send(std::move(result));
  done->store(true);
  // Wakes the writer to queue the rows; a stopped writer settles on its way out.
  auto [tx, rx] = async::oneshot<Result<void>>();
  nudge.send(WriterRequest{WriterRequest::Kind::Settle, nullptr, std::move(tx)});
}

}  // namespace

async::Task<void> Impl::save_in_background(std::string name, bool live,
                                           std::optional<async::OneshotSender<Result<void>>> reply,
                                           std::string failure) {
  auto settle = settle_save();
  co_await std::move(settle);
  const std::size_t room = std::max(kMinCacheRoom, cache.size() / 8);
  if (cache.capacity() - cache.size() < room / 2) cache.reserve(cache.size() + room);
  auto [tx, rx] = async::oneshot<Result<CheckpointWrite>>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  const std::int64_t seq = last_applied_seq.load();
  const bool main_row = live && name == kThingIndexCheckpoint;
  auto pieces = std::make_shared<std::size_t>(0);
  SaveJob job{name,
              current(),
              std::span<const StoredDomainEvent>(cache.data(), cache.size()),
              seq,
              change_gen.load(),
              live,
              options.checkpoint_piece_bytes,
              stored_pieces[name],
              pieces};
  async::Runtime::current()->spawn(encode_detached(std::move(job), std::move(tx), done, requests_tx));
  pending_save = PendingSave{std::move(rx),       std::move(done), seq, cache.size(), main_row, std::move(reply),
                             std::move(failure), name,            std::move(pieces)};
}

async::Task<void> Impl::settle_save() {
  if (!pending_save) co_return;
  PendingSave p = std::move(*pending_save);
  pending_save.reset();
  auto wait = p.rx.recv();
  auto outcome = co_await std::move(wait);
  Result<CheckpointWrite> write = outcome ? std::move(*outcome) : Result<CheckpointWrite>(fail(kStopped));
  if (std::exchange(flush_after_settle, false)) flush_requested.notify();
  if (write) note_pieces(p.name, *p.pieces);
  if (!write) {
    // Nothing was queued, so the stored tail still holds.
    if (p.reply) {
      p.reply->send(fail(write.error()));
    } else {
      report(p.failure + write.error().message);
    }
    co_return;
  }
  // Nothing moved the cache meanwhile, so the tail starts where the save
  // read it.
  if (p.main_row) start_tail(write->batch, p.seq, p.events);
  if (p.reply) {
    write_for(std::move(*write), std::move(*p.reply));
  } else {
    write->failure = std::move(p.failure);
    writes_tx.send(std::move(*write));
  }
}

async::Task<Result<Impl::CheckpointWrite>> Impl::encode(std::string name, const ThingIndex& index,
                                                        std::span<const StoredDomainEvent> events, std::int64_t seq,
                                                        bool live) {
  // Its rows go after those of a full save in flight.
  auto settle = settle_save();
  co_await std::move(settle);
  const std::uint64_t gen = change_gen.load();
  // On the blocking pool: a large state takes seconds to write, and the
  // runtime's threads serve commands and queries meanwhile. The writer waits,
  // so the index and events stay as they are until it is done.
  std::size_t pieces = 0;
  auto job = [&]() {
    return checkpoint_batch(name, index, events, seq, options.checkpoint_piece_bytes, stored_pieces[name], &pieces);
  };
  auto task = async::spawn_blocking(std::move(job));
  auto batch = co_await std::move(task);
  if (!batch) co_return fail(batch.error());
  note_pieces(name, pieces);
  CheckpointWrite write{std::move(*batch), live, false, gen, std::nullopt, {}};
  if (live && name == kThingIndexCheckpoint) start_tail(write.batch, seq, events.size());
  co_return write;
}

async::Task<Result<Impl::CheckpointWrite>> Impl::encode_live(std::string name, bool live) {
  auto task = encode(std::move(name), live_index(), cache, last_applied_seq.load(), live);
  auto write = co_await std::move(task);
  co_return write;
}

async::Task<Result<void>> Impl::write_and_wait(CheckpointWrite write) {
  auto [tx, rx] = async::oneshot<Result<void>>();
  write.reply.emplace(std::move(tx));
  if (!writes_tx.send(std::move(write))) co_return fail(kStopped);
  auto wait = rx.recv();
  auto reply = co_await std::move(wait);
  if (!reply) co_return fail(kStopped);
  co_return std::move(*reply);
}

void Impl::write_for(CheckpointWrite write, async::OneshotSender<Result<void>> reply) {
  write.reply.emplace(std::move(reply));
  writes_tx.send(std::move(write));  // a stopped writer drops it: the caller sees kStopped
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
    if (write.tail && self->tail_broken.load()) {
      // Its base or an earlier delta is not stored: a full save comes next.
      r = fail("an earlier checkpoint write failed");
    } else {
      auto task = self->checkpoints->write_batch(std::move(write.batch));
      r = co_await std::move(task);
    }
    if (!r && write.live) self->tail_broken.store(true);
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
