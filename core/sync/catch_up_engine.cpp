#include "core/sync/catch_up_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_set>

#include "core/base/device_log.hpp"
#include "core/base/redaction.hpp"
#include "core/base/trace.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/relay/outbound_pace.hpp"
#include "core/relay/ws_client.hpp"
#include "core/sync/envelope.hpp"
#include "core/sync/sync_engine.hpp"

namespace orvane::sync {

namespace {

constexpr std::string_view kTag = "catch-up";
constexpr std::string_view kTarget = "orvane_core::sync::catch_up_engine";
const std::string kRoom(ROOM_STREAM_INSTALL_ID);
constexpr std::int64_t kOwnEventsPage = 10000;

void log(std::string message) { device_log::push(kTag, std::move(message)); }

bool has_tuple(const CursorState& s) { return s.last_validated_sequence > 0 || s.last_validated_event_id.has_value(); }

// Where a pull of the stream starts.
std::uint64_t effective_start(const CursorState& s) {
  return s.is_validated ? s.last_sequence_id : std::min(s.last_sequence_id, s.last_validated_sequence);
}

}  // namespace

json::Tree to_json_tree(const CatchUpProgressPayload& p) {
  return json::Tree{{"thingsCollectionId", p.things_collection_id},
                    {"phase", p.phase},
                    {"streamsChecked", p.streams_checked},
                    {"eventsFetched", p.events_fetched}};
}

json::Tree to_json_tree(const CatchUpDonePayload& p) {
  return json::Tree{{"thingsCollectionId", p.things_collection_id}, {"imported", p.imported}, {"skipped", p.skipped}};
}

std::optional<std::string> select_reconcile_boundary_event_id(const CursorState& room, const CursorState& inbox) {
  const bool room_candidate = !room.is_validated;
  const bool inbox_candidate = !inbox.is_validated;
  if (room_candidate && inbox_candidate) {
    return inbox.last_validated_sequence < room.last_validated_sequence ? inbox.last_validated_event_id
                                                                        : room.last_validated_event_id;
  }
  if (room_candidate) return room.last_validated_event_id;
  if (inbox_candidate) return inbox.last_validated_event_id;
  return std::nullopt;
}

Result<void> CatchUpEngine::try_finalize_stream_at_head(const std::string& c, const std::string& s,
                                                        std::uint64_t head) {
  auto state = cursors_->get_cursor_state(c, s);
  if (!state) return fail(std::move(state.error()));
  if (state->last_sequence_id < head || state->is_validated) return {};
  if (!state->last_validated_event_id) {
    if (state->last_validated_sequence > 0 && state->last_validated_sequence <= state->last_sequence_id) {
      return cursors_->affirm_validated_at_head(c, s, head, fence_);
    }
    if (head == 0 && state->last_sequence_id == 0) return cursors_->mark_validated_current(c, s, fence_);
    return {};
  }
  if (state->last_validated_sequence != 0) {
    return cursors_->mark_validated_tuple(c, s, state->last_sequence_id, *state->last_validated_event_id, fence_);
  }
  return {};
}

async::Task<Result<void>> CatchUpEngine::reconcile_if_unvalidated(std::string c, std::string u) {
  auto head_task = transport_->things_collection_stream_head(c);
  auto room_head = co_await std::move(head_task);
  if (!room_head) co_return fail(std::move(room_head.error()));
  const std::uint64_t hr = *room_head;
  if (auto r = try_finalize_stream_at_head(c, kRoom, hr); !r) co_return r;
  auto heads_task = transport_->inbox_stream_heads(c, {u});
  auto heads = co_await std::move(heads_task);
  if (!heads) co_return fail(std::move(heads.error()));
  const std::uint64_t hi = heads->empty() ? 0 : heads->front().last_sequence_id;
  if (!heads->empty()) {
    if (auto r = try_finalize_stream_at_head(c, heads->front().install_id, heads->front().last_sequence_id); !r) {
      co_return r;
    }
  }
  auto room = cursors_->get_cursor_state(c, kRoom);
  if (!room) co_return fail(std::move(room.error()));
  auto inbox = cursors_->get_cursor_state(c, u);
  if (!inbox) co_return fail(std::move(inbox.error()));
  if (room->is_validated && inbox->is_validated) co_return Result<void>{};

  bool room_behind = room->last_sequence_id < hr;
  if (!room->is_validated && !room_behind) {
    if (auto r = try_finalize_stream_at_head(c, kRoom, hr); !r) co_return r;
    room = cursors_->get_cursor_state(c, kRoom);
    if (!room) co_return fail(std::move(room.error()));
  }
  const bool inbox_behind = inbox->last_sequence_id < hi;
  if (!inbox->is_validated && !inbox_behind) {
    if (auto r = try_finalize_stream_at_head(c, u, hi); !r) co_return r;
    inbox = cursors_->get_cursor_state(c, u);
    if (!inbox) co_return fail(std::move(inbox.error()));
  }
  const bool rewrite = (room_behind && !room->is_validated) || (inbox_behind && !inbox->is_validated);
  if (!rewrite) co_return Result<void>{};
  if (!has_tuple(*room) && !has_tuple(*inbox)) co_return Result<void>{};

  // Nothing is purged: the pulls start again from the validated tuples, and
  // the room pull puts what it finds stored out of the room's order back in
  // it. A validated room stream keeps its position and its order.
  const auto boundary = select_reconcile_boundary_event_id(*room, *inbox);
  if (!room->is_validated) {
    if (auto r = cursors_->rewind_to_validated_boundary(c, kRoom, fence_); !r) co_return r;
  }
  if (!inbox->is_validated) {
    if (auto r = cursors_->rewind_to_validated_boundary(c, u, fence_); !r) co_return r;
  }
  log(fmt::format("authoritative reconcile room={} boundaryEventId={}", c, boundary.value_or("-")));
  co_return Result<void>{};
}

async::Task<Result<void>> CatchUpEngine::repair_store(std::string c) {
  auto repair = pipeline_->repair_imported_missing_from_store(c);
  auto forgot = co_await std::move(repair);
  if (!forgot) co_return fail(std::move(forgot.error()));
  if (*forgot == 0) co_return Result<void>{};
  if (auto r = cursors_->rewind_room_stream_to_beginning(c, fence_); !r) co_return r;
  log(fmt::format("store/inbox gap repair room={} forgotEnvelopes={}", c, *forgot));
  co_return Result<void>{};
}

async::Task<Result<void>> CatchUpEngine::import_page(const std::string& c, const std::string& stream,
                                                     std::vector<relay::InboxStreamEventForImport> events,
                                                     PageCounts& counts, bool count_fetched, RoomOrder* order) {
  // Only what was asked for, in ascending order: an entry at or below the
  // position asked after is old (a stale answer) and would be taken for a
  // move out of order.
  const std::uint64_t asked_after = counts.cursor;
  std::erase_if(events, [&](const auto& e) { return e.sequence_id <= asked_after; });
  if (events.empty()) co_return fail(fmt::format("relay page after {} holds nothing past it", asked_after));
  for (std::size_t i = 1; i < events.size(); ++i) {
    if (events[i].sequence_id <= events[i - 1].sequence_id) {
      co_return fail(
          fmt::format("relay page after {} is out of order at sequence {}", asked_after, events[i].sequence_id));
    }
  }
  // A stream's sequences follow one another: a page that starts further on
  // answers another request (a late answer to one that timed out, matched
  // by its kind and collection alone). Taken, it would move the cursor past
  // events never imported.
  if (events.front().sequence_id != asked_after + 1) {
    co_return fail(fmt::format("relay page after {} starts at sequence {}", asked_after, events.front().sequence_id));
  }

  // Rows as ingest takes them; a payload that is not an envelope is passed
  // like a refused one, or it would hold the stream back for good.
  std::vector<IncomingEnvelope> items;
  std::vector<std::optional<std::size_t>> row_of(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    auto envelope = SyncEnvelope::from_json(events[i].payload);
    if (!envelope) {
      log(fmt::format("unreadable stream entry passed room={} stream={} seq={}: {}", c, stream, events[i].sequence_id,
                      redact::reader_message(envelope.error().message)));
      continue;
    }
    row_of[i] = items.size();
    items.push_back(IncomingEnvelope{c, envelope->from_install_id, envelope->envelope_id, envelope->thing_id,
                                     std::move(events[i].payload), ImportDelivery::CatchUp});
  }
  if (projection_ && batch_pages_++ == 0) projection_->begin_batch();
  std::vector<std::string> envelope_ids;
  envelope_ids.reserve(items.size());
  for (const auto& item : items) envelope_ids.push_back(item.envelope_id);
  auto ingest = pipeline_->ingest_prepared_stored(pipeline_->prepare_batch(std::move(items)));
  std::vector<ImportPipeline::StoredOutcome> outcomes = co_await std::move(ingest);

  Result<void> result;
  std::size_t handled = 0;  // events handled before the first failure
  for (; handled < events.size(); ++handled) {
    const auto row = row_of[handled];
    if (row && !outcomes[*row].result && !is_import_refusal(outcomes[*row].result.error())) {
      result = fail(std::move(outcomes[*row].result.error()));
      break;
    }
  }
  // The room's order: from the first event stored out of it, every stored
  // event the pull handles goes to the end of the store, in the room's order.
  if (order && handled > 0) {
    for (std::size_t i = 0; i < handled; ++i) {
      const auto row = row_of[i];
      if (!row || !outcomes[*row].seq) continue;
      const std::int64_t seq = *outcomes[*row].seq;
      if (order->to_move.empty() && (outcomes[*row].newly_stored || keeps_room_order(order->anchor, seq))) {
        order->anchor = seq;
        if (!outcomes[*row].newly_stored) order->kept.insert(envelope_ids[*row]);
        continue;
      }
      order->to_move.push_back(envelope_ids[*row]);
      order->first_moved = std::min(order->first_moved.value_or(seq), seq);
    }
  }
  for (std::size_t i = 0; i < handled; ++i) {
    if (count_fetched) ++counts.fetched;
    ++counts.imported;
    counts.cursor = std::max(counts.cursor, events[i].sequence_id);
  }
  if (!result && count_fetched && handled < events.size()) ++counts.fetched;
  if (handled > 0) {
    const auto last = row_of[handled - 1];
    const std::string& id = last ? envelope_ids[*last] : events[handled - 1].event_id;
    if (order && !order->to_move.empty()) {
      order->held_cursor.emplace(counts.cursor, id);
    } else if (auto r = cursors_->mark_validated_tuple(c, stream, counts.cursor, id, fence_); !r && result) {
      result = fail(std::move(r.error()));
    }
  }
  if (order && (!result || order->to_move.size() >= kMovesPerFlush)) {
    auto flush = flush_room_order(c, *order);
    if (Result<void> r = co_await std::move(flush); !r && result) result = std::move(r);
  }
  if (!result || batch_pages_ >= pages_per_batch_) {
    auto close = close_batch();
    co_await std::move(close);
    // The relay-validated snapshot follows the cursor while the pull goes
    // on, so that each mark past the first saves about a batch's events.
    // With only the run's mark at its end, a device's first catch-up of a
    // large collection wrote its whole index at once, beside the index:
    // about 90 MB more at 100,000 events. Not while the cursor is held back
    // for events still out of the room's order: the index is then not the
    // room's up to the cursor, and the move that follows wipes every
    // checkpoint anyway.
    if (result && projection_ && (!order || !order->held_cursor)) {
      auto mark = projection_->mark_relay_validated_snapshot();
      co_await std::move(mark);
    }
  }
  co_return result;
}

async::Task<Result<void>> CatchUpEngine::flush_room_order(const std::string& c, RoomOrder& order) {
  if (order.to_move.empty()) co_return Result<void>{};
  std::vector<std::string> moved = std::exchange(order.to_move, {});
  auto own_task = own_events_to_follow(c, order, moved);
  auto own = co_await std::move(own_task);
  // Nothing moved: the cursor stays below them, and the next pull moves them.
  if (!own) co_return fail(std::move(own.error()));
  order.first_moved.reset();
  const std::size_t from_room = moved.size();
  moved.insert(moved.end(), own->begin(), own->end());
  auto held = std::exchange(order.held_cursor, std::nullopt);
  auto move = pipeline_->event_store()->move_events_to_end(c, moved);
  auto seqs = co_await std::move(move);
  if (!seqs) co_return fail(seqs.error().message());
  // The next event of the room follows the last one moved of the room; the
  // own events after it wait outside the room's order, as before.
  for (std::size_t i = 0; i < from_room && i < seqs->size(); ++i) {
    if ((*seqs)[i]) order.anchor = *(*seqs)[i];
  }
  log(fmt::format("room order restored room={} moved={} from={}{}", c, from_room, moved.front(),
                  own->empty() ? std::string() : fmt::format(" own events after them={}", own->size())));
  if (held) {
    if (auto r = cursors_->mark_validated_tuple(c, kRoom, held->first, held->second, fence_); !r) co_return r;
  }
  co_return Result<void>{};
}

async::Task<Result<std::vector<std::string>>> CatchUpEngine::own_events_to_follow(
    const std::string& c, const RoomOrder& order, const std::vector<std::string>& moved) {
  std::vector<std::string> out;
  if (!order.first_moved) co_return out;
  const std::unordered_set<std::string> pulled(moved.begin(), moved.end());
  const auto& store = pipeline_->event_store();
  for (std::int64_t cursor = *order.first_moved;;) {
    auto read = store->read_locally_appended_after_sequence(cursor, kOwnEventsPage);
    auto page = co_await std::move(read);
    if (!page) co_return fail(page.error().message());
    for (const auto& e : *page) {
      std::string event_id(id(e.event));
      if (!pulled.contains(event_id) && !order.kept.contains(event_id)) out.push_back(std::move(event_id));
    }
    if (static_cast<std::int64_t>(page->size()) < kOwnEventsPage) break;
    cursor = page->back().seq;
  }
  if (out.empty() || !pipeline_->export_projection()) co_return out;
  // One with an outbox row may hold a place in a room already (its push
  // went out, its acknowledgement may not have come back): it stays, and
  // the pull that reaches its place moves it if it must. One with none
  // never left this device.
  auto rows_task = pipeline_->export_projection()->with_rows_among(out);
  auto rows = co_await std::move(rows_task);
  if (!rows) co_return fail(std::move(rows.error()));
  std::erase_if(out, [&](const std::string& event_id) { return rows->contains(event_id); });
  co_return out;
}

async::Task<void> CatchUpEngine::close_batch() {
  if (!projection_ || batch_pages_ == 0) co_return;
  batch_pages_ = 0;
  auto end = projection_->end_batch();
  if (Result<void> r = co_await std::move(end); !r) {
    std::fprintf(stderr, "[catch-up] projection end_batch failed: %s\n", r.error().message.c_str());
  }
}

async::Task<Result<std::uint32_t>> CatchUpEngine::catch_up_things_collection_stream(std::string c) {
  auto room = cursors_->get_cursor_state(c, kRoom);
  if (!room) co_return fail(std::move(room.error()));
  auto head_task = transport_->things_collection_stream_head(c);
  auto head = co_await std::move(head_task);
  if (!head) co_return fail(std::move(head.error()));
  const std::uint64_t h = *head;
  std::uint64_t e = effective_start(*room);
  if (h < e) {
    log(fmt::format("room stream cursor ahead of relay head room={} cursor={} validated={} head={}; rewind+replay", c,
                    room->last_sequence_id, room->last_validated_sequence, h));
    if (auto r = cursors_->rewind_room_stream_for_relay_head(c, h, fence_); !r) co_return fail(std::move(r.error()));
    room = cursors_->get_cursor_state(c, kRoom);
    if (!room) co_return fail(std::move(room.error()));
    e = effective_start(*room);
  }
  if (e >= h) {
    if (auto r = try_finalize_stream_at_head(c, kRoom, h); !r) co_return fail(std::move(r.error()));
    log(fmt::format("room stream up-to-date room={} after={} effectiveAfter={} head={}", c, room->last_sequence_id, e,
                    h));
    co_return 0u;
  }
  log(fmt::format("room stream fetch room={} after={} effectiveAfter={} head={}", c, room->last_sequence_id, e, h));
  auto anchor_task = room_order_anchor(pipeline_->event_store(), *room, e);
  auto anchor = co_await std::move(anchor_task);
  if (!anchor) co_return fail(std::move(anchor.error()));
  RoomOrder order{*anchor, {}, std::nullopt};
  PageCounts counts{0, 0, e};
  Result<void> pulled;
  for (;;) {
    auto fetch = transport_->get_things_collection_stream_events(c, counts.cursor, kPageLimit);
    auto page = co_await std::move(fetch);
    if (!page) {
      pulled = fail(std::move(page.error()));
      break;
    }
    if (page->events.empty()) break;
    auto import = import_page(c, kRoom, std::move(page->events), counts, false, &order);
    if (pulled = co_await std::move(import); !pulled) break;
    if (!page->has_more) break;
  }
  {
    // What the pages left waiting moves now, a pull that failed included:
    // what it imported keeps its place in the room's order.
    auto flush = flush_room_order(c, order);
    if (Result<void> r = co_await std::move(flush); !r && pulled) pulled = std::move(r);
    auto close = close_batch();
    co_await std::move(close);
  }
  if (!pulled) co_return fail(std::move(pulled.error()));
  log(fmt::format("room stream done room={} imported={} cursor={}", c, counts.imported, counts.cursor));
  co_return counts.imported;
}

async::Task<Result<CatchUpDonePayload>> CatchUpEngine::run_catch_up(std::string c, std::vector<std::string> installs) {
  if (installs.size() > 1) co_return fail("catch-up supports at most one install inbox per room");
  if (installs.empty()) co_return CatchUpDonePayload{c, 0, true};
  std::vector<std::uint64_t> starts;
  for (const auto& x : installs) {
    auto state = cursors_->get_cursor_state(c, x);
    if (!state) co_return fail(std::move(state.error()));
    starts.push_back(state->is_validated ? state->last_sequence_id : state->last_validated_sequence);
  }
  auto heads_task = transport_->inbox_stream_heads(c, installs);
  auto heads = co_await std::move(heads_task);
  if (!heads) co_return fail(std::move(heads.error()));
  const auto checked = static_cast<std::uint32_t>(installs.size());
  PageCounts counts;
  for (const auto& head : *heads) {
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < installs.size(); ++i) {
      if (installs[i] == head.install_id) start = starts[i];
    }
    if (head.last_sequence_id <= start) {
      if (auto r = try_finalize_stream_at_head(c, head.install_id, head.last_sequence_id); !r) {
        co_return fail(std::move(r.error()));
      }
      continue;
    }
    emit_progress(c, "inbox-fetch", checked, counts.fetched);
    counts.cursor = start;
    for (;;) {
      auto fetch = transport_->get_inbox_stream_events(c, {{head.install_id, counts.cursor}}, kPageLimit);
      auto batches = co_await std::move(fetch);
      if (!batches) co_return fail(std::move(batches.error()));
      if (batches->empty() || batches->front().events.empty()) break;
      auto import = import_page(c, head.install_id, std::move(batches->front().events), counts, true, nullptr);
      if (Result<void> r = co_await std::move(import); !r) co_return fail(std::move(r.error()));
      if (!batches->front().has_more) break;
    }
    auto close = close_batch();
    co_await std::move(close);
  }
  emit_progress(c, "done", checked, counts.fetched);
  co_return CatchUpDonePayload{c, counts.imported, counts.imported == 0 && counts.fetched == 0};
}

