#include "core/queries/event_log_cache.hpp"

#include <algorithm>

namespace orvane {

EventLogSnapshot EventLogCache::snapshot() const {
  std::lock_guard lock(mu_);
  EventLogSnapshot s;
  s.storage_ = storage_;
  s.size_ = size_;
  s.generation_ = generation_;
  return s;
}

void EventLogCache::reset(std::uint64_t generation) {
  std::lock_guard lock(mu_);
  // Snapshots keep the old storage alive; new events go to fresh storage.
  storage_.reset();
  size_ = 0;
  generation_ = generation;
}

void EventLogCache::append(std::uint64_t generation, std::span<const StoredDomainEvent> events) {
  std::lock_guard lock(mu_);
  if (generation != generation_) {
    storage_.reset();
    size_ = 0;
    generation_ = generation;
  }
  append_locked(events);
}

void EventLogCache::append_locked(std::span<const StoredDomainEvent> events) {
  const std::int64_t last = size_ == 0 ? 0 : (*storage_)[size_ - 1].seq;
  auto first = std::find_if(events.begin(), events.end(),
                            [&](const StoredDomainEvent& e) { return size_ == 0 || e.seq > last; });
  const std::size_t incoming = static_cast<std::size_t>(events.end() - first);
  if (incoming == 0) return;
  if (!storage_ || storage_->capacity() - size_ < incoming) {
    // Elements held by snapshots may not move, so growing means a new run
    // with room to spare; the old one lives on while snapshots hold it.
    auto grown = std::make_shared<std::vector<StoredDomainEvent>>();
    grown->reserve(std::max<std::size_t>({64, (size_ + incoming) * 3 / 2}));
    if (storage_) {
      if (storage_.use_count() == 1) {
        std::move(storage_->begin(), storage_->begin() + static_cast<std::ptrdiff_t>(size_),
                  std::back_inserter(*grown));
      } else {
        grown->insert(grown->end(), storage_->begin(), storage_->begin() + static_cast<std::ptrdiff_t>(size_));
      }
    }
    storage_ = std::move(grown);
  }
  // Within capacity: no reallocation, so snapshot views stay valid.
  storage_->insert(storage_->end(), first, events.end());
  size_ = storage_->size();
}

}  // namespace orvane
