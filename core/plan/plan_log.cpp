/*
 * Folds stored events in seq order into shared maps, and hands out snapshots that hold the same
 * maps by pointer. A change to a map that a snapshot still holds goes to a fresh copy, so readers
 * keep a stable view. Nothing here locks, so calls on one PlanFold must not overlap.
 */
#include "core/plan/plan_log.hpp"

#include <algorithm>
#include <atomic>

#include "core/base/timestamps.hpp"

namespace orvane::plan {
namespace {

// A map to change: copied first when a snapshot still holds it.
template <class T>
T& writable(std::shared_ptr<T>& p) {
  if (p.use_count() > 1) {
    p = std::make_shared<T>(*p);
  } else {
    // use_count() is a relaxed read. The fence orders the last reader's release of the map on
    // another thread before the in-place write.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *p;
}

}  // namespace

namespace {
// Only uniqueness matters, so relaxed increments are enough.
std::atomic<std::uint64_t> next_fold_id{1};
}  // namespace

PlanFold::PlanFold()
    : fold_id_(next_fold_id.fetch_add(1, std::memory_order_relaxed)),
      budgets_(std::make_shared<TimeBudgetFold>()),
      statuses_(std::make_shared<StatusMarks>()),
      do_dates_(std::make_shared<DoDateMarks>()),
      same_day_candidates_(std::make_shared<ThingSet>()),
      documents_(std::make_shared<DocumentState>()) {}

void PlanFold::apply(const StoredDomainEvent& stored) {
  // Replayed events are dropped: after seq 7, a second 7 or a late 5 changes nothing.
  if (started_ && stored.seq <= last_seq_) return;
  started_ = true;
  // Moves on even for event kinds the fold ignores, so the next snapshot reports the newer seq
  // over unchanged maps.
  last_seq_ = stored.seq;
  const DomainEvent& e = stored.event;
  // A snapshot nobody else holds keeps no map from being changed in place.
  if (published_ && published_.use_count() == 1) published_.reset();
  if (const auto* s = e.get_if<ThingStatusSet>()) {
    writable(statuses_)[s->thing_id].push_back({s->timestamp, s->status});
  } else if (const auto* a = e.get_if<DoDateAdded>()) {
    note_do_date(a->thing_id, writable(do_dates_)[a->thing_id].emplace_back(DoDateMark{a->do_date, a->timestamp}));
  } else if (const auto* m = e.get_if<DoDateModified>()) {
    note_do_date(m->thing_id, writable(do_dates_)[m->thing_id].emplace_back(DoDateMark{m->do_date, m->timestamp}));
  } else if (const auto* d = e.get_if<DocumentSpecSet>()) {
    writable(documents_)[d->thing_id] = d->spec_json;
  } else if (e.get_if<TimeBudgetCreated>() || e.get_if<TimeBudgetDefinitionSet>() || e.get_if<TimeBudgetArchived>()) {
    // Copy only when the event changes a record.
    if (budgets_.use_count() > 1) {
      TimeBudgetFold next = *budgets_;
      if (!next.apply(e)) return;
      budgets_ = std::make_shared<TimeBudgetFold>(std::move(next));
    } else if (!budgets_->apply(e)) {
      return;
    }
  } else {
    return;
  }
  published_.reset();
}

void PlanFold::note_do_date(const std::string& thing_id, const DoDateMark& mark) {
  // Under one offset, two instants share a local date only when they are
  // less than a day apart.
  auto named = parse_rfc3339(mark.do_date);
  auto set = parse_rfc3339(mark.timestamp);
  // A time that does not parse leaves the thing unmarked.
  if (!named || !set) return;
  const std::int64_t apart = named->unix_seconds - set->unix_seconds;
  // This is a coarse filter: a do date of midnight set at 09:00 the day before is 54000 seconds
  // apart and is kept. Exactly 86400 is not.
  if (apart > -86400 && apart < 86400 && !same_day_candidates_->contains(thing_id)) {
    writable(same_day_candidates_).insert(thing_id);
  }
}

void PlanFold::apply_all(std::span<const StoredDomainEvent> events) {
  for (const auto& stored : events) apply(stored);
}

// Marks the log as read up to seq and never moves back. After advance_to(12), apply skips an event
// 11.
void PlanFold::advance_to(std::int64_t seq) {
  if (!started_ || seq > last_seq_) {
    last_seq_ = std::max(last_seq_, seq);
    started_ = true;
  }
}

std::shared_ptr<const PlanSnapshot> PlanFold::snapshot() {
  if (published_ && published_->last_seq == last_seq_) return published_;
  auto snap = std::make_shared<PlanSnapshot>();
  // Copying the pointers raises their use counts, which is what makes writable() copy later.
  snap->budgets = budgets_;
  snap->statuses = statuses_;
  snap->do_dates = do_dates_;
  snap->same_day_candidates = same_day_candidates_;
  snap->documents = documents_;
  snap->last_seq = last_seq_;
  snap->fold_id = fold_id_;
  published_ = std::move(snap);
  return published_;
}

std::shared_ptr<const PlanSnapshot> fold_plan(std::span<const StoredDomainEvent> events) {
  PlanFold fold;
  fold.apply_all(events);
  if (!events.empty()) fold.advance_to(events.back().seq);
  // The snapshot shares ownership of the maps, so they outlive the local fold.
  return fold.snapshot();
}

}  // namespace orvane::plan