async::Task<Result<CatchUpDonePayload>> CatchUpEngine::run_catch_up_things_collection_inner(std::string c,
                                                                                            std::string u) {
  // Taken before the run reads a cursor: a reset while it runs (a resync
  // from zero, a replay) refuses its later writes, and the run stops there
  // rather than write back where the forgotten read had come to.
  fence_ = cursors_->fence();
  auto reconcile = reconcile_if_unvalidated(c, u);
  if (Result<void> r = co_await std::move(reconcile); !r) co_return fail(std::move(r.error()));
  auto repair = repair_store(c);
  if (Result<void> r = co_await std::move(repair); !r) co_return fail(std::move(r.error()));
  // A room stream that could not be pulled leaves the collection behind the
  // relay: the run fails, and is not reported done.
  auto room_pull = catch_up_things_collection_stream(c);
  auto room = co_await std::move(room_pull);
  if (!room) {
    log(fmt::format("room stream failed room={}: {}", c, redact::reader_message(room.error().message)));
    co_return fail(std::move(room.error()));
  }
  const std::uint32_t room_imported = *room;
  auto inbox_pull = run_catch_up(c, {u});
  auto inbox = co_await std::move(inbox_pull);
  if (!inbox) co_return fail(std::move(inbox.error()));
  const std::uint32_t total = room_imported + inbox->imported;
  CatchUpDonePayload payload{c, total, total == 0};
  if (projection_) {
    auto mark = projection_->mark_relay_validated_snapshot();
    co_await std::move(mark);
  }
  emit_done(payload);
  co_return payload;
}

