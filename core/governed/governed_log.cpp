#include "core/governed/governed_log.hpp"

#include <algorithm>
#include <atomic>

#include "core/events/domain.hpp"
#include "core/projection/live_log_fold.hpp"
#include "core/store/event_store.hpp"

namespace orvane::governed {
namespace {

// A map to change: copied first when a snapshot still holds it.
template <class T>
T& writable(std::shared_ptr<T>& p) {
  if (!p) {
    p = std::make_shared<T>();
  } else if (p.use_count() > 1) {
    p = std::make_shared<T>(*p);
  } else {
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *p;
}

}  // namespace

GovernedFold::GovernedFold()
    : availability_(std::make_shared<views::AvailabilityMap>()),
      attention_(std::make_shared<views::AttentionMap>()),
      stock_(std::make_shared<views::StockLedger>()) {}

void GovernedFold::apply(const StoredDomainEvent& stored) {
  if (started_ && stored.seq <= last_seq_) return;
  started_ = true;
  last_seq_ = stored.seq;
  ++events_folded_;
  const DomainEvent& e = stored.event;
  if (is_governed_event(e)) {
    apply_governed_event(state_, e, &docs_);
  } else if (e.get_if<ThingsCollectionDefinitionAvailabilitySet>()) {
    views::fold_availability(writable(availability_), e);
  } else if (e.get_if<ThingsCollectionAttentionSet>()) {
    views::fold_attention(writable(attention_), e);
  } else if (const auto* adjusted = e.get_if<CollectionStockAdjusted>()) {
    auto& lines = writable(writable(stock_)[adjusted->things_collection_thing_id]);
    views::fold_stock_adjustment(lines, *adjusted, views::unit_measures_of(state_));
  } else {
    return;
  }
  published_.reset();
}

void GovernedFold::apply_all(std::span<const StoredDomainEvent> events) {
  for (const auto& stored : events) apply(stored);
}

void GovernedFold::advance_to(std::int64_t seq) {
  if (!started_ || seq > last_seq_) {
    last_seq_ = std::max(last_seq_, seq);
    started_ = true;
  }
}

std::shared_ptr<const GovernedSnapshot> GovernedFold::snapshot() {
  if (published_ && published_->last_seq == last_seq_ && published_->events_folded == events_folded_) {
    return published_;
  }
  auto snap = std::make_shared<GovernedSnapshot>();
  snap->state = state_;
  snap->availability = availability_;
  snap->attention = attention_;
  snap->stock = stock_;
  snap->last_seq = last_seq_;
  snap->events_folded = events_folded_;
  published_ = std::move(snap);
  return published_;
}

GovernedLog::GovernedLog(std::shared_ptr<EventStore> store)
    : live_(std::make_unique<projection::LiveLogFold<GovernedFold>>(std::move(store), [] { return GovernedFold(); })) {}

GovernedLog::~GovernedLog() = default;

async::Task<Result<std::shared_ptr<const GovernedSnapshot>>> GovernedLog::current() {
  auto task = live_->current();
  co_return co_await std::move(task);
}

}  // namespace orvane::governed
