/*
 * Builds a diagnostic report on the sync mailbox and turns it into JSON. build_sync_mailbox_debug
 * gathers queue figures, recent rows and stream cursors from the stores and adds one engine
 * snapshot and the relay snapshot it was handed. Row helpers turn stored rows into display rows,
 * with a label, an event type and, for outgoing rows, the reason they are not being sent. The
 * to_json_tree overloads then map the finished structure to JSON without reading any store. The
 * sorted union of the engine's and the relay's subscriptions is computed once and shared by the
 * counts, the row reasons and the connection part.
 */
#include "core/sync/mailbox_debug.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/relay/push_ack.hpp"
#include "core/sync/envelope.hpp"
#include "core/sync/stream_cursor.hpp"
#include "core/sync/sync_engine.hpp"

namespace orvane::sync {

// Parses the whole envelope just to read its type; nullopt means the text did not parse as an
// envelope.
std::optional<std::string> envelope_event_type(std::string_view envelope_json) {
  auto e = SyncEnvelope::from_json(envelope_json);
  if (!e) return std::nullopt;
  return std::move(e->event_type);
}

// Tallies in a map, so types come out in name order, and then sorts by count, highest first. The
// stable sort keeps name order among equal counts: types b, a, b and one unreadable payload give
// b=2, ?=1, a=1.
std::vector<OutboxEventTypeCountDto> export_pending_event_type_counts(std::span<const ExportRow> rows) {
  std::map<std::string, std::uint64_t> counts;
  // A payload that does not parse is counted under "?" instead of being skipped, so the counts add
  // up to the number of rows passed in.
  for (const auto& row : rows) ++counts[envelope_event_type(row.payload_json).value_or("?")];
  std::vector<OutboxEventTypeCountDto> out;
  for (auto& [type, n] : counts) out.push_back({type, n});
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  return out;
}

// Keeps the order of its input, so the counts should already be sorted. Two entries give "b=2,
// a=1"; no entries give an empty string.
std::string format_export_pending_breakdown(std::span<const OutboxEventTypeCountDto> counts) {
  std::string out;
  for (const auto& c : counts) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{}={}", c.event_type, c.count);
  }
  return out;
}

// --- JSON ---