async::Task<Result<CatchUpDonePayload>> CatchUpEngine::run_catch_up_things_collection(std::string c, std::string u) {
  pipeline_->begin_catch_up_batch();
  auto inner = run_catch_up_things_collection_inner(c, u);
  auto result = co_await std::move(inner);
  {
    // A pull that failed between two pages left its batch open.
    auto close = close_batch();
    co_await std::move(close);
  }
  if (!still_current_ || still_current_()) {
    auto acks = pipeline_->ack_undelivered_remote_chats_after_catch_up(c);
    if (auto n = co_await std::move(acks); !n) {
      std::fprintf(stderr, "[catch-up] ack undelivered chats failed: %s\n", n.error().message.c_str());
    }
  } else {
    log("receipts skipped: session changed");
  }
  pipeline_->end_catch_up_batch();
  co_return result;
}

void CatchUpEngine::emit_progress(const std::string& c, std::string phase, std::uint32_t checked,
                                  std::uint32_t fetched) {
  if (!event_sink_) return;
  event_sink_->emit_json("sync:catch-up-progress", to_json_tree(CatchUpProgressPayload{c, std::move(phase), checked, fetched}));
}

void CatchUpEngine::emit_done(const CatchUpDonePayload& payload) {
  if (!event_sink_) return;
  event_sink_->emit_json("sync:catch-up-done", to_json_tree(payload));
  event_sink_->emit_json("sync:things-collection-updated", to_json_tree(payload));
}

