// ThingIndexProjection's public calls and the projection's task: the
// start-up, then following the store and serving requests.

#include <algorithm>
#include <random>
#include <stdexcept>

#include "core/async/broadcast.hpp"
#include "core/async/env.hpp"
#include "core/async/runtime.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection_impl.hpp"
#include "core/store/event_store.hpp"

namespace orvane::projection {
namespace {

constexpr auto kCaughtUpRecheck = std::chrono::milliseconds(25);

using Impl = ThingIndexProjection::Impl;

// A rebuild whose failure is only reported, prefixed by `failure`.
async::Task<void> rebuild_reporting(std::shared_ptr<Impl> self, std::shared_ptr<EventStore> store,
                                    std::string failure) {
  auto task = self->rebuild_from_event_store(std::move(store), Impl::RebuildWrite::InBackground);
  auto r = co_await std::move(task);
  if (!r) report(failure + r.error().message);
}

// The catch-up after a lag; false (reported, prefixed by `failure`) when it
// failed.
async::Task<bool> catch_up_reporting(std::shared_ptr<Impl> self, std::shared_ptr<EventStore> store,
                                     std::string failure) {
  auto task = self->catch_up_from_store(std::move(store));
  auto r = co_await std::move(task);
  if (!r) report(failure + r.error().message);
  co_return r.has_value();
}

// Drops the stored-event broadcasts queued so far, before a read of the
// whole store. Each was sent once its row was committed, so the read holds
// it unless the row left the store since (a wipe, a purge, a move): folded
// after the read, such a row would come back, and a seq of the wiped log
// would pass over the new log's events numbered below it.
void drop_queued(async::BroadcastReceiver<SharedStoredEvent>& events) {
  while (auto queued = events.try_take()) {
    // A close is seen again at the next poll.
    if (!std::holds_alternative<SharedStoredEvent>(*queued) && !std::holds_alternative<async::Lagged>(*queued)) break;
  }
}

async::Task<void> run_projection_task(std::shared_ptr<Impl> self, std::shared_ptr<EventStore> store,
                                      async::Runtime* runtime) {
  auto events = store->subscribe();
  auto invalidations = store->subscribe_invalidation();
  Signal::Listener stop(self->stop);
  self->base_store = store;
  {
    auto load = self->load_checkpoint_named_if_valid(kThingIndexCheckpoint, store);
    auto loaded = co_await std::move(load);
    if (!loaded) report("load checkpoint failed: " + loaded.error().message);
  }
  {
    auto catch_up = self->catch_up_from_checkpoint_or_rebuild(store);
    auto r = co_await std::move(catch_up);
    if (!r) report("initial catch-up/rebuild failed: " + r.error().message);
  }
  self->restoring.store(false);
  self->caught_up.notify();
  if (const auto& sink = self->notifier->event_sink()) sink->emit_json("sync:thing-index-ready", json::Tree(nullptr));
  // A fold restored from its saved form (or a replay that kept no events)
  // goes live without the events of the checkpoint: they are read only for
  // a step that needs them (take_base_events).
  self->start_writer_copy();
  {
    // Readers already have the start-up's index; the writer's own copy is
    // made now rather than with the first change, and before the checkpoint
    // write, which commands need not wait for.
    auto own = self->ensure_writer_fold();
    co_await std::move(own);
  }
  {
    auto task = self->write_after_start();
    co_await std::move(task);
    self->drop_head_if_saved();
  }
  self->running.fetch_add(1);
  runtime->spawn(run_checkpoint_flusher(self));

  // Set while events the broadcast lost are not applied yet: a failed
  // catch-up is tried again with the next stored event rather than folding
  // past a gap.
  bool behind = false;

  std::minstd_rand rng(std::random_device{}());
  bool following = true;
  // A relay-validated mark waits for what the store had already queued when
  // it came: its caller stored (or moved) the events it validates before
  // asking, and a mark served first would save the index without them.
  std::optional<WriterRequest> mark;
  int mark_waits = 0;
  while (!self->stopping.load()) {
    std::optional<async::BroadcastRecv<SharedStoredEvent>> stored;
    std::optional<async::BroadcastRecv<EventStoreInvalidation>> invalidation;
    std::optional<std::optional<WriterRequest>> request;
    bool mark_due = false;
    if (mark) {
      // The store's queue first; bounded, so that steady writes cannot hold
      // the mark back for good.
      if (following && mark_waits-- > 0) {
        invalidation = invalidations.try_take();
        if (!invalidation) stored = events.try_take();
      }
      if (!stored && !invalidation) {
        request.emplace(std::move(mark));
        mark.reset();
        mark_due = true;
      }
    } else {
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
    }

    if (request) {
      if (!*request) break;
      if ((*request)->kind == WriterRequest::Kind::MarkRelayValidated && following && !mark_due) {
        mark = std::move(**request);
        mark_waits = 4;
        continue;
      }
      if ((*request)->kind == WriterRequest::Kind::Rebuild && (*request)->store == store) drop_queued(events);
      auto task = self->serve(std::move(**request));
      co_await std::move(task);
      self->drop_head_if_saved();
    } else if (stored) {
      if (auto* first_event = std::get_if<SharedStoredEvent>(&*stored)) {
        std::vector<SharedStoredEvent> list{std::move(*first_event)};
        std::optional<async::Lagged> lag;
        while (auto more = events.try_take()) {
          if (auto* e = std::get_if<SharedStoredEvent>(&*more)) {
            list.push_back(std::move(*e));
            continue;
          }
          if (auto* l = std::get_if<async::Lagged>(&*more)) lag = *l;
          // A close is seen again at the next poll.
          break;
        }
        if (behind) {
          // What the list holds is read again with the rows before it.
          auto task = catch_up_reporting(self, store, "catch-up after lag failed: ");
          behind = !co_await std::move(task);
        } else {
          auto apply = self->apply_stored_event_batch(std::move(list));
          co_await std::move(apply);
        }
        if (lag) {
          report("lagged by " + std::to_string(lag->missed) + "; rebuilding");
          auto task = catch_up_reporting(self, store, "catch-up after lag failed: ");
          behind = !co_await std::move(task);
        }
      } else if (auto* l = std::get_if<async::Lagged>(&*stored)) {
        report("lagged by " + std::to_string(l->missed) + "; rebuilding");
        auto task = catch_up_reporting(self, store, "catch-up after lag failed: ");
        behind = !co_await std::move(task);
      } else {
        following = false;
      }
    } else if (invalidation) {
      if (std::holds_alternative<EventStoreInvalidation>(*invalidation)) {
        // The new index goes live before its checkpoint is written:
        // commands waiting for the index need not wait for the write too.
        drop_queued(events);
        auto inv = self->invalidate();
        auto r = co_await std::move(inv);
        if (r) {
          auto rb = self->rebuild_from_event_store(store, Impl::RebuildWrite::InBackground);
          r = co_await std::move(rb);
        }
        behind = behind && !r;
        if (!r) report("invalidation rebuild failed: " + r.error().message);
      } else if (std::holds_alternative<async::Lagged>(*invalidation)) {
        auto task = rebuild_reporting(self, store, "rebuild after invalidation lag failed: ");
        co_await std::move(task);
      } else {
        following = false;
      }
    } else if (following) {
      self->writer_waiting.store(true);
      co_await async::WaitAny<async::BroadcastReceiver<SharedStoredEvent>,
                              async::BroadcastReceiver<EventStoreInvalidation>, async::UnboundedReceiver<WriterRequest>,
                              Signal::Listener>(events, invalidations, self->requests_rx, stop);
      self->writer_waiting.store(false);
    } else {
      self->writer_waiting.store(true);
      co_await async::WaitAny<async::UnboundedReceiver<WriterRequest>, Signal::Listener>(self->requests_rx, stop);
      self->writer_waiting.store(false);
    }

    if (!following && store) {
      // A closed channel ends the following; the writer keeps serving
      // requests (flushes, rebuilds) until the projection stops.
      events = {};
      invalidations = {};
      store.reset();
    }
  }
  {
    // A full save in flight reads the cache: it ends before the writer does.
    auto settle = self->settle_save();
    co_await std::move(settle);
  }
  // Queued requests are dropped with the receiver: their callers see kStopped.
  self->requests_rx = {};
  self->base_store.reset();
  self->finished();
}

}  // namespace

std::shared_ptr<ThingIndexProjection> ThingIndexProjection::open(std::shared_ptr<ProjectionCheckpointStore> checkpoints,
                                                                 std::shared_ptr<sync::DomainImportNotifier> notifier,
                                                                 Options options) {
  auto impl = std::make_shared<Impl>();
  impl->weak_self = impl;
  impl->checkpoints = std::move(checkpoints);
  impl->notifier = std::move(notifier);
  impl->options = options;
  if (!impl->options.env) impl->options.env = system_env();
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
  // Until the start-up's index is installed, no seq it takes (a
  // checkpoint's, before its events are folded or checked) is caught up.
  impl_->restoring.store(true);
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

std::size_t ThingIndexProjection::requests_queued() const { return impl_->requests_rx.size(); }
bool ThingIndexProjection::writer_waiting() const { return impl_->writer_waiting.load(); }

std::int64_t ThingIndexProjection::last_applied_seq() const {
  return impl_->restoring.load() ? 0 : impl_->last_applied_seq.load();
}

async::Task<Result<bool>> ThingIndexProjection::is_caught_up(std::shared_ptr<EventStore> store) {
  if (impl_->restoring.load()) co_return false;
  auto task = store->head_seq();
  auto head = co_await std::move(task);
  if (!head) co_return fail(head.error().message());
  const std::int64_t applied = impl_->last_applied_seq.load();
  // A start-up may have begun while the head was read: its seq is not yet
  // the index's.
  if (impl_->restoring.load()) co_return false;
  co_return applied >= *head;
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
  Env& env = *impl->options.env;
  const auto deadline = env.monotonic_now() + limit;
  while (true) {
    const auto now = env.monotonic_now();
    if (now >= deadline) {
      auto task = check();
      auto r = co_await std::move(task);
      co_return r&&* r;
    }
    const auto remaining = deadline - now;
    async::Deadline tick = env.deadline_after(std::min<async::Clock::duration>(remaining, kCaughtUpRecheck));
    if (!progress.try_take() && !tick.try_take()) {
      co_await async::WaitAny<Signal::Listener, async::Deadline>(progress, tick);
      progress.try_take();
    }
    auto task = check();
    auto r = co_await std::move(task);
    if (r && *r) co_return true;
  }
}

struct ThingIndexProjection::ChangeListener::State {
  std::shared_ptr<Impl> impl;  // keeps the signal alive
  Signal::Listener listener;
};

std::optional<std::monostate> ThingIndexProjection::ChangeListener::try_take() { return state_->listener.try_take(); }
void ThingIndexProjection::ChangeListener::arm(async::WaitStatePtr w) { state_->listener.arm(std::move(w)); }
void ThingIndexProjection::ChangeListener::disarm(const async::WaitState* w) { state_->listener.disarm(w); }

ThingIndexProjection::ChangeListener ThingIndexProjection::listen_for_changes() const {
  ChangeListener out;
  out.state_ = std::make_shared<ChangeListener::State>(ChangeListener::State{impl_, Signal::Listener(impl_->caught_up)});
  return out;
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

}  // namespace orvane::projection
