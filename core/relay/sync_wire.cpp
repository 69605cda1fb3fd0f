/*
 * Turns sync requests into JSON text and relay frames back into typed results. Writing visits the
 * request variant and puts its members straight into one output string. Reading has two stages:
 * read_tagged_frame finds the kind from "type" and holds back the other members, then that kind's
 * field table drives the JSON record reader over them. The order of kTags, the kind number and the
 * switch in try_parse_sync_response must agree. Rendering and labels are a separate path that
 * produces diagnostic text from the same types.
 */
#include "core/relay/sync_wire.hpp"

#include <array>

#include <fmt/format.h>

#include "core/json/describe.hpp"
#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"
#include "core/relay/tagged_frame.hpp"

namespace orvane::relay {

namespace {

using json::field;
using json::Presence;
using S = RelaySyncToClient;

// The key must arrive already quoted and with its colon, as in "\"installId\":", because raw_key
// takes it as it stands. Only the value goes through JSON string writing.
void put_text(json::ObjectWriter& w, std::string_view quoted_key, std::string_view value) {
  w.raw_key(quoted_key);
  json::append_string(w.out(), value);
}

void put_u64(json::ObjectWriter& w, std::string_view quoted_key, std::uint64_t value) {
  w.raw_key(quoted_key);
  json::append_u64(w.out(), value);
}

// The test is for presence, not for a nonzero value: a limit of 0 is written as "limit":0, and
// only an empty optional leaves the member out.
void put_limit(json::ObjectWriter& w, const std::optional<std::uint32_t>& limit) {
  if (limit) put_u64(w, "\"limit\":", *limit);
}

// --- result readers ---

constexpr json::FieldSpec kEvent[] = {
    field<&InboxStreamEventWire::sequence_id, json::read_u64>("sequenceId"),
    field<&InboxStreamEventWire::event_id, json::read_text>("eventId"),
    field<&InboxStreamEventWire::payload, json::read_text>("payload"),
    field<&InboxStreamEventWire::relay_ts, json::read_opt_text>("relayTs", Presence::Optional, true),
};
// relayTs is the one member in these tables marked Presence::Optional. An event without it still
// reads and keeps relay_ts empty.
constexpr json::StructShape kEventShape{kEvent, "struct InboxStreamEventWire"};

// Reads all or nothing: the first element that fails returns its error and the records read before
// it are dropped. Elements are moved out of `v`, so the caller must not use the value afterwards.
// An empty list gives an empty vector.
template <class Rec>
Result<std::vector<Rec>> read_list(json::BufferedValue&& v, const json::StructShape& shape) {
  if (!v.is_list()) return fail(json::invalid_type(v, "a sequence"));
  std::vector<Rec> out;
  // The list is already in memory, so this size counts real elements and is not a number claimed
  // by the sender.
  out.reserve(v.as_list().size());
  for (auto& e : v.as_list()) {
    auto rec = json::read_record<Rec>(shape, std::move(e));
    if (!rec) return fail(std::move(rec.error()));
    out.push_back(std::move(*rec));
  }
  return out;
}

// A named function, so that field<> can take it as a template argument like the json readers. The
// batch, collection and device tables share it.
Result<std::vector<InboxStreamEventWire>> read_events(json::BufferedValue&& v) {
  return read_list<InboxStreamEventWire>(std::move(v), kEventShape);
}

// The tables are built from the inside out: this one names read_events, and kGetInbox names
// read_batches, so each reader has to be declared before the table that uses it.
constexpr json::FieldSpec kBatch[] = {
    field<&InboxStreamEventsWire::install_id, json::read_text>("installId"),
    field<&InboxStreamEventsWire::events, read_events>("events"),
    field<&InboxStreamEventsWire::has_more, json::read_bool>("hasMore"),
};
constexpr json::StructShape kBatchShape{kBatch, "struct InboxStreamEventsWire"};

Result<std::vector<InboxStreamEventsWire>> read_batches(json::BufferedValue&& v) {
  return read_list<InboxStreamEventsWire>(std::move(v), kBatchShape);
}

constexpr json::FieldSpec kHead[] = {
    field<&InboxStreamHeadWire::install_id, json::read_text>("installId"),
    field<&InboxStreamHeadWire::last_sequence_id, json::read_u64>("lastSequenceId"),
};
constexpr json::StructShape kHeadShape{kHead, "struct InboxStreamHeadWire"};

Result<std::vector<InboxStreamHeadWire>> read_heads(json::BufferedValue&& v) {
  return read_list<InboxStreamHeadWire>(std::move(v), kHeadShape);
}

// The position of a name is the kind number that read_tagged_frame returns:
// "getDeviceInboxEventsResult" stands at 4 and so reaches case 4 of the switch. Moving or
// inserting a name without changing the switch would read frames with another kind's table.
constexpr std::array<std::string_view, 6> kTags = {
    "getInboxStreamEventsResult",       "inboxStreamHeadsResult",     "getThingsCollectionStreamEventsResult",
    "thingsCollectionStreamHeadResult", "getDeviceInboxEventsResult", "deviceInboxHeadResult"};

// The tables for whole results do not list "type", since the frame reader has already taken it out
// of the members.
constexpr json::FieldSpec kGetInbox[] = {
    field<&S::GetInboxStreamEventsResult::things_collection_id, json::read_text>("thingsCollectionId"),
    field<&S::GetInboxStreamEventsResult::streams, read_batches>("streams"),
};
constexpr json::FieldSpec kHeads[] = {
    field<&S::InboxStreamHeadsResult::things_collection_id, json::read_text>("thingsCollectionId"),
    field<&S::InboxStreamHeadsResult::heads, read_heads>("heads"),
};
constexpr json::FieldSpec kGetCollection[] = {
    field<&S::GetThingsCollectionStreamEventsResult::things_collection_id, json::read_text>("thingsCollectionId"),
    field<&S::GetThingsCollectionStreamEventsResult::events, read_events>("events"),
    field<&S::GetThingsCollectionStreamEventsResult::has_more, json::read_bool>("hasMore"),
};
constexpr json::FieldSpec kCollectionHead[] = {
    field<&S::ThingsCollectionStreamHeadResult::things_collection_id, json::read_text>("thingsCollectionId"),
    field<&S::ThingsCollectionStreamHeadResult::last_sequence_id, json::read_u64>("lastSequenceId"),
};
// Device results carry an install id and no collection id, so a waiting device-inbox call can be
// matched by its kind alone.
constexpr json::FieldSpec kGetDevice[] = {
    field<&S::GetDeviceInboxEventsResult::install_id, json::read_text>("installId"),
    field<&S::GetDeviceInboxEventsResult::events, read_events>("events"),
    field<&S::GetDeviceInboxEventsResult::has_more, json::read_bool>("hasMore"),
};
constexpr json::FieldSpec kDeviceHead[] = {
    field<&S::DeviceInboxHeadResult::install_id, json::read_text>("installId"),
    field<&S::DeviceInboxHeadResult::last_sequence_id, json::read_u64>("lastSequenceId"),
};

// Fills a fresh Kind from the held-back members and wraps it in the variant. On failure the
// half-filled value and the reason are both dropped. `members` is passed as mutable, so treat the
// frame as spent after one attempt.
template <class Kind, std::size_t N>
std::optional<RelaySyncToClient> read_kind(const json::FieldSpec (&fields)[N], json::Object& members) {
  const json::StructShape shape{fields, "result"};
  Kind kind{};
  if (!json::read_struct_members(shape, members, &kind)) return std::nullopt;
  return RelaySyncToClient{std::move(kind)};
}

// --- rendering ---

class Render {
 public:
  // Keeps a reference to the caller's string, which must outlive the Render. A nested record makes
  // its own Render over the same string, so its first_ flag does not disturb the commas of the
  // record around it.
  explicit Render(std::string& out) : out_(out) {}
  Render& open(std::string_view name) {
    out_.append(name);
    out_.append(" { ");
    first_ = true;
    return *this;
  }
  // Writes only the separator and the label, so the caller has to append the value next. The first
  // field after open() gets "install_id: ", the second ", events: ".
  Render& name(std::string_view n) {
    if (!first_) out_.append(", ");
    first_ = false;
    out_.append(n);
    out_.append(": ");
    return *this;
  }
  Render& text(std::string_view n, std::string_view v) {
    name(n);
    out_.append(json::debug_quote(v));
    return *this;
  }
  Render& u64(std::string_view n, std::uint64_t v) {
    name(n);
    out_.append(std::to_string(v));
    return *this;
  }
  Render& boolean(std::string_view n, bool v) {
    name(n);
    out_.append(v ? "true" : "false");
    return *this;
  }
  void close() { out_.append(" }"); }
  std::string& out() { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

void render_event(std::string& out, const InboxStreamEventWire& e) {
  Render r(out);
  r.open("InboxStreamEventWire").u64("sequence_id", e.sequence_id).text("event_id", e.event_id);
  r.text("payload", e.payload).name("relay_ts");
  // `out` is the same string that `r` writes to, so appending here lands right after the
  // "relay_ts: " label. A value of 12 gives Some("12"), an absent one gives None.
  if (e.relay_ts) {
    out.append("Some(");
    out.append(json::debug_quote(*e.relay_ts));
    out.push_back(')');
  } else {
    out.append("None");
  }
  r.close();
}

// `each` receives the bare string and not the Render, so every element opens and closes its own
// record. Two elements are joined by ", " and an empty list gives "events: []".
template <class T, class F>
void render_list(Render& r, std::string_view n, const std::vector<T>& items, F each) {
  r.name(n);
  r.out().push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) r.out().append(", ");
    each(r.out(), items[i]);
  }
  r.out().push_back(']');
}

void render_batch(std::string& out, const InboxStreamEventsWire& b) {
  Render r(out);
  r.open("InboxStreamEventsWire").text("install_id", b.install_id);
  render_list(r, "events", b.events, render_event);
  r.boolean("has_more", b.has_more).close();
}

void render_head(std::string& out, const InboxStreamHeadWire& h) {
  Render r(out);
  r.open("InboxStreamHeadWire").text("install_id", h.install_id).u64("last_sequence_id", h.last_sequence_id).close();
}

}  // namespace

// The "type" key is written once before the visit, so each branch must append its quoted tag
// before anything else; otherwise the next key would follow the colon directly. DeviceInboxHead
// has no fields and gives {"type":"deviceInboxHead"}.
std::string write_sync_request(const ClientSyncToRelay& request) {
  std::string out;
  json::ObjectWriter w(out);
  w.raw_key("\"type\":");
  std::visit(
      [&](const auto& q) {
        using T = std::decay_t<decltype(q)>;
        using C = ClientSyncToRelay;
        if constexpr (std::is_same_v<T, C::GetInboxStreamEvents>) {
          out.append("\"getInboxStreamEvents\"");
          put_text(w, "\"thingsCollectionId\":", q.things_collection_id);
          w.raw_key("\"streams\":");
          out.push_back('[');
          for (std::size_t i = 0; i < q.streams.size(); ++i) {
            if (i) out.push_back(',');
            // Each cursor gets its own writer over the same string. It must be closed before the
            // next comma is written, and `w` must not be used in between, or the two objects would
            // run into each other.
            json::ObjectWriter s(out);
            put_text(s, "\"installId\":", q.streams[i].install_id);
            put_u64(s, "\"afterSequence\":", q.streams[i].after_sequence);
            s.close();
          }
          out.push_back(']');
          put_limit(w, q.limit);
        } else if constexpr (std::is_same_v<T, C::InboxStreamHeads>) {
          out.append("\"inboxStreamHeads\"");
          put_text(w, "\"thingsCollectionId\":", q.things_collection_id);
          w.raw_key("\"installIds\":");
          out.push_back('[');
          for (std::size_t i = 0; i < q.install_ids.size(); ++i) {
            // Array commas are written by hand because ObjectWriter is used here for object
            // members only. Ids "a" and "b" give ["a","b"].
            if (i) out.push_back(',');
            json::append_string(out, q.install_ids[i]);
          }
          out.push_back(']');
        } else if constexpr (std::is_same_v<T, C::GetThingsCollectionStreamEvents>) {
          out.append("\"getThingsCollectionStreamEvents\"");
          put_text(w, "\"thingsCollectionId\":", q.things_collection_id);
          put_u64(w, "\"afterSequence\":", q.after_sequence);
          put_limit(w, q.limit);
        } else if constexpr (std::is_same_v<T, C::ThingsCollectionStreamHead>) {
          out.append("\"thingsCollectionStreamHead\"");
          put_text(w, "\"thingsCollectionId\":", q.things_collection_id);
        } else if constexpr (std::is_same_v<T, C::GetDeviceInboxEvents>) {
          out.append("\"getDeviceInboxEvents\"");
          put_u64(w, "\"afterSequence\":", q.after_sequence);
          put_limit(w, q.limit);
        } else {
          // This branch takes whatever alternative is left, so a request kind added to the variant
          // needs its own branch above or it would be sent under this tag.
          out.append("\"deviceInboxHead\"");
        }
      },
      request.value);
  w.close();
  return out;
}

std::optional<RelaySyncToClient> try_parse_sync_response(std::string_view text) {
  json::JsonReader r(text);
  // Every failure ends in nullopt, so the quiet mode loses nothing, and the "expecting" text can
  // stay empty because it would never be shown.
  auto frame = read_tagged_frame(r, kTags, "", /*quiet=*/true);
  if (!frame) return std::nullopt;
  std::optional<RelaySyncToClient> out;
  switch (frame->kind) {
    case 0: out = read_kind<S::GetInboxStreamEventsResult>(kGetInbox, frame->members); break;
    case 1: out = read_kind<S::InboxStreamHeadsResult>(kHeads, frame->members); break;
    case 2: out = read_kind<S::GetThingsCollectionStreamEventsResult>(kGetCollection, frame->members); break;
    case 3: out = read_kind<S::ThingsCollectionStreamHeadResult>(kCollectionHead, frame->members); break;
    case 4: out = read_kind<S::GetDeviceInboxEventsResult>(kGetDevice, frame->members); break;
    // kTags has six names, so 5 is the only index left for this case.
    default: out = read_kind<S::DeviceInboxHeadResult>(kDeviceHead, frame->members); break;
  }
  // The reader still stands just behind the object here. Further content, such as a second object,
  // makes the whole frame no result even though its fields were read.
  if (!out || !r.expect_end()) return std::nullopt;
  return out;
}

// Each branch opens the record and adds its fields but leaves it open; the one close() after the
// visit ends it for all kinds.
std::string render_sync_result(const RelaySyncToClient& result) {
  std::string out;
  Render r(out);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, S::GetInboxStreamEventsResult>) {
          r.open("GetInboxStreamEventsResult").text("things_collection_id", v.things_collection_id);
          render_list(r, "streams", v.streams, render_batch);
        } else if constexpr (std::is_same_v<T, S::InboxStreamHeadsResult>) {
          r.open("InboxStreamHeadsResult").text("things_collection_id", v.things_collection_id);
          render_list(r, "heads", v.heads, render_head);
        } else if constexpr (std::is_same_v<T, S::GetThingsCollectionStreamEventsResult>) {
          r.open("GetThingsCollectionStreamEventsResult").text("things_collection_id", v.things_collection_id);
          render_list(r, "events", v.events, render_event);
          r.boolean("has_more", v.has_more);
        } else if constexpr (std::is_same_v<T, S::ThingsCollectionStreamHeadResult>) {
          r.open("ThingsCollectionStreamHeadResult").text("things_collection_id", v.things_collection_id);
          r.u64("last_sequence_id", v.last_sequence_id);
        } else if constexpr (std::is_same_v<T, S::GetDeviceInboxEventsResult>) {
          r.open("GetDeviceInboxEventsResult").text("install_id", v.install_id);
          render_list(r, "events", v.events, render_event);
          r.boolean("has_more", v.has_more);
        } else {
          r.open("DeviceInboxHeadResult").text("install_id", v.install_id).u64("last_sequence_id", v.last_sequence_id);
        }
      },
      result.value);
  r.close();
  return out;
}