async::Task<Result<std::string>> import_inbox_event(std::shared_ptr<ImportPipeline> pipeline, std::string c,
                                                    relay::InboxStreamEventForImport event) {
  auto envelope = SyncEnvelope::from_json(event.payload);
  if (!envelope) {
    log(fmt::format("unreadable stream entry passed room={} seq={}: {}", c, event.sequence_id,
                    redact::reader_message(envelope.error().message)));
    co_return std::move(event.event_id);
  }
  auto ingest = pipeline->ingest_push(c, envelope->from_install_id, envelope->envelope_id, envelope->thing_id,
                                      event.payload, ImportDelivery::CatchUp);
  if (Result<void> r = co_await std::move(ingest); !r) {
    // Kept as rejected for a later replay: the stream goes on past it, or
    // one refused envelope would hold the cursor back for good.
    if (!is_import_refusal(r.error())) co_return fail(std::move(r.error()));
    const std::string shown = redact::reader_message(r.error().message);
    trace::event(trace::Level::Debug, kTarget, "catch-up passed a refused envelope",
                 {{"envelope_id", envelope->envelope_id}, {"err", shown}});
  }
  co_return envelope->envelope_id;
}

std::chrono::milliseconds catch_up_retry_delay(int retry, std::string_view error, std::chrono::milliseconds first,
                                               std::chrono::milliseconds most) {
  const int doublings = std::clamp(retry - 1, 0, 20);
  std::chrono::milliseconds wait = std::min(first * (std::int64_t{1} << doublings), most);
  if (relay::is_rate_limit_message(error)) wait = std::max(wait, read_relay_rate_limit(error).window);
  return wait;
}