namespace {

// Keeps the key in the object when there is no value, unlike put_if, which leaves the key out.
// Which of the two a field uses is part of the JSON's shape, so swapping them changes what a
// reader of the report sees.
json::Tree null_or(const std::optional<std::string>& v) { return v ? json::Tree(*v) : json::Tree(); }

void put_if(json::Tree& t, const char* key, const std::optional<std::string>& v) {
  if (v) t[key] = *v;
}

// Starts from an explicit array so that an empty list is written as an empty array and not as a
// default-constructed value.
json::Tree text_list(const std::vector<std::string>& items) {
  json::Tree out = json::Tree::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

json::Tree to_json_tree(const SyncEngineDebugDto& e) {
  return json::Tree{{"joinedThingsCollectionId", null_or(e.joined_things_collection_id)},
                    {"subscribedThingsCollectionIds", text_list(e.subscribed_things_collection_ids)},
                    {"awaitingPushAckCount", e.awaiting_push_ack_count},
                    {"awaitingPushAckEnvelopeIds", text_list(e.awaiting_push_ack_envelope_ids)},
                    {"outboxPollIntervalSecs", e.outbox_poll_interval_secs}};
}

// The fields in the initialiser are present for each row; the optional ones below appear only when
// set, so a missing blockedReason means no reason was found.
json::Tree to_json_tree(const SyncOutboxRowDto& r) {
  json::Tree t{{"envelopeId", r.envelope_id},
               {"thingId", r.thing_id},
               {"thingsCollectionId", r.things_collection_id},
               {"state", r.state},
               {"attemptCount", r.attempt_count},
               {"inFlightPush", r.in_flight_push}};
  put_if(t, "thingsCollectionLabel", r.things_collection_label);
  put_if(t, "eventType", r.event_type);
  put_if(t, "lastAttemptAt", r.last_attempt_at);
  put_if(t, "lastError", r.last_error);
  put_if(t, "relayAckedAt", r.relay_acked_at);
  put_if(t, "blockedReason", r.blocked_reason);
  return t;
}

json::Tree to_json_tree(const SyncInboxRowDto& r) {
  json::Tree t{{"envelopeId", r.envelope_id},
               {"thingsCollectionId", r.things_collection_id},
               {"thingId", r.thing_id},
               {"fromInstallId", r.from_install_id},
               {"state", r.state},
               {"receivedAt", r.received_at}};
  put_if(t, "thingsCollectionLabel", r.things_collection_label);
  put_if(t, "eventType", r.event_type);
  return t;
}

json::Tree to_json_tree(const RelayInboxCursorDto& c) {
  json::Tree t{{"thingsCollectionId", c.things_collection_id},
               {"installId", c.install_id},
               {"lastSequenceId", c.last_sequence_id},
               {"isLocalInstall", c.is_local_install}};
  put_if(t, "thingsCollectionLabel", c.things_collection_label);
  return t;
}

json::Tree to_json_tree(const OutboxEventTypeCountDto& c) {
  // The cast settles the number's type as signed 64-bit, whatever integer type the count has in
  // the struct.
  return json::Tree{{"eventType", c.event_type}, {"count", static_cast<std::int64_t>(c.count)}};
}

// Picks the to_json_tree overload by element type. An overload in this unnamed namespace must be
// declared above the template: argument-dependent lookup at instantiation searches orvane::sync
// but does not look into unnamed namespaces inside it.
template <class T>
json::Tree list_of(const std::vector<T>& items) {
  json::Tree out = json::Tree::array();
  for (const auto& item : items) out.push_back(to_json_tree(item));
  return out;
}

}  // namespace

json::Tree to_json_tree(const ExportQueueStats& s) {
  return json::Tree{{"pending", s.pending}, {"relayAcked", s.relay_acked}, {"failed", s.failed}};
}

json::Tree to_json_tree(const ImportInboxStats& s) {
  return json::Tree{{"pending", s.pending}, {"imported", s.imported}, {"rejected", s.rejected}};
}

// Mixes both styles of absence: the relay URL and the two joined collections are written even when
// unset, while connectionId, wireProto and relayBuildId are left out until they have a value.
json::Tree to_json_tree(const SyncConnectionDebugDto& c) {
  json::Tree t{{"wsTaskRunning", c.ws_task_running},
               {"relayUrl", null_or(c.relay_url)},
               {"joinThingsCollectionId", null_or(c.join_things_collection_id)},
               {"syncJoinedThingsCollectionId", null_or(c.sync_joined_things_collection_id)},
               {"syncSubscribedThingsCollectionIds", text_list(c.sync_subscribed_things_collection_ids)},
               {"sessionGeneration", c.session_generation},
               {"exportPending", c.export_pending},
               {"exportRelayAcked", c.export_relay_acked},
               {"exportFailed", c.export_failed},
               {"expectedWireProto", c.expected_wire_proto},
               {"catchUpApi", c.catch_up_api}};
  put_if(t, "connectionId", c.connection_id);
  if (c.wire_proto) t["wireProto"] = *c.wire_proto;
  put_if(t, "relayBuildId", c.relay_build_id);
  return t;
}

// The root object. Its lists are written even when empty; the filter and the two hints appear only
// when set, so a missing hint means there was nothing to point out.
json::Tree to_json_tree(const SyncMailboxDebugDto& r) {
  json::Tree t{{"localInstallId", r.local_install_id},
               {"generatedAt", r.generated_at},
               {"connection", to_json_tree(r.connection)},
               {"engine", to_json_tree(r.engine)},
               {"outboxStats", to_json_tree(r.outbox_stats)},
               {"outboxPendingByEventType", list_of(r.outbox_pending_by_event_type)},
               {"outboxRecent", list_of(r.outbox_recent)},
               {"inboxStats", to_json_tree(r.inbox_stats)},
               {"inboxRecent", list_of(r.inbox_recent)},
               {"pendingForJoinedThingsCollection", r.pending_for_joined_things_collection},
               {"pendingOtherThingsCollections", r.pending_other_things_collections},
               {"relayInboxCursors", list_of(r.relay_inbox_cursors)}};
  put_if(t, "filterThingsCollectionId", r.filter_things_collection_id);
  put_if(t, "thingsCollectionJoinMismatchHint", r.things_collection_join_mismatch_hint);
  put_if(t, "wireProtoMismatchHint", r.wire_proto_mismatch_hint);
  return t;
}

// --- the parts ---

std::string_view export_state_text(ExportState state) {
  switch (state) {
    case ExportState::Pending:
      return "pending";
    case ExportState::RelayAcked:
      return "relay_acked";
    case ExportState::Failed:
      return "failed";
  }
  // Reached only by a value that matches no enumerator. As the switch has no default label,
  // compilers that warn about unhandled enumerators can point here when a state is added.
  return "pending";
}

std::string_view import_state_text(ImportState state) {
  switch (state) {
    case ImportState::Pending:
      return "pending";
    case ImportState::Imported:
      return "imported";
    case ImportState::Rejected:
      return "rejected";
  }
  // Like export_state_text, falls back to "pending" for a value outside the enumerators.
  return "pending";
}

// The collection the relay was asked to join comes from the relay snapshot, while joined and
// subscribed are supplied by the caller, so the report can show the two sides disagreeing. The
// outbox figures are copied from the stats passed in, which must be filled before the call.
SyncConnectionDebugDto connection_debug(const relay::WsDebugSnapshot& relay, std::optional<std::string> joined,
                                        std::vector<std::string> subscribed, const ExportQueueStats& outbox) {
  SyncConnectionDebugDto c;
  c.ws_task_running = relay.ws_task_running;
  c.relay_url = relay.relay_url;
  c.join_things_collection_id = relay.join_things_collection_id;
  c.sync_joined_things_collection_id = std::move(joined);
  c.sync_subscribed_things_collection_ids = std::move(subscribed);
  c.session_generation = relay.session_generation;
  c.export_pending = outbox.pending;
  c.export_relay_acked = outbox.relay_acked;
  c.export_failed = outbox.failed;
  c.connection_id = relay.connection_id;
  c.wire_proto = relay.wire_proto;
  c.relay_build_id = relay.relay_build_id;
  c.expected_wire_proto = kExpectedWireProto;
  c.catch_up_api = std::string(kMailboxCatchUpApi);
  return c;
}

// Merges through a set, so the result is sorted and free of duplicates: {c, a} and {b, a} give a,
// b, c. outbox_row relies on that order for its binary search, so a replacement has to keep it.
std::vector<std::string> effective_subscribed_things_collection_ids(std::span<const std::string> a,
                                                                    std::span<const std::string> b) {
  std::set<std::string> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  return {all.begin(), all.end()};
}

// Gives the label with surrounding whitespace removed, or nullopt when the collection is not in
// the index or its label is empty or blank. A tab, a space, "Home" and a newline give first = 2
// and last = 5, hence the four characters from position 2.
std::optional<std::string> things_collection_label(const ThingIndex& index, std::string_view things_collection_id) {
  auto it = index.records.find(std::string(things_collection_id));
  if (it == index.records.end()) return std::nullopt;
  // Only a view into the index's record; the trimmed part is copied into a new string on return.
  std::string_view label = it->second.label;
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = label.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = label.find_last_not_of(kSpace);
  return std::string(label.substr(first, last - first + 1));
}

// Shortens an id to 12 UTF-8 characters plus an ellipsis for messages. It counts characters and
// not bytes, so a cut cannot split a multi-byte character in valid UTF-8.
std::string short_id(std::string_view id) {
  constexpr std::size_t kKeep = 12;
  // Up to 12 bytes can hold at most 12 characters, so no counting is needed.
  if (id.size() <= kKeep) return std::string(id);
  std::size_t end = 0;
  // Each round takes one byte and then the continuation bytes after it, those of the form
  // 10xxxxxx, so end stops on a character boundary.
  for (std::size_t chars = 0; end < id.size() && chars < kKeep; ++chars) {
    ++end;
    while (end < id.size() && (static_cast<unsigned char>(id[end]) & 0xC0) == 0x80) ++end;
  }
  // More than 12 bytes may still be 12 characters or fewer: ten two-byte characters take 20 bytes
  // and come back whole, without an ellipsis. A 36-character ASCII id is cut after byte 12.
  if (end >= id.size()) return std::string(id);
  return std::string(id.substr(0, end)) + "\u2026";
}

// Builds the display row and explains why it is not going out. The subscribed list must be sorted,
// as effective_subscribed_things_collection_ids returns it, and in_flight is decided by the
// caller, because the row itself does not carry it.
SyncOutboxRowDto outbox_row(const ExportRow& row, const ThingIndex& index, std::span<const std::string> subscribed,
                            bool in_flight, const Timestamp& now) {
  SyncOutboxRowDto d;
  d.envelope_id = row.envelope_id;
  d.thing_id = row.thing_id;
  d.things_collection_id = row.things_collection_id;
  d.things_collection_label = things_collection_label(index, row.things_collection_id);
  d.state = std::string(export_state_text(row.state));
  d.last_attempt_at = row.last_attempt_at;
  d.attempt_count = row.attempt_count;
  d.last_error = row.last_error;
  d.relay_acked_at = row.relay_acked_at;
  d.in_flight_push = in_flight;
  std::optional<std::string> envelope_collection;
  // The envelope names its own collection, which may differ from the row's. If the payload does
  // not parse, the event type stays unset and the envelope check below is passed over.
  if (auto e = SyncEnvelope::from_json(row.payload_json)) {
    d.event_type = std::move(e->event_type);
    envelope_collection = std::move(e->things_collection_id);
  }
  // A binary search gives wrong answers on an unsorted list, which would show up as false "not
  // subscribed" reasons.
  auto subscribed_to = [&](const std::string& id) { return std::ranges::binary_search(subscribed, id); };
  // The first matching case wins, so the order is a ranking: missing subscriptions come before
  // waiting for an acknowledgement, and that before backoff. A row in flight whose collection is
  // not subscribed therefore reports the subscription.
  if (subscribed.empty()) {
    d.blocked_reason = "relay has no Things collection subscriptions \u2014 outbox will not send";
  } else if (!subscribed_to(row.things_collection_id)) {
    d.blocked_reason = fmt::format("export Things collection {} is not subscribed", short_id(row.things_collection_id));
  } else if (envelope_collection && !subscribed_to(*envelope_collection)) {
    d.blocked_reason = fmt::format("envelope Things collection {} is not subscribed", short_id(*envelope_collection));
  } else if (in_flight) {
    d.blocked_reason = "sent, waiting for pushAck from relay";
  } else if (should_attempt_now(row, now)) {
    // The row is due now, so nothing blocks it and the JSON leaves the field out.
    d.blocked_reason = std::nullopt;
  } else if (!row.last_error) {
    // The figure comes from the attempt count and the error alone, without now or the last
    // attempt's time, so it is the length of the wait and not the time left.
    d.blocked_reason = fmt::format("backing off ~{}s", backoff_secs(row.attempt_count, std::nullopt));
  } else {
    d.blocked_reason =
        fmt::format("backing off ~{}s: {}", backoff_secs(row.attempt_count, row.last_error), *row.last_error);
  }
  return d;
}

// The incoming counterpart of outbox_row, without a blocked reason. An unreadable payload still
// gives a row, only without an event type.
SyncInboxRowDto inbox_row(const ImportInboxRow& row, const ThingIndex& index) {
  SyncInboxRowDto d;
  d.envelope_id = row.envelope_id;
  d.things_collection_id = row.things_collection_id;
  d.things_collection_label = things_collection_label(index, row.things_collection_id);
  d.thing_id = row.thing_id;
  d.from_install_id = row.from_install_id;
  d.state = std::string(import_state_text(row.state));
  d.received_at = row.received_at;
  d.event_type = envelope_event_type(row.payload_json);
  return d;
}

namespace {

// A version that was seen is judged even if the task has since stopped. With none seen, there is a
// hint only while the task runs; when it is stopped, nothing is said.
std::optional<std::string> wire_proto_hint(const relay::WsDebugSnapshot& relay) {
  if (relay.wire_proto) {
    if (*relay.wire_proto == kExpectedWireProto) return std::nullopt;
    return fmt::format("Relay wireProto is {}; this app expects {} (per-install inbox streams). Update relay or app.",
                       *relay.wire_proto, kExpectedWireProto);
  }
  if (relay.ws_task_running) return "Connected but wireProto not seen yet \u2014 wait for welcome or reconnect.";
  return std::nullopt;
}

}  // namespace

// Takes its inputs by value, so they live in the coroutine's frame and references into them hold
// across the awaits. The first store read that fails ends the report with that error; no partial
// report is returned. The reads run one after another, so their figures may reflect slightly
// different moments.
async::Task<Result<SyncMailboxDebugDto>> build_sync_mailbox_debug(MailboxDebugInputs in) {
  SyncMailboxDebugDto r;
  auto outbox_stats_task = in.outbox->queue_stats();
  auto outbox_stats = co_await std::move(outbox_stats_task);
  if (!outbox_stats) co_return fail(std::move(outbox_stats.error()));
  r.outbox_stats = *outbox_stats;
  auto inbox_stats_task = in.inbox->queue_stats();
  auto inbox_stats = co_await std::move(inbox_stats_task);
  if (!inbox_stats) co_return fail(std::move(inbox_stats.error()));
  r.inbox_stats = *inbox_stats;

  // Taken once and used for the rest of the report, so the engine part, the in-flight flags and
  // the joined collection agree with each other.
  const SyncEngineDebugSnapshot engine = in.engine->debug_snapshot();
  r.engine.subscribed_things_collection_ids = engine.subscribed_things_collection_ids;
  r.engine.joined_things_collection_id = engine.joined_things_collection_id;
  r.engine.awaiting_push_ack_envelope_ids = engine.awaiting_push_ack_keys;
  r.engine.awaiting_push_ack_count = static_cast<std::uint32_t>(engine.awaiting_push_ack_keys.size());
  // A fixed number put into the report, not a value read from the snapshot.
  r.engine.outbox_poll_interval_secs = 1;

  // A collection counts as subscribed if either the engine or the relay snapshot lists it.
  const std::vector<std::string> effective = effective_subscribed_things_collection_ids(
      engine.subscribed_things_collection_ids, in.relay.subscribed_things_collection_ids);
  // The engine keys its awaited pushes by the normal form of their ids.
  const std::set<std::string> awaiting(engine.awaiting_push_ack_keys.begin(), engine.awaiting_push_ack_keys.end());

  // Without a joined collection the count keeps its initial value. With one, it is the size of the
  // returned list, so it cannot exceed what one scan with this limit yields.
  if (engine.joined_things_collection_id) {
    auto joined_task =
        in.outbox->list_pending_for_things_collection(*engine.joined_things_collection_id, kMailboxPendingScan);
    auto joined = co_await std::move(joined_task);
    if (!joined) co_return fail(std::move(joined.error()));
    r.pending_for_joined_things_collection = static_cast<std::int64_t>(joined->size());
  }
  auto other_task = in.outbox->count_pending_unsubscribed(effective);
  auto other = co_await std::move(other_task);
  if (!other) co_return fail(std::move(other.error()));
  r.pending_other_things_collections = *other;

  // Only one hint is kept. Pending exports for unsubscribed collections come first, since that
  // text carries a count; the general one is tried only when that count is not positive.
  if (r.pending_other_things_collections > 0) {
    r.things_collection_join_mismatch_hint = fmt::format(
        "{} pending export(s) are for Things collection(s) the relay is not subscribed to. Subscribe in Settings, "
        "or use Retry outbox after connecting.",
        r.pending_other_things_collections);
  } else if (r.outbox_stats.pending > 0 && effective.empty()) {
    r.things_collection_join_mismatch_hint =
        "Outbox has pending rows but relay has no Things collection subscriptions \u2014 use Connect or Retry relay.";
  }

  auto pending_task = in.outbox->list_pending(kMailboxPendingScan);
  auto pending = co_await std::move(pending_task);
  if (!pending) co_return fail(std::move(pending.error()));
  // Covers just the rows this scan returned, so its sum can be lower than the pending figure in
  // the outbox stats.
  r.outbox_pending_by_event_type = export_pending_event_type_counts(*pending);

  const ThingIndex empty_index;
  // Without an index the empty one is used, and all labels are then simply absent. It is a named
  // local because the reference must stay valid through the awaits below.
  const ThingIndex& index = in.thing_index ? *in.thing_index : empty_index;
  // One time for all rows, so their backoff checks are made against the same moment.
  const Timestamp now = in.env->now();
  auto recent_task = in.outbox->list_recent(in.filter, kMailboxRecentRows);
  auto recent = co_await std::move(recent_task);
  if (!recent) co_return fail(std::move(recent.error()));
  for (const ExportRow& row : *recent) {
    // The row's id is brought to the same form as the keys before the lookup; a raw id in another
    // form would miss, and a sent row would be described as due or backing off.
    const bool in_flight = awaiting.contains(relay::normalize_envelope_id(row.envelope_id));
    r.outbox_recent.push_back(outbox_row(row, index, effective, in_flight, now));
  }

  auto inbox_task = in.inbox->list_recent(in.filter, kMailboxRecentRows);
  auto inbox = co_await std::move(inbox_task);
  if (!inbox) co_return fail(std::move(inbox.error()));
  for (const ImportInboxRow& row : *inbox) r.inbox_recent.push_back(inbox_row(row, index));

  // Cursors are optional: without a cursor store the list stays empty and the report still
  // succeeds.
  if (in.cursors) {
    std::optional<std::string_view> filter;
    // A view into in.filter, which outlives this block.
    if (in.filter) filter = *in.filter;
    auto cursors = in.cursors->list_cursors(filter, kMailboxCursors);
    if (!cursors) co_return fail(std::move(cursors.error()));
    for (const InboxCursorRow& c : *cursors) {
      // Marks a cursor as local by comparing its install id with ours, so cursors kept under
      // another id, such as a room stream's, show as not local.
      r.relay_inbox_cursors.push_back(
          RelayInboxCursorDto{c.things_collection_id, things_collection_label(index, c.things_collection_id),
                              c.install_id, c.last_sequence_id, c.install_id == in.local_install_id});
    }
  }

  r.wire_proto_mismatch_hint = wire_proto_hint(in.relay);
  r.generated_at = now_rfc3339(*in.env);
  r.local_install_id = in.local_install_id;
  r.filter_things_collection_id = in.filter;
  // Passes the merged subscriptions, whereas the engine part above holds only the engine's own
  // list, so the two lists in the report may differ.
  r.connection = connection_debug(in.relay, engine.joined_things_collection_id, effective, r.outbox_stats);
  co_return r;
}

}  // namespace orvane::sync
