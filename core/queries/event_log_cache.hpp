#pragma once
// EventLogCache: the parsed stored events of the whole log, kept between
// queries so that the kinds that fold the full log do not read and parse it
// again on every call.
//
// The log only grows, except on wipe and purge, which the event store marks
// by moving to a new invalidation generation. The cache holds one contiguous
// run of events for one generation; a loader brings it up to date by reading
// only what was stored after `snapshot().last_seq()` and appending it, and a
// generation change drops everything first.
//
// Thread-safe. Snapshots are immutable views that stay valid (and unchanged)
// for as long as they are held, while the cache keeps growing behind them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/events/domain.hpp"

namespace orvane {

// One consistent prefix of the log, in ascending sequence order.
class EventLogSnapshot {
 public:
  EventLogSnapshot() = default;

  std::span<const StoredDomainEvent> events() const {
    return storage_ ? std::span<const StoredDomainEvent>(storage_->data(), size_) : std::span<const StoredDomainEvent>();
  }
  std::size_t size() const { return size_; }
  // Sequence number of the last event, 0 when empty.
  std::int64_t last_seq() const { return size_ == 0 ? 0 : (*storage_)[size_ - 1].seq; }
  std::uint64_t generation() const { return generation_; }

 private:
  friend class EventLogCache;
  // Elements [0, size_) never change; the cache may append beyond size_
  // without reallocating, so the view stays valid.
  std::shared_ptr<const std::vector<StoredDomainEvent>> storage_;
  std::size_t size_ = 0;
  std::uint64_t generation_ = 0;
};

class EventLogCache {
 public:
  EventLogCache() = default;
  EventLogCache(const EventLogCache&) = delete;
  EventLogCache& operator=(const EventLogCache&) = delete;

  // What is cached now.
  EventLogSnapshot snapshot() const;

  // Appends events read from the store (ascending) for `generation`; events
  // at or below the last cached sequence are skipped, so loaders that race
  // may both append what they read. Events of another generation reset the
  // cache to that generation first.
  void append(std::uint64_t generation, std::span<const StoredDomainEvent> events);

  // Forgets everything (wipe, purge) and starts `generation`.
  void reset(std::uint64_t generation);

 private:
  void append_locked(std::span<const StoredDomainEvent> events);

  mutable std::mutex mu_;
  std::shared_ptr<std::vector<StoredDomainEvent>> storage_;
  std::size_t size_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace orvane
