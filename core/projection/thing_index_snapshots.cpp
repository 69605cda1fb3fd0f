// Snapshot publishing: a read after a change catches a free buffer up
// through the journal, or copies the writer's fold.

#include "core/projection/thing_index_projection_impl.hpp"

#include <algorithm>
#include <utility>

namespace orvane::projection {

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

using Impl = ThingIndexProjection::Impl;

std::shared_ptr<const ThingIndex> Impl::current() const {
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

void Impl::publish(std::unique_ptr<SnapshotBuffer> buffer) {
  {
    std::lock_guard lock(pool->mu);
    buffer->epoch = pool->epoch;
    pool->members.push_back(buffer.get());
  }
  buffer->version = applied;
  published_buffer = buffer.get();
  journaling = true;
  const ThingIndex* index = &buffer->fold.index();
  SnapshotBuffer* raw = buffer.release();
  snapshot = std::shared_ptr<const ThingIndex>(index, ReturnToPool{pool, raw});
  snapshot_pooled = true;
  snapshot_stale = false;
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

std::unique_ptr<SnapshotBuffer> Impl::new_buffer() const {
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

void Impl::trim_journal() const {
  std::uint64_t oldest = applied;
  {
    std::lock_guard lock(pool->mu);
    for (const SnapshotBuffer* b : pool->members) oldest = std::min(oldest, b->version);
  }
  while (applied - journal.size() < oldest) journal.pop_front();
}

void Impl::reset_buffers(std::vector<std::unique_ptr<SnapshotBuffer>>& dropped) {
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

std::shared_ptr<const ThingIndex> ThingIndexProjection::get() const { return impl_->current(); }

}  // namespace orvane::projection
