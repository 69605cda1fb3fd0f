#include "core/sync/export_engine.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core/base/trace.hpp"
#include "core/projection/replication_allow_list.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/state/app_state.hpp"
#include "core/store/event_store.hpp"
#include "core/sync/envelope.hpp"
#include "core/sync/sync_engine.hpp"

namespace orvane::sync {

namespace {

constexpr std::string_view kTrace = "orvane_core::trace";

// The envelope of one eligible event under `root`, and its wire text.
Result<std::pair<SyncEnvelope, std::string>> encode(const DomainEvent& event, const std::string& root,
                                                    const std::string& install_id, std::int64_t seq) {
  auto envelope = SyncEnvelope::from_domain_event(event, root, install_id, seq);
  if (!envelope) return fail(std::move(envelope.error()));
  auto json = envelope->to_json();
  if (!json) return fail(std::move(json.error()));
  return std::pair(std::move(*envelope), std::move(*json));
}

// Builds and queues the envelope of one eligible event under `root`.
async::Task<Result<InsertPendingResult>> enqueue(std::shared_ptr<ExportProjection> outbox, const DomainEvent& event,
                                                 std::string root, std::string install_id, std::int64_t seq) {
  auto encoded = encode(event, root, install_id, seq);
  if (!encoded) co_return fail(std::move(encoded.error()));
  auto insert = outbox->insert_pending(encoded->first.envelope_id, encoded->first.thing_id, root,
                                       std::move(encoded->second));
  co_return co_await std::move(insert);
}

// Whether the parent links above `thing` come back to a thing already passed.
bool in_parent_loop(const ThingIndex& index, std::string_view thing) {
  std::unordered_set<std::string> seen;
  std::string current(thing);
  while (seen.size() <= index.parent_by_child.size()) {
    if (!seen.insert(current).second) return true;
    auto it = index.parent_by_child.find(current);
    if (it == index.parent_by_child.end() || it->second.empty()) return false;
    current = it->second;
  }
  return true;
}

// Own events held for no outbox row yet that lie in a parent loop: a thing's
// creation came in after them and links it below one of them (a move made
// before the creation arrived, into a thing under it). Every other device
// holds the creation first, as the relay filed it, and leaves the own move
// out. The held events go to the end of the store, where the relay will
// file them; the index then leaves the move out here too and places them
// (its rebuild after the move has them judged again). Once per store head,
// so that a loop no move of the held events undoes is not moved round
// again until something new is stored.
async::Task<void> move_held_out_of_loops(const ExportEngine& engine, const std::vector<StoredDomainEvent>& held,
                                         std::int64_t& moved_at_head) {
  if (held.empty() || !engine.event_store) co_return;
  const auto index = engine.thing_index_projection->get();
  const bool looped =
      std::ranges::any_of(held, [&](const StoredDomainEvent& e) { return in_parent_loop(*index, thing_id(e.event)); });
  if (!looped) co_return;
  auto head_task = engine.event_store->head_seq();
  auto head = co_await std::move(head_task);
  if (!head || *head == moved_at_head) co_return;
  std::vector<std::string> ids;
  std::unordered_set<std::string> listed;
  for (const auto& e : held) {
    std::string event_id(id(e.event));
    if (listed.insert(event_id).second) ids.push_back(std::move(event_id));
  }
  const std::size_t count = ids.size();
  auto move = engine.event_store->move_events_to_end("", std::move(ids));
  auto seqs = co_await std::move(move);
  if (!seqs) {
    std::fprintf(stderr, "[export_engine] moving held events failed: %s\n", seqs.error().message().c_str());
    co_return;
  }
  auto after_task = engine.event_store->head_seq();
  auto after = co_await std::move(after_task);
  moved_at_head = after ? *after : *head;
  trace::warn(kTrace, "export moved own events out of a parent loop", {{"events", std::to_string(count)}});
}

// Holds the store only while it reads: the task ends once the store's
// broadcast closes, which a held store would never let happen.
async::Task<void> export_task(ExportEngine engine, std::weak_ptr<EventStore> weak_store, SyncTasks::Member) {
  async::BroadcastReceiver<SharedStoredEvent> rx;
  SyncTasks::StopSource stop = engine.tasks->stop_source();
  // Listening before the first judgement: a change of the index made
  // meanwhile is not missed by the events it held.
  auto changes = engine.thing_index_projection->listen_for_changes();
  // Own events the index could not place yet, in store order.
  std::vector<StoredDomainEvent> held;
  // The seq of the last event handled: a lag's catch-up starts after it.
  std::int64_t handled = 0;
  // The store's head after held events were last moved out of a loop.
  std::int64_t moved_at_head = -1;
  {
    auto store = weak_store.lock();
    if (!store) co_return;
    // Subscribed before the scan: an event appended while it reads is then
    // seen by the subscription (and passed over if the scan had it).
    rx = store->subscribe_local_appends();
    auto first = engine.run_catchup(store, 0, &held);
    if (auto r = co_await std::move(first); r) {
      handled = *r;
    } else {
      std::fprintf(stderr, "[export_engine] catch-up error: %s\n", r.error().message.c_str());
    }
  }
  {
    auto unloop = move_held_out_of_loops(engine, held, moved_at_head);
    co_await std::move(unloop);
  }
  while (true) {
    if (stop.try_take()) co_return;
    auto got = rx.try_take();
    if (!got) {
      if (!held.empty() && changes.try_take()) {
        // Judged again on the index as it is now; the held events stay in
        // store order, before any that come later.
        std::vector<StoredDomainEvent> again = std::exchange(held, {});
        auto some = engine.on_stored_events(std::move(again), &held, true);
        if (Result<void> r = co_await std::move(some); !r) {
          std::fprintf(stderr, "[export_engine] on_event error: %s\n", r.error().message.c_str());
        }
        auto unloop = move_held_out_of_loops(engine, held, moved_at_head);
        co_await std::move(unloop);
        continue;
      }
      if (held.empty()) {
        co_await async::WaitAny<SyncTasks::StopSource, async::BroadcastReceiver<SharedStoredEvent>>(stop, rx);
      } else {
        co_await async::WaitAny<SyncTasks::StopSource, async::BroadcastReceiver<SharedStoredEvent>,
                                projection::ThingIndexProjection::ChangeListener>(stop, rx, changes);
      }
      continue;
    }
    if (auto* stored = std::get_if<SharedStoredEvent>(&*got)) {
      // The events already waiting go with it, in one outbox visit; a lag
      // or the end met on the way is handled after them.
      std::vector<StoredDomainEvent> batch;
      batch.push_back(**stored);
      std::optional<async::BroadcastRecv<SharedStoredEvent>> after;
      while (batch.size() < ExportEngine::kBatchLimit) {
        auto more = rx.try_take();
        if (!more) break;
        if (auto* e = std::get_if<SharedStoredEvent>(&*more)) {
          batch.push_back(**e);
          continue;
        }
        after = std::move(more);
        break;
      }
      // What a scan already handled is not judged (and held) twice.
      const std::int64_t scanned = handled;
      std::erase_if(batch, [&](const StoredDomainEvent& e) { return e.seq <= scanned; });
      if (!batch.empty()) handled = batch.back().seq;
      auto some = engine.on_stored_events(std::move(batch), &held);
      if (Result<void> r = co_await std::move(some); !r) {
        std::fprintf(stderr, "[export_engine] on_event error: %s\n", r.error().message.c_str());
      }
      auto unloop = move_held_out_of_loops(engine, held, moved_at_head);
      co_await std::move(unloop);
      if (!after) continue;
      got = std::move(after);
    }
    if (std::holds_alternative<SharedStoredEvent>(*got)) {
      continue;
    } else if (auto* lag = std::get_if<async::Lagged>(&*got)) {
      std::fprintf(stderr, "[export_engine] subscription lagged by %llu, re-running catch-up\n",
                   static_cast<unsigned long long>(lag->missed));
      auto store = weak_store.lock();
      if (!store) co_return;
      // A store that went back (wipe) is scanned from its start.
      auto head_read = store->head_seq();
      auto head = co_await std::move(head_read);
      const std::int64_t after = head && *head >= handled ? handled : 0;
      // What the scan reads again is held again if it still cannot be placed.
      std::erase_if(held, [&](const StoredDomainEvent& e) { return e.seq > after; });
      auto again = engine.run_catchup(store, after, &held);
      if (auto r = co_await std::move(again); r) {
        handled = *r;
      } else {
        std::fprintf(stderr, "[export_engine] catch-up after lag error: %s\n", r.error().message.c_str());
      }
    } else {
      co_return;
    }
  }
}

}  // namespace

namespace {

// Whether only the thing index decides: a replicated type about a thing.
bool maybe_eligible(const DomainEvent& event) {
  return !thing_id(event).empty() && is_event_type_sync_allowed(event_type(event));
}

}  // namespace

void ExportEngine::start(ExportEngine engine, std::shared_ptr<EventStore> store, async::Runtime* runtime) {
  if (!runtime) runtime = async::Runtime::current();
  if (!engine.event_store) engine.event_store = store;
  if (!engine.env) engine.env = system_env();
  if (!engine.tasks) engine.tasks = std::make_shared<SyncTasks>();
  auto member = engine.tasks->enter();
  runtime->spawn(export_task(std::move(engine), std::move(store), std::move(member)));
}

async::Task<Result<std::int64_t>> ExportEngine::run_catchup(std::shared_ptr<EventStore> store,
                                                            std::int64_t after_seq,
                                                            std::vector<StoredDomainEvent>* unplaced) const {
  std::int64_t cursor = after_seq;
  std::uint64_t processed = 0;
  while (true) {
    auto read = store->read_locally_appended_after_sequence(cursor, kPageSize);
    auto page = co_await std::move(read);
    if (!page) co_return fail(page.error().message());
    const std::size_t rows = page->size();
    for (std::size_t at = 0; at < rows; at += kBatchLimit) {
      if (tasks && tasks->stopping()) co_return cursor;
      const std::size_t end = std::min(rows, at + kBatchLimit);
      std::vector<StoredDomainEvent> batch(std::make_move_iterator(page->begin() + at),
                                           std::make_move_iterator(page->begin() + end));
      const std::int64_t last = batch.back().seq;
      auto some = on_stored_events(std::move(batch), unplaced);
      if (Result<void> r = co_await std::move(some); !r) co_return fail(std::move(r.error()));
      cursor = last;
      processed += end - at;
    }
    if (static_cast<std::int64_t>(rows) < kPageSize) break;
  }
  trace::event(trace::Level::Debug, kTrace, "export catch-up complete",
               {{"projection", "export"}, {"processed", std::to_string(processed)}});
  co_return cursor;
}

async::Task<Result<void>> ExportEngine::on_stored_events(std::vector<StoredDomainEvent> events,
                                                          std::vector<StoredDomainEvent>* unplaced,
                                                          bool still_stored) const {
  std::erase_if(events, [&](const StoredDomainEvent& stored) {
    const auto author = event_authoring_install_id(stored.event);
    return !author || *author != install_id || !maybe_eligible(stored.event);
  });
  if (events.empty()) co_return Result<void>{};
  const std::int64_t last_seq = events.back().seq;
  // The index may not have folded the events yet. It is waited for as long
  // as it takes: judged on an index without them, the events would not be
  // exported until the next start.
  // Events a wipe or a purge took away meanwhile are not waited for.
  for (int i = 1; !still_stored && thing_index_projection->last_applied_seq() < last_seq; ++i) {
    if (tasks && tasks->stopping()) co_return Result<void>{};
    if (i % kProjectionWaitAttempts == 0) {
      if (i == kProjectionWaitAttempts) {
        trace::warn(kTrace, "export waits for the thing index",
                    {{"seq", std::to_string(last_seq)},
                     {"applied", std::to_string(thing_index_projection->last_applied_seq())}});
      }
      if (!event_store) break;
      auto head = event_store->head_seq();
      auto seq = co_await std::move(head);
      if (!seq || *seq < last_seq) break;
    }
    auto sleep = env->sleep_for(kProjectionWaitStep);
    co_await std::move(sleep);
  }
  // An index that has folded up to the events may still lack what they
  // name: a thing whose creation (or a link above it) has not arrived, or
  // that a catch-up putting a collection's events in the relay's order
  // moved above them. Such an event belongs to no collection the device
  // knows; its row is written once the index places it.
  auto index = thing_index_projection->get();
  std::vector<std::optional<std::string>> roots(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string id(thing_id(events[i].event));
    if (!index->records.contains(id) && !index->deleted_records.contains(id)) continue;
    if (!is_sync_eligible(events[i].event, *index)) continue;
    roots[i] = known_things_collection_root(*index, id);
  }
  if (unplaced) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (!roots[i]) unplaced->push_back(events[i]);
    }
  }
  if (still_stored && event_store) {
    // Held across a wipe or a reorder of the store: queued only if the
    // store still has the event, under the seq it has now.
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (!roots[i]) continue;
      auto lookup = event_store->local_seq_for_event_id(std::string(id(events[i].event)));
      auto seq = co_await std::move(lookup);
      if (!seq) co_return fail(seq.error().message());
      if (seq->has_value()) events[i].seq = **seq;
      else roots[i].reset();
    }
  }
  Result<void> first;
  std::vector<ExportProjection::PendingExport> rows;
  std::vector<SyncEnvelope> envelopes;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const StoredDomainEvent& stored = events[i];
    const auto& root = roots[i];
    if (!root) continue;
    auto encoded = encode(stored.event, *root, install_id, stored.seq);
    if (!encoded) {
      if (first) first = fail(std::move(encoded.error()));
      continue;
    }
    rows.push_back({encoded->first.envelope_id, encoded->first.thing_id, *root, std::move(encoded->second)});
    envelopes.push_back(std::move(encoded->first));
  }
  if (rows.empty()) co_return first;
  auto queue = outbox->insert_pending_batch(std::move(rows));
  auto outcomes = co_await std::move(queue);
  if (!outcomes) co_return fail(std::move(outcomes.error()));
  bool inserted = false;
  for (std::size_t i = 0; i < outcomes->size() && i < envelopes.size(); ++i) {
    if ((*outcomes)[i] != InsertPendingResult::Inserted) continue;
    inserted = true;
    const SyncEnvelope& envelope = envelopes[i];
    trace::event(trace::Level::Debug, kTrace, "export enqueued",
                 {{"projection", "export"},
                  {"envelope_id", envelope.envelope_id},
                  {"event_type", envelope.event_type},
                  {"things_collection_id", envelope.things_collection_id},
                  {"thing_id", envelope.thing_id}});
  }
  if (inserted && sync_engine) sync_engine->wake();
  co_return first;
}