// Lists are given by their size, so the label stays short however many streams are asked for: two
// cursors in c1 give "getInboxStreamEvents room=c1 streams=2". Limits are left out.
std::string sync_request_label(const ClientSyncToRelay& request) {
  return std::visit(
      [](const auto& q) -> std::string {
        using T = std::decay_t<decltype(q)>;
        using C = ClientSyncToRelay;
        if constexpr (std::is_same_v<T, C::GetInboxStreamEvents>) {
          return fmt::format("getInboxStreamEvents room={} streams={}", q.things_collection_id, q.streams.size());
        } else if constexpr (std::is_same_v<T, C::InboxStreamHeads>) {
          return fmt::format("inboxStreamHeads room={} installs={}", q.things_collection_id, q.install_ids.size());
        } else if constexpr (std::is_same_v<T, C::GetThingsCollectionStreamEvents>) {
          return fmt::format("getThingsCollectionStreamEvents room={} after={}", q.things_collection_id,
                             q.after_sequence);
        } else if constexpr (std::is_same_v<T, C::ThingsCollectionStreamHead>) {
          return fmt::format("thingsCollectionStreamHead room={}", q.things_collection_id);
        } else if constexpr (std::is_same_v<T, C::GetDeviceInboxEvents>) {
          return fmt::format("getDeviceInboxEvents after={}", q.after_sequence);
        } else {
          return "deviceInboxHead";
        }
      },
      request.value);
}

}  // namespace orvane::relay
