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

constexpr std::string_view kProgressField = "@formProgress";

}  // namespace

std::vector<std::string> form_progress_wait_targets(const json::Tree& progress) {
  std::vector<std::string> out;
  if (!progress.is_object()) return out;
  auto waiting = progress.find("waiting");
  if (waiting == progress.end() || !waiting->is_object()) return out;
  for (const auto& [box, rec] : waiting->items()) {
    if (!rec.is_object()) continue;
    auto on = rec.find("waitingForThingId");
    if (on != rec.end() && on->is_string()) out.push_back(on->get<std::string>());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

GovernedFold::GovernedFold()
    : availability_(std::make_shared<views::AvailabilityMap>()),
      attention_(std::make_shared<views::AttentionMap>()),
      stock_(std::make_shared<views::StockLedger>()),
      waits_(std::make_shared<WaitIndex>()) {}

void GovernedFold::note_waits(const std::string& thing_id) {
  std::vector<std::string> now;
  if (const GovernedThing* thing = state_.get(thing_id)) {
    if (auto it = thing->fields.find(kProgressField); it != thing->fields.end()) {
      now = form_progress_wait_targets(it->second);
    }
  }
  auto before_it = waiting_on_.find(thing_id);
  static const std::vector<std::string> kNone;
  const std::vector<std::string>& before = before_it == waiting_on_.end() ? kNone : before_it->second;
  if (before == now) return;
  // The published snapshot is dropped first, so the map is only copied
  // while a caller still holds an older one.
  published_.reset();
  WaitIndex& waits = writable(waits_);
  for (const auto& target : before) {
    if (std::binary_search(now.begin(), now.end(), target)) continue;
    auto entry = waits.find(target);
    if (entry == waits.end()) continue;
    auto& ids = entry->second;
    auto at = std::lower_bound(ids.begin(), ids.end(), thing_id);
    if (at != ids.end() && *at == thing_id) ids.erase(at);
    if (ids.empty()) waits.erase(entry);
  }
  for (const auto& target : now) {
    if (std::binary_search(before.begin(), before.end(), target)) continue;
    auto& ids = waits[target];
    auto at = std::lower_bound(ids.begin(), ids.end(), thing_id);
    if (at == ids.end() || *at != thing_id) ids.insert(at, thing_id);
  }
  if (now.empty()) {
    if (before_it != waiting_on_.end()) waiting_on_.erase(before_it);
  } else {
    waiting_on_.insert_or_assign(thing_id, std::move(now));
  }
}

void GovernedFold::apply(const StoredDomainEvent& stored) {
  if (started_ && stored.seq <= last_seq_) return;
  started_ = true;
  last_seq_ = stored.seq;
  ++events_folded_;
  const DomainEvent& e = stored.event;
  if (is_governed_event(e)) {
    apply_governed_event(state_, e, &docs_);
    if (const auto* set = e.get_if<ThingFieldValueSet>(); set && set->field_id == kProgressField) {
      note_waits(set->thing_id);
    } else if (const auto* cleared = e.get_if<ThingFieldValueCleared>();
               cleared && cleared->field_id == kProgressField) {
      note_waits(cleared->thing_id);
    }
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
  snap->waits = waits_;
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
  auto snapshot = co_await std::move(task);
  if (snapshot) {
    std::lock_guard lock(latest_mu_);
    if (!latest_ || latest_->last_seq <= (*snapshot)->last_seq) latest_ = *snapshot;
  }
  co_return snapshot;
}

std::shared_ptr<const GovernedSnapshot> GovernedLog::latest() const {
  std::lock_guard lock(latest_mu_);
  return latest_;
}

}  // namespace orvane::governed