async::Task<Result<std::uint32_t>> backfill_things_collection_exports(std::shared_ptr<ExportProjection> outbox,
                                                                      std::shared_ptr<EventStore> store,
                                                                      std::string install_id,
                                                                      std::string things_collection_id) {
  std::vector<StoredDomainEvent> events;
  std::int64_t cursor = 0;
  while (true) {
    auto read = store->read_locally_appended_after_sequence(cursor, ExportEngine::kPageSize);
    auto page = co_await std::move(read);
    if (!page) co_return fail(page.error().message());
    const bool last = static_cast<std::int64_t>(page->size()) < ExportEngine::kPageSize;
    if (!page->empty()) cursor = page->back().seq;
    for (auto& e : *page) events.push_back(std::move(e));
    if (last) break;
  }
  const ThingIndex index = build_thing_index_silent(events);
  std::uint32_t inserted = 0;
  for (const auto& stored : events) {
    if (!is_locally_authored(stored.event, install_id)) continue;
    if (!is_sync_eligible(stored.event, index)) continue;
    auto root = resolve_things_collection_id(thing_id(stored.event), index);
    if (!root || *root != things_collection_id) continue;
    auto queue = enqueue(outbox, stored.event, things_collection_id, install_id, stored.seq);
    auto outcome = co_await std::move(queue);
    if (!outcome) co_return fail(std::move(outcome.error()));
    if (*outcome == InsertPendingResult::Inserted) ++inserted;
  }
  co_return inserted;
}

}  // namespace orvane::sync