// --- the task ---

struct CatchUpSucceededRuns {
  std::mutex mu;
  std::map<std::string, std::uint64_t> runs;

  std::uint64_t of(const std::string& c) {
    std::lock_guard lock(mu);
    auto it = runs.find(c);
    return it == runs.end() ? 0 : it->second;
  }
  void count(const std::string& c) {
    std::lock_guard lock(mu);
    ++runs[c];
  }
};

namespace {

struct TaskContext {
  std::string c;
  relay::RelaySessionRef session;
  relay::CatchUpShared shared;
  CatchUpTaskOptions o;
  std::shared_ptr<std::atomic<std::uint64_t>> finished;
  std::shared_ptr<CatchUpSucceededRuns> succeeded;
};

void leave_in_flight(const relay::CatchUpShared& shared, const std::string& c) {
  std::lock_guard lock(shared.in_progress->mu);
  shared.in_progress->ids.erase(c);
  shared.in_progress->running.erase(c);
  shared.in_progress->again.erase(c);
}

bool session_active(const TaskContext& ctx) {
  if (ctx.o.tasks->stopping()) return false;
  if (ctx.o.session_active) return ctx.o.session_active(ctx.session);
  return ctx.session.client && ctx.session.client->is_session_active(ctx.session.session_generation);
}

// Leaves the collection's run, or keeps it for one more round when a
// catch-up of it was asked for meanwhile; answers whether it goes round.
bool finish_round(const relay::CatchUpShared& shared, const std::string& c) {
  std::lock_guard lock(shared.in_progress->mu);
  if (shared.in_progress->again.erase(c) > 0) return true;
  shared.in_progress->ids.erase(c);
  shared.in_progress->running.erase(c);
  return false;
}

// Takes the collection for this task; false when another task has it
// queued or running. A request makes a running one go round again; a retry
// only gives way to it.
bool enter_collection(const relay::CatchUpShared& shared, const std::string& c, bool request) {
  std::lock_guard lock(shared.in_progress->mu);
  if (shared.in_progress->ids.insert(c).second) return true;
  // Queued: that task's run will see what this one would. Running: its run
  // may have read the relay before the change, so it goes round again.
  if (request && shared.in_progress->running.contains(c)) shared.in_progress->again.insert(c);
  return false;
}

async::Task<void> catch_up_task(TaskContext ctx, SyncTasks::Member) {
  if (!enter_collection(ctx.shared, ctx.c, true)) co_return;
  for (int retry = 0;; ++retry) {
    std::optional<std::string> failure;  // the last round's error
    for (bool again = true; again;) {
      {
        SyncTasks::StopSource stop = ctx.o.tasks->stop_source();
        async::Deadline settled = ctx.o.env->deadline_after(ctx.o.settle_delay);
        auto settle = async::select(stop, settled);
        co_await std::move(settle);
      }
      if (!session_active(ctx)) {
        leave_in_flight(ctx.shared, ctx.c);
        log("skipped: session changed");
        ++*ctx.finished;
        co_return;
      }
      auto acquire = ctx.shared.lock->acquire("");
      auto guard = co_await std::move(acquire);
      {
        std::lock_guard lock(ctx.shared.in_progress->mu);
        ctx.shared.in_progress->running.insert(ctx.c);
      }
      std::shared_ptr<relay::CatchUpTransport> transport =
          ctx.o.transport ? ctx.o.transport(ctx.session)
                          : std::make_shared<relay::WsCatchUpTransport>(ctx.session.client->sync_rpc());
      const std::string install =
          ctx.session.install_id.empty() ? ctx.o.pipeline->install_id() : ctx.session.install_id;
      {
        CatchUpEngine engine(ctx.o.pipeline, std::move(transport), ctx.o.cursors, ctx.o.projection, ctx.o.event_sink);
        engine.set_still_current([&ctx] { return session_active(ctx); });
        auto run = engine.run_catch_up_things_collection(ctx.c, install);
        auto result = co_await std::move(run);
        again = finish_round(ctx.shared, ctx.c);
        if (!result && is_cursors_reset(result.error())) {
          // Not tried again: the reset asked for the catch-up that starts
          // over (this task's next round, or a task of its own), or, as a
          // removal does, wants none.
          failure.reset();
          log(fmt::format("stopped room={}: its stream cursors were reset during the run", ctx.c));
        } else if (!result) {
          failure = result.error().message;
          log(fmt::format("failed: {}", redact::reader_message(*failure)));
        } else {
          failure.reset();
          ctx.succeeded->count(ctx.c);
          log(fmt::format("done room={} imported={} skipped={}", ctx.c, result->imported, result->skipped));
        }
        if (again) log(fmt::format("again room={}: asked for during the run", ctx.c));
      }
      ++*ctx.finished;
    }
    if (!failure) co_return;
    // The collection is left while the task waits: a request meanwhile
    // starts a run of its own at once, and this retry gives way to it.
    if (retry >= ctx.o.retries) {
      log(fmt::format("gave up room={} after {} retries; the next push or join asks again", ctx.c, retry));
      co_return;
    }
    const std::uint64_t succeeded = ctx.succeeded->of(ctx.c);
    const auto wait = catch_up_retry_delay(retry + 1, *failure, ctx.o.retry_first, ctx.o.retry_most);
    log(fmt::format("retry room={} in {} ms", ctx.c, wait.count()));
    {
      SyncTasks::StopSource stop = ctx.o.tasks->stop_source();
      async::Deadline due = ctx.o.env->deadline_after(wait);
      auto pause = async::select(stop, due);
      co_await std::move(pause);
    }
    if (!session_active(ctx)) {
      log(fmt::format("retry skipped room={}: session changed", ctx.c));
      co_return;
    }
    if (ctx.succeeded->of(ctx.c) != succeeded) {
      log(fmt::format("retry dropped room={}: caught up meanwhile", ctx.c));
      co_return;
    }
    if (!enter_collection(ctx.shared, ctx.c, false)) co_return;
  }
}

}  // namespace

