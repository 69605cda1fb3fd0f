/*
 * Builds a diagnostic dump of chat sync and renders it as JSON. build_sync_event_dump scans the
 * log snapshot once for messages, receipts and read marks, then asks the outbox about exports and
 * acknowledgements, and finally derives the delivery views from the folded chat state. The result
 * is a plain DTO, which the to_json_tree overloads turn into a tree in a separate step.
 */
#include "core/sync/event_dump.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "core/base/device_log.hpp"
#include "core/sync/sync_engine.hpp"

namespace orvane::sync {

namespace {

// An absent value leaves the key out instead of writing null.
void put_if(json::Tree& t, const char* key, const std::optional<std::string>& v) {
  if (v) t[key] = *v;
}

json::Tree to_json_tree(const SyncEventDumpRowDto& r) {
  json::Tree t{{"seq", r.seq}, {"eventType", r.event_type}, {"eventId", r.event_id}, {"summary", r.summary}};
  put_if(t, "thingId", r.thing_id);
  put_if(t, "messageId", r.message_id);
  put_if(t, "installId", r.install_id);
  return t;
}

json::Tree to_json_tree(const SyncExportReceiptRowDto& r) {
  return json::Tree{{"messageId", r.message_id}, {"thingId", r.thing_id}, {"exportState", r.export_state}};
}

json::Tree to_json_tree(const SyncEventDumpThingDebugDto& d) {
  json::Tree persons = json::Tree::array();
  for (const auto& p : d.receipt_audience_person_ids) persons.push_back(p);
  json::Tree states = json::Tree::array();
  for (const auto& s : d.own_message_delivery_states) states.push_back(sync::to_json_tree(s));
  return json::Tree{
      {"thingId", d.thing_id}, {"receiptAudiencePersonIds", persons}, {"ownMessageDeliveryStates", states}};
}

// Keeps the order of the items; an empty vector gives an empty array, so the key is still present
// in the dump.
template <class T>
json::Tree list_of(const std::vector<T>& items) {
  json::Tree out = json::Tree::array();
  for (const auto& item : items) out.push_back(to_json_tree(item));
  return out;
}

}  // namespace

json::Tree to_json_tree(const SyncEventDumpDto& d) {
  json::Tree logs = json::Tree::array();
  for (const auto& line : d.device_logs) logs.push_back(line);
  json::Tree t{{"localInstallId", d.local_install_id},
               {"generatedAt", d.generated_at},
               {"totalEventCount", d.total_event_count},
               {"receiptEventCount", d.receipt_event_count},
               {"receiptEvents", list_of(d.receipt_events)},
               {"exportReceiptRows", list_of(d.export_receipt_rows)},
               {"deliveryIndexSummary", d.delivery_index_summary},
               {"connectionDebug", to_json_tree(d.connection_debug)},
               {"deviceLogs", logs}};
  // The key appears only when the dump was asked about one thing.
  if (d.thing_debug) t["thingDebug"] = to_json_tree(*d.thing_debug);
  return t;
}

SyncConnectionDebugDto event_dump_connection(const relay::WsDebugSnapshot& relay, std::optional<std::string> joined,
                                             std::vector<std::string> subscribed, const ExportQueueStats& outbox) {
  SyncConnectionDebugDto c = connection_debug(relay, std::move(joined), std::move(subscribed), outbox);
  // Set after connection_debug has filled the struct, since it replaces the value found there.
  c.catch_up_api = std::string(kEventDumpCatchUpApi);
  return c;
}

// These are the same three types that receipt_row has branches for; a type added only here would
// yield rows without thing, message or install ids.
bool is_receipt_event(const DomainEvent& event) {
  return event.get_if<ChatMessageSent>() || event.get_if<MessageDelivered>() || event.get_if<ChatReadMarked>();
}

// The shared columns change meaning with the type: install_id is the sender of a message, the
// receiver in a receipt or the reader in a read mark, and message_id of a read mark is the last
// message read, not one the event created.
SyncEventDumpRowDto receipt_row(const StoredDomainEvent& stored) {
  const DomainEvent& e = stored.event;
  SyncEventDumpRowDto r;
  r.seq = stored.seq;
  r.event_type = std::string(event_type(e));
  r.event_id = std::string(id(e));
  if (const auto* m = e.get_if<ChatMessageSent>()) {
    r.thing_id = m->thing_id;
    r.message_id = m->message_id;
    r.install_id = m->from;
  } else if (const auto* d = e.get_if<MessageDelivered>()) {
    r.thing_id = d->thing_id;
    r.message_id = d->message_id;
    r.install_id = d->install_id;
  } else if (const auto* k = e.get_if<ChatReadMarked>()) {
    r.thing_id = k->thing_id;
    r.message_id = k->read_up_to_message_id;
    r.install_id = k->install_id;
  }
  r.summary = diagnostic_text(e);
  return r;
}

// The snapshot and the outbox are taken by value so that they live in the coroutine frame across
// the awaits. Every chat message is looked up, whoever wrote it, one at a time and in log order,
// and each gets exactly one row.
async::Task<std::vector<SyncExportReceiptRowDto>> export_receipt_rows(EventLogSnapshot events,
                                                                      std::shared_ptr<ExportProjection> outbox) {
  std::vector<SyncExportReceiptRowDto> out;
  for (const StoredDomainEvent& stored : events.events()) {
    const auto* m = stored.event.get_if<ChatMessageSent>();
    if (!m) continue;
    auto lookup = outbox->get_by_envelope_id(m->message_id);
    auto row = co_await std::move(lookup);
    std::string state;
    // Two levels are unpacked here: the outer result says whether the lookup worked, the inner
    // optional whether a row exists. A failed lookup becomes the text of that row's state, so one
    // error does not end the dump.
    if (!row) {
      state = "error:" + row.error().message;
    } else if (!*row) {
      state = "missing";
    } else {
      state = std::string(export_state_text((*row)->state));
    }
    out.push_back(SyncExportReceiptRowDto{m->message_id, m->thing_id, std::move(state)});
  }
  co_return out;
}

json::Tree delivery_index_summary(const ChatState& chat, const std::vector<std::string>& delivered_message_ids) {
  json::Tree delivered = json::Tree::object();
  for (const auto& message_id : delivered_message_ids) {
    const auto* installs = chat.delivered_installs(message_id);
    // An id for which the folded state holds no receipts is left out, not listed with an empty
    // array.
    if (!installs) continue;
    json::Tree list = json::Tree::array();
    for (const auto& i : *installs) list.push_back(i);
    delivered[message_id] = std::move(list);
  }
  json::Tree order = json::Tree::object();
  std::vector<std::tuple<std::string, std::string, std::string>> cursors;
  chat.for_each_thing([&](const std::string& thing_id, const ThingChat& t) {
    // A thing without messages gets no entry in the order object, but its read marks are still
    // collected below.
    if (!t.messages.empty()) {
      json::Tree list = json::Tree::array();
      for (const auto& m : t.messages) {
        list.push_back(json::Tree{{"messageId", m->message.message_id}, {"createdTs", m->message.created_ts}});
      }
      order[thing_id] = std::move(list);
    }
    for (const auto& [install, marker] : t.read_marker_by_install) cursors.emplace_back(thing_id, install, marker);
  });
  // for_each walks hash maps, whose order is unspecified; sorting by thing, install and marker
  // makes the list come out the same for the same state.
  std::sort(cursors.begin(), cursors.end());
  json::Tree read = json::Tree::array();
  for (const auto& [thing_id, install, marker] : cursors) {
    read.push_back(json::Tree{{"thingId", thing_id}, {"installId", install}, {"readUpToMessageId", marker}});
  }
  return json::Tree{
      {"deliveredInstallsByMessageId", delivered}, {"messageOrderByThingId", order}, {"readCursors", read}};
}

// The listed audience leaves out the local install, while each delivery state leaves out the
// install that wrote that message. For a message written on another of the user's devices the two
// audiences can therefore differ.
SyncEventDumpThingDebugDto thing_debug(std::string_view thing_id, const std::vector<StoredDomainEvent>& receipts,
                                       const DeliveryInputs& in) {
  SyncEventDumpThingDebugDto d;
  d.thing_id = std::string(thing_id);
  for (const auto& person :
       receipt_audience_person_ids(thing_id, in.people->local_install_id(), *in.thing_index, *in.chat, *in.people)) {
    d.receipt_audience_person_ids.push_back(person);
  }
  for (const StoredDomainEvent& stored : receipts) {
    const auto* m = stored.event.get_if<ChatMessageSent>();
    // is_me also accepts the user's other installs, so this covers more than the messages sent
    // from here.
    if (!m || m->thing_id != thing_id || !in.people->is_me(m->from)) continue;
    d.own_message_delivery_states.push_back(compute_delivery_state(in, m->thing_id, m->from, m->message_id));
  }
  return d;
}

// The inputs are taken by value, so the snapshot, chat state and people view stay alive in the
// frame while the outbox is awaited.
async::Task<SyncEventDumpDto> build_sync_event_dump(EventDumpInputs in) {
  SyncEventDumpDto d;
  d.total_event_count = in.events.size();
  std::vector<StoredDomainEvent> receipts;
  std::set<std::string> delivered_ids;
  std::vector<std::string> own_sent;
  for (const StoredDomainEvent& stored : in.events.events()) {
    if (!is_receipt_event(stored.event)) continue;
    d.receipt_events.push_back(receipt_row(stored));
    // A copy is kept because thing_debug needs the whole event, not the flattened row.
    receipts.push_back(stored);
    if (const auto* m = stored.event.get_if<MessageDelivered>()) delivered_ids.insert(m->message_id);
    // Only messages from this install are asked of the outbox; compute_delivery_state counts those
    // from the user's other installs as acknowledged without it.
    if (const auto* m = stored.event.get_if<ChatMessageSent>(); m && m->from == in.local_install_id) {
      own_sent.push_back(m->message_id);
    }
  }
  // With ten events of which two are messages and one is a receipt, the total is 10, this count 3,
  // and the export rows below number 2.
  d.receipt_event_count = d.receipt_events.size();
  auto rows = export_receipt_rows(in.events, in.outbox);
  d.export_receipt_rows = co_await std::move(rows);

  // Empty objects stand in for a missing chat state or thing index, so the steps below need no
  // null checks and simply find nothing.
  const ChatState empty_chat;
  const ChatState& chat = in.chat ? *in.chat : empty_chat;
  const ThingIndex empty_index;
  const ThingIndex& index = in.thing_index ? *in.thing_index : empty_index;
  const PeopleLookup people(in.people.get(), in.local_install_id);
  auto ask = relay_acked_message_ids(in.outbox, std::move(own_sent));
  const std::set<std::string> acked = co_await std::move(ask);
  if (in.thing_id) {
    // Holds plain pointers to locals of this frame, so it must not outlive the call.
    const DeliveryInputs delivery{&chat, &index, &people, &acked};
    d.thing_debug = thing_debug(*in.thing_id, receipts, delivery);
  }
  d.local_install_id = in.local_install_id;
  d.generated_at = now_rfc3339(*in.env);
  // delivered_ids is a set, so several receipts for one message lead to one entry, and the ids
  // arrive sorted.
  d.delivery_index_summary = delivery_index_summary(chat, {delivered_ids.begin(), delivered_ids.end()});
  d.device_logs = device_log::recent(kEventDumpDeviceLogLines);
  d.connection_debug = std::move(in.connection);
  co_return d;
}

}  // namespace orvane::sync
