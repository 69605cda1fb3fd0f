// Snapshot publishing. The writer publishes a new index as it installs it;
// after a change, the first read catches a spare buffer up through the
// journal, or copies the published buffer, outside the index lock: the
// writer and the readers of the current snapshot never wait for it.

#include "core/projection/thing_index_projection_impl.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/async/runtime.hpp"

namespace orvane::projection {

// The deleter of a published snapshot: hands the buffer back to its pool,
// unless it was made past the pool's room or belongs to an older epoch.
struct ReturnToPool {
  std::weak_ptr<SnapshotPool> pool;
  SnapshotBuffer* buffer;
  void operator()(const ThingIndex*) const {
    std::unique_ptr<SnapshotBuffer> owned(buffer);
    if (!owned->pooled) return;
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

using Impl = ThingIndexProjection::Impl;

namespace {

std::shared_ptr<const ThingIndex> share(const std::shared_ptr<SnapshotPool>& pool,
                                        std::unique_ptr<SnapshotBuffer> buffer) {
  const ThingIndex* index = &buffer->fold.index();
  SnapshotBuffer* raw = buffer.release();
  return std::shared_ptr<const ThingIndex>(index, ReturnToPool{pool, raw});
}

}  // namespace

std::size_t snapshot_buffer_limit(std::size_t buffer_bytes, std::size_t budget_bytes) {
  const std::size_t fit = budget_bytes / std::max<std::size_t>(buffer_bytes, 1);
  return std::clamp(fit, kMinSnapshotBuffers, kMaxSnapshotBuffers);
}

std::shared_ptr<const ThingIndex> Impl::current() const {
  {
    std::lock_guard lock(index_mu);
    if (!snapshot_stale) return snapshot;
  }
  // One reader catches up at a time; the others wait here for its result,
  // not on the index lock.
  std::lock_guard catching_up(publish_mu);
  while (true) {
    CatchUp plan;
    {
      std::lock_guard lock(index_mu);
      if (!snapshot_stale) return snapshot;
      plan = plan_catch_up();
    }
    std::unique_ptr<SnapshotBuffer> buffer = run_catch_up(plan);
    std::unique_ptr<SnapshotBuffer> unused;
    std::vector<std::unique_ptr<SnapshotBuffer>> too_old;
    std::shared_ptr<const ThingIndex> old;
    ThingIndex dropped;
    {
      std::lock_guard lock(index_mu);
      if (plan.epoch == pool_epoch()) {
        buffer->version = plan.target;
        // While the writer has applied nothing since, its fold reflects the
        // same events: the buffer takes its records, so that the two do not
        // each keep copies of the chunks both changed. The writer changes
        // its fold only under this lock.
        if (applied == plan.target && fold_live && !writer_fold_pending && !plan.of_fold) {
          buffer->fold.share_records(fold, dropped);
        }
        published_buffer = buffer.get();
        snapshot_pooled = buffer->pooled;
        old = std::exchange(snapshot, share(pool, std::move(buffer)));
        snapshot_stale = applied != plan.target;
        trim_journal(too_old);
        // It holds all the writer had applied when this read began; what
        // came since is the next read's to catch up, so a writer that keeps
        // applying never keeps a reader here.
        return snapshot;
      } else {
        // The writer installed a new index meanwhile; this buffer is of the
        // old one.
        unused = std::move(buffer);
      }
    }
  }
}

Impl::CatchUp Impl::plan_catch_up() const {
  CatchUp plan;
  plan.target = applied;
  std::shared_ptr<const ThingIndex> base = std::move(snapshot);
  const SnapshotBuffer* base_buffer = std::exchange(published_buffer, nullptr);
  const bool base_pooled = std::exchange(snapshot_pooled, false);
  {
    std::lock_guard lock(pool->mu);
    plan.epoch = pool->epoch;
  }
  plan.buffer = take_spare();
  if (!plan.buffer && base_pooled) {
    // The published buffer itself is a spare once no reader holds it.
    std::weak_ptr<const ThingIndex> watch = base;
    base.reset();
    plan.buffer = take_spare();
    if (!plan.buffer) base = watch.lock();
    // Neither: its last reader is handing it back right now.
    while (!plan.buffer && !base) {
      std::this_thread::yield();
      plan.buffer = take_spare();
    }
  }
  const std::uint64_t first = applied - journal.size();
  // Whatever the reader lets go of is freed outside the lock.
  plan.base = std::move(base);
  if (plan.buffer) {
    plan.from = plan.buffer->version;
  } else if (base_buffer && plan.base && journaling.load() && base_buffer->version >= first) {
    // Copied outside the lock from the published buffer, read-only while
    // `base` holds it. Within the pool's room the copy joins the pool.
    plan.base_buffer = base_buffer;
    plan.from = base_buffer->version;
    std::lock_guard lock(pool->mu);
    plan.pooled = pool->members.size() + pool->reserved < pool->limit;
    if (plan.pooled) {
      // Counted now, so that no other copy takes its room.
      plan.reserved = true;
      ++pool->reserved;
    }
  } else {
    // Nothing published to start from (the writer has not published since
    // its fold changed without a journal): the writer's fold is copied
    // here, the one copy made under the lock. With no buffer in the epoch
    // it becomes the epoch's published buffer, which the writer journals
    // for, instead of publishing a copy of its own.
    plan.buffer = std::make_unique<SnapshotBuffer>(SnapshotBuffer{fold, plan.epoch, applied, false});
    plan.from = applied;
    plan.of_fold = true;
    if (fold_live && !writer_fold_pending && !journaling.load()) {
      std::lock_guard lock(pool->mu);
      if (pool->members.empty() && pool->reserved == 0) {
        plan.buffer->pooled = true;
        pool->members.push_back(plan.buffer.get());
        pool->limit = snapshot_buffer_limit(plan.buffer->fold.estimated_bytes(), options.snapshot_budget_bytes);
        journaling.store(true);
      }
    }
    return plan;
  }
  plan.events.assign(journal.begin() + static_cast<std::ptrdiff_t>(plan.from - first), journal.end());
  return plan;
}

std::unique_ptr<SnapshotBuffer> Impl::run_catch_up(CatchUp& plan) const {
  std::unique_ptr<SnapshotBuffer> buffer = std::move(plan.buffer);
  if (buffer) {
    // The old snapshot may go back to the pool meanwhile.
    plan.base.reset();
  } else {
    // Without the keyless groups: this reader waits for the copy.
    buffer = std::make_unique<SnapshotBuffer>(
        SnapshotBuffer{plan.base_buffer->fold.copy_in_parallel(false), plan.epoch, plan.from, plan.pooled});
    plan.base.reset();
    std::lock_guard lock(pool->mu);
    // A new epoch cleared the members and the room taken; the buffer is
    // then freed with its last reader.
    if (plan.reserved && pool->epoch == plan.epoch) --pool->reserved;
    if (plan.pooled && pool->epoch == plan.epoch) {
      pool->members.push_back(buffer.get());
    } else {
      buffer->pooled = false;
    }
  }
  buffer->fold.apply_all(plan.events);
  return buffer;
}

std::uint64_t Impl::pool_epoch() const {
  std::lock_guard lock(pool->mu);
  return pool->epoch;
}

void Impl::publish(std::unique_ptr<SnapshotBuffer> buffer) {
  {
    std::lock_guard lock(pool->mu);
    buffer->epoch = pool->epoch;
    buffer->pooled = true;
    pool->members.push_back(buffer.get());
    pool->limit = snapshot_buffer_limit(buffer->fold.estimated_bytes(), options.snapshot_budget_bytes);
  }
  buffer->version = applied;
  published_buffer = buffer.get();
  journaling.store(true);
  snapshot = share(pool, std::move(buffer));
  snapshot_pooled = true;
  snapshot_stale = false;
}

void Impl::let_go_of_unread_buffers(std::size_t ahead) {
  std::vector<std::unique_ptr<SnapshotBuffer>> dropped;
  std::shared_ptr<const ThingIndex> old_snapshot;
  {
    std::lock_guard lock(index_mu);
    // Not while a reader catches up (it took the snapshot out) or the
    // writer's fold is not its own yet.
    if (!published_buffer || !snapshot || !fold_live || writer_fold_pending) return;
    if (applied - published_buffer->version + ahead < options.replay_at_most) return;
    {
      std::lock_guard pool_lock(pool->mu);
      // Each buffer of the epoch is a spare or the published one, and the
      // snapshot is held only here and by the spare copies under way (a new
      // epoch makes them drop what they copied).
      if (pool->members.size() != pool->spares.size() + (snapshot_pooled ? 1 : 0)) return;
      if (static_cast<std::size_t>(snapshot.use_count()) > 1 + pool->reserved) return;
    }
    reset_buffers(dropped);
    old_snapshot = std::move(snapshot);
    snapshot_stale = true;
  }
  // Each holds a count on every part of the fold: let go on the blocking
  // pool, side by side, while the writer goes on. A part is changed in place
  // once its last other holder let it go.
  auto* rt = async::Runtime::current();
  if (!rt) return;
  for (auto& buffer : dropped) rt->post_blocking([b = std::move(buffer)]() mutable { b.reset(); });
  if (old_snapshot) rt->post_blocking([held = std::move(old_snapshot)]() mutable { held.reset(); });
}

void Impl::prepare_spare() {
  if (spare_held_back.load()) return;
  std::shared_ptr<const ThingIndex> held;
  const SnapshotBuffer* source = nullptr;
  {
    std::lock_guard lock(index_mu);
    if (!snapshot_pooled || snapshot_stale || !published_buffer) return;
    std::lock_guard pool_lock(pool->mu);
    if (!pool->spares.empty() || pool->members.size() + pool->reserved >= pool->limit) return;
    ++pool->reserved;
    held = snapshot;
    source = published_buffer;
  }
  // The copy neither holds the lock nor keeps the writer waiting; the
  // published buffer stays read-only while `held` holds it, and in the pool
  // (so the journal reaches back to it) until the copy has joined.
  auto* rt = async::Runtime::current();
  auto job = [weak = std::weak_ptr<SnapshotPool>(pool), held, source, rt]() mutable {
    {
      // An index replaced before the copy began needs no spare.
      auto p = weak.lock();
      if (!p) return;
      std::lock_guard lock(p->mu);
      if (p->epoch != source->epoch) return;
    }
    // Given up on once the epoch ends (a catch-up let the buffers go, or a
    // new index went live): until the copy and `held` are let go, the
    // writer's fold shares every chunk with them, so it copies each one it
    // changes instead of changing it in place, beside the copy's threads.
    const auto ended = [&weak, epoch = source->epoch] {
      auto p = weak.lock();
      return !p || p->epoch.load() != epoch;
    };
    auto copy = std::make_unique<SnapshotBuffer>(
        SnapshotBuffer{source->fold.copy_in_parallel(true, ended), source->epoch, source->version, true});
    if (auto p = weak.lock()) {
      std::lock_guard lock(p->mu);
      if (p->epoch == copy->epoch) {
        --p->reserved;
        p->members.push_back(copy.get());
        p->spares.push_back(std::move(copy));
      }
    }
    // A copy of no use is let go beside the published buffer `held` may
    // be the last to hold: the writer's fold changes its parts in place
    // again once both are gone.
    if (copy && rt) rt->post_blocking([unused = std::move(copy)]() mutable { unused.reset(); });
    held.reset();
  };
  if (rt) {
    rt->post_blocking(std::move(job));
  } else {
    job();
  }
}

const ThingIndexFold* Impl::published_fold(const std::shared_ptr<const ThingIndex>& held) const {
  const ReturnToPool* back = std::get_deleter<ReturnToPool>(held);
  if (!back || back->buffer->version != applied || &back->buffer->fold.index() != held.get()) return nullptr;
  return &back->buffer->fold;
}

std::unique_ptr<SnapshotBuffer> Impl::take_spare() const {
  std::lock_guard lock(pool->mu);
  auto& spares = pool->spares;
  if (spares.empty()) return nullptr;
  auto newest = std::max_element(spares.begin(), spares.end(),
                                 [](const auto& a, const auto& b) { return a->version < b->version; });
  std::unique_ptr<SnapshotBuffer> buffer = std::move(*newest);
  spares.erase(newest);
  return buffer;
}

void Impl::trim_journal(std::vector<std::unique_ptr<SnapshotBuffer>>& too_old) const {
  std::uint64_t oldest = applied;
  if (published_buffer) oldest = std::min(oldest, published_buffer->version);
  {
    std::lock_guard lock(pool->mu);
    // A spare this far behind would replay about as slowly as a copy: it
    // goes, rather than keep the journal long for it.
    auto& spares = pool->spares;
    for (auto it = spares.begin(); it != spares.end();) {
      if (applied - (*it)->version > kMaxJournal / 2) {
        std::erase(pool->members, it->get());
        too_old.push_back(std::move(*it));
        it = spares.erase(it);
      } else {
        ++it;
      }
    }
    for (const SnapshotBuffer* b : pool->members) oldest = std::min(oldest, b->version);
  }
  while (applied - journal.size() < oldest) journal.pop_front();
}

void Impl::catch_up_in_background() {
  if (catching_up_in_background.exchange(true)) return;
  auto* rt = async::Runtime::current();
  auto self = weak_self.lock();
  if (!rt || !self) {
    catching_up_in_background.store(false);
    return;
  }
  // A read made on the blocking pool: it publishes a caught-up snapshot
  // and lets the journal go, while the writer goes on.
  rt->post_blocking([self = std::move(self)] {
    self->catching_up_in_background.store(false);
    // Nobody reads a stopped projection; the blocking pool is left to
    // whatever comes next.
    if (self->stopping.load()) return;
    (void)self->current();
  });
}

void Impl::reset_buffers(std::vector<std::unique_ptr<SnapshotBuffer>>& dropped) {
  {
    std::lock_guard lock(pool->mu);
    ++pool->epoch;
    dropped = std::move(pool->spares);
    pool->spares.clear();
    pool->members.clear();
    pool->reserved = 0;
  }
  journal.clear();
  journaling.store(false);
  snapshot_pooled = false;
  published_buffer = nullptr;
}

std::shared_ptr<const ThingIndex> ThingIndexProjection::get() const { return impl_->current(); }

}  // namespace orvane::projection
