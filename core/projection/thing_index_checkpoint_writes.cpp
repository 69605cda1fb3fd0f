// Checkpoint writes: encoding the live state, the writer task that stores
// the rows in order, and the debounced flusher.

#include "core/async/env.hpp"
#include "core/async/runtime.hpp"
#include "core/projection/thing_index_projection_impl.hpp"

namespace orvane::projection {
namespace {

Result<ProjectionCheckpointRow> checkpoint_row(std::string name, const ThingIndex& index,
                                               const std::vector<StoredDomainEvent>& events, std::int64_t seq) {
  auto state = write_checkpoint_state(index, events);
  if (!state) return fail(state.error());
  return ProjectionCheckpointRow{std::move(name),  kThingIndexLogicVersion, kThingIndexStreamSchemaVersion, seq, seq,
                                 std::move(*state)};
}

}  // namespace

using Impl = ThingIndexProjection::Impl;

async::Task<Result<Impl::CheckpointWrite>> Impl::encode(std::string name, const ThingIndex& index,
                                                         const std::vector<StoredDomainEvent>& events,
                                                         std::int64_t seq, bool live) {
  const std::uint64_t gen = change_gen.load();
  // On the blocking pool: a large state takes seconds to write, and the
  // runtime's threads serve commands and queries meanwhile. The writer waits,
  // so the index and events stay as they are until it is done.
  auto job = [&]() { return checkpoint_row(std::move(name), index, events, seq); };
  auto task = async::spawn_blocking(std::move(job));
  auto row = co_await std::move(task);
  if (!row) co_return fail(row.error());
  CheckpointWrite write{CheckpointBatch{}, live, false, gen, std::nullopt, {}};
  const bool main_row = live && row->projection_name == kThingIndexCheckpoint;
  write.batch.upserts.push_back(std::move(*row));
  if (main_row) start_tail(write.batch, seq, events.size());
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
  auto encoded = encode_live(kThingIndexCheckpoint, true);
  auto write = co_await std::move(encoded);
  if (!write) {
    report(failure + write.error().message);
    co_return;
  }
  write->failure = std::move(failure);
  writes_tx.send(std::move(*write));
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