CatchUpTaskSpawner::CatchUpTaskSpawner(CatchUpTaskOptions options) : o_(std::move(options)) {
  if (!o_.env) o_.env = system_env();
  if (!o_.tasks) o_.tasks = std::make_shared<SyncTasks>();
  succeeded_ = std::make_shared<CatchUpSucceededRuns>();
}

void CatchUpTaskSpawner::spawn_device_inbox_catch_up(relay::RelaySessionRef session, relay::CatchUpShared) {
  trace::event(trace::Level::Debug, kTarget, "device inbox catch-up skipped: not part of this build",
               {{"install_id", session.install_id}});
}

void CatchUpTaskSpawner::spawn_things_collection_catch_up(std::string c, relay::RelaySessionRef session,
                                                          relay::CatchUpShared shared) {
  async::Runtime* runtime = o_.runtime ? o_.runtime : async::Runtime::current();
  if (!runtime) {
    log(fmt::format("failed: no runtime for the catch-up of room={}", c));
    return;
  }
  if (o_.tasks->stopping()) {
    log(fmt::format("skipped: replication stopped, room={}", c));
    return;
  }
  // Counted from here: the task may wait in the runtime's queue first.
  auto member = o_.tasks->enter();
  runtime->spawn(catch_up_task(
      TaskContext{std::move(c), std::move(session), std::move(shared), o_, runs_finished_, succeeded_},
      std::move(member)));
}

}  // namespace orvane::sync
