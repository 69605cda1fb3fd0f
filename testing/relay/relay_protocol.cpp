/*
 * Turns a client's JSON frame into a typed ClientFrame and writes the relay's own frames as JSON
 * text. Reading goes over the text twice: a walk checks the whole object and notes where the known
 * keys' values stand, then read_kind seeks back to the fields its tag needs, so "type" may stand
 * anywhere in the object. The first failure ends the read and its message goes up to the caller.
 * The writers keep no state; each builds one string through an ObjectWriter, which has to be
 * closed before the string is returned.
 */
#include "testing/relay/relay_protocol.hpp"

#include <array>
#include <limits>
#include <utility>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace orvane::testing::relay {
namespace {

// The keys any frame kind reads. A frame is walked once; the value of each
// of these keys is remembered by its offset (whatever the tag), and only the
// tag's own keys are read afterwards, so unknown and foreign keys are skipped
// whatever they hold, as devices expect of a reader.
enum Key : std::uint8_t {
  kType,
  kThingsCollectionId,
  kInstallId,
  kEnvelopeId,
  kThingId,
  kPayload,
  kRecipientInstallIds,
  kStreams,
  kInstallIds,
  kAfterSequence,
  kLimit,
  // Must stay last: it is the number of keys above and sizes the arrays indexed by Key.
  kKeyCount
};
// Indexed by Key, so the order must be that of the enum. A new key needs its name at the same
// place here; a name left out would leave an empty entry at the end.
constexpr std::array<std::string_view, kKeyCount> kKeyNames = {
    "type",    "thingsCollectionId",  "installId", "envelopeId", "thingId", "payload",
    "recipientInstallIds", "streams", "installIds", "afterSequence", "limit"};

std::string name(Key k) { return std::string(kKeyNames[k]); }

// Call walk() once, and go on only if it succeeds; the getters rely on the offsets it noted. Each
// getter seeks for itself, so they can be called in any order.
class FrameReader {
 public:
  explicit FrameReader(std::string_view text) : r_(text) {}

  // Walks the top-level object, noting where each known key's value stands.
  Result<void> walk() {
    if (r_.peek_non_ws() != '{') {
      // Broken text reports the reader's own error here; a sound value that is no object, such as
      // 42, gets the message below.
      if (auto v = r_.skip_value(); !v) return fail(v.error());
      return fail("a frame must be a JSON object");
    }
    if (auto e = r_.enter(); !e) return fail(e.error());
    bool first = true;
    std::string scratch;
    std::string_view key;
    while (true) {
      auto more = r_.next_key(first, scratch, key);
      if (!more) return fail(more.error());
      if (!*more) break;
      for (std::size_t k = 0; k < kKeyCount; ++k) {
        if (kKeyNames[k] != key) continue;
        // Only noted, not refused, because the tag may not be known yet and the key may not matter
        // to it. A doubled "limit" does no harm in a join, but fails a getInboxStreamEvents once
        // at() is asked for it.
        if (present_[k]) twice_[k] = true;
        present_[k] = true;
        // Taken before the value is skipped, so it marks the start of the value and not its end.
        offset_[k] = r_.offset();
        break;
      }
      // Unknown keys are skipped too, but their values still have to be well formed, or the whole
      // frame fails.
      if (auto v = r_.skip_value(); !v) return fail(v.error());
    }
    r_.leave();
    // Further text after the closing brace makes the frame fail.
    return r_.expect_end();
  }

  // The key's value, positioned at its first byte; fails when it is absent
  // (unless `optional`) or stands twice. False: absent.
  Result<bool> at(Key k, bool optional = false) {
    // Tested first and for optional keys as well, so a doubled key never reads as its last value.
    if (twice_[k]) return fail("duplicate field `" + name(k) + "`");
    if (!present_[k]) {
      if (optional) return false;
      return fail("missing field `" + name(k) + "`");
    }
    r_.seek(offset_[k]);
    r_.peek_non_ws();
    return true;
  }

  // Asks for presence and type only: an empty string is accepted and left to the caller to judge.
  Result<std::string> text(Key k) {
    auto here = at(k);
    if (!here) return fail(here.error());
    return read_text(name(k));
  }

  Result<std::uint64_t> u64(Key k) {
    auto here = at(k);
    if (!here) return fail(here.error());
    return read_u64(name(k));
  }

  // Absent or null: none.
  Result<std::optional<std::uint32_t>> optional_u32(Key k) {
    auto here = at(k, true);
    if (!here) return fail(here.error());
    if (!*here) return std::optional<std::uint32_t>{};
    // No other JSON value begins with n, so one byte is enough to choose the null branch.
    if (r_.peek_non_ws() == 'n') {
      if (auto v = r_.read_literal(); !v || !v->is_null()) return fail("invalid type for `" + name(k) + "`, expected u32");
      return std::optional<std::uint32_t>{};
    }
    auto n = read_u64(name(k));
    if (!n) return fail(n.error());
    // The number is read with 64 bits and checked before the cast, which would otherwise turn
    // 4294967296 into 0.
    if (*n > std::numeric_limits<std::uint32_t>::max()) return fail("invalid value for `" + name(k) + "`, expected u32");
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
  }

  // A list of strings; absent or null reads as empty when `optional`.
  Result<std::vector<std::string>> texts(Key k, bool optional = false) {
    auto here = at(k, optional);
    if (!here) return fail(here.error());
    std::vector<std::string> out;
    if (!*here) return out;
    // Without `optional` a null falls through to each_element and is refused as not being a
    // sequence.
    if (optional && r_.peek_non_ws() == 'n') {
      if (auto v = r_.read_literal(); !v || !v->is_null()) return fail("invalid type for `" + name(k) + "`");
      return out;
    }
    // One element of a wrong type fails the whole list; the strings gathered so far are dropped.
    auto ok = each_element(name(k), [&]() -> Result<void> {
      auto t = read_text(name(k));
      if (!t) return fail(t.error());
      out.push_back(std::move(*t));
      return {};
    });
    if (!ok) return fail(ok.error());
    return out;
  }

  // Reads the list of per-install positions. The list itself is required but may be empty, and
  // entries keep their order; two entries with the same installId stay two cursors.
  Result<std::vector<StreamCursor>> cursors(Key k) {
    auto here = at(k);
    if (!here) return fail(here.error());
    std::vector<StreamCursor> out;
    auto ok = each_element(name(k), [&]() -> Result<void> {
      if (r_.peek_non_ws() != '{') return fail("invalid element of `streams`, expected a map");
      if (auto e = r_.enter(); !e) return fail(e.error());
      StreamCursor cursor;
      // The flags are fresh for each element, so a key counts as doubled only within its own
      // object.
      bool install = false, after = false, first = true;
      std::string scratch;
      std::string_view key;
      while (true) {
        auto more = r_.next_key(first, scratch, key);
        if (!more) return fail(more.error());
        if (!*more) break;
        if (key == "installId" || key == "afterSequence") {
          // The same code serves both keys by binding to the flag of the one just met. Here a
          // double is refused at once, since both keys always matter; other keys are skipped.
          bool& seen = key == "installId" ? install : after;
          if (seen) return fail("duplicate field `" + std::string(key) + "`");
          seen = true;
          r_.peek_non_ws();
          if (key == "installId") {
            auto t = read_text("installId");
            if (!t) return fail(t.error());
            cursor.install_id = std::move(*t);
          } else {
            auto n = read_u64("afterSequence");
            if (!n) return fail(n.error());
            cursor.after_sequence = *n;
          }
        } else if (auto v = r_.skip_value(); !v) {
          return fail(v.error());
        }
      }
      r_.leave();
      // Checked only after the object has ended, because the two keys may come in either order.
      if (!install) return fail("missing field `installId`");
      if (!after) return fail("missing field `afterSequence`");
      out.push_back(std::move(cursor));
      return {};
    });
    if (!ok) return fail(ok.error());
    return out;
  }

 private:
  Result<std::string> read_text(const std::string& what) {
    // Looking at the opening quote first gives an error that names the field when the value is of
    // another type.
    if (r_.peek_non_ws() != '"') return fail("invalid type for `" + what + "`, expected a string");
    std::string out;
    if (auto v = r_.read_string(out); !v) return fail(v.error());
    return out;
  }

  Result<std::uint64_t> read_u64(const std::string& what) {
    auto c = r_.peek_non_ws();
    // A minus is let through so that the number reader takes the whole number; the kind test below
    // then refuses -1 as it does 1.5. A string such as "5" is refused here, as numbers in quotes
    // do not count.
    if (!c || !(*c == '-' || (*c >= '0' && *c <= '9'))) return fail("invalid type for `" + what + "`, expected u64");
    auto n = r_.read_number();
    if (!n) return fail(n.error());
    if (n->kind != json::Number::Kind::U64) return fail("invalid type for `" + what + "`, expected u64");
    return n->u;
  }

  // Calls `element` once per array item and stops at its first failure; an empty array calls it
  // not at all. Each call must consume exactly one value, or the next step of the loop would start
  // in the wrong place.
  template <class F>
  Result<void> each_element(const std::string& what, F&& element) {
    if (r_.peek_non_ws() != '[') return fail("invalid type for `" + what + "`, expected a sequence");
    if (auto e = r_.enter(); !e) return fail(e.error());
    bool first = true;
    while (true) {
      auto more = r_.next_element(first);
      if (!more) return fail(more.error());
      if (!*more) break;
      if (auto ok = element(); !ok) return ok;
    }
    r_.leave();
    return {};
  }

  json::JsonReader r_;
  // These three arrays are indexed by Key and filled by walk(). An offset means something only
  // where present_ is true.
  std::array<bool, kKeyCount> present_{};
  std::array<bool, kKeyCount> twice_{};
  std::array<std::size_t, kKeyCount> offset_{};
};

// Declares `var` with the value of `expr`, or returns its error from the enclosing function. It
// expands to several statements, so it cannot be the body of an if without braces, and a name can
// be used once per scope.
#define RELAY_TRY(var, expr)                  \
  auto var##_r = (expr);                      \
  if (!var##_r) return fail(var##_r.error()); \
  auto var = std::move(*var##_r)

// Fields are read in the order written here, which decides the error: a push lacking both
// envelopeId and thingId reports envelopeId. Keys that belong to other kinds are not looked at,
// even when their values have the wrong type.
Result<ClientFrame> read_kind(std::string_view tag, FrameReader& f) {
  if (tag == "push") {
    RELAY_TRY(c, f.text(kThingsCollectionId));
    RELAY_TRY(env, f.text(kEnvelopeId));
    RELAY_TRY(thing, f.text(kThingId));
    RELAY_TRY(payload, f.text(kPayload));
    // Devices always write the list; its absence reads as an empty one
    // rather than refusing an otherwise good push.
    RELAY_TRY(recipients, f.texts(kRecipientInstallIds, true));
    return ClientFrame(PushFrame{std::move(c), std::move(env), std::move(thing), std::move(payload), std::move(recipients)});
  }
  if (tag == "join") {
    RELAY_TRY(c, f.text(kThingsCollectionId));
    RELAY_TRY(install, f.text(kInstallId));
    return ClientFrame(JoinFrame{std::move(c), std::move(install)});
  }
  // Both kinds carry the same single field, so it is read once and the tag then picks the type.
  if (tag == "subscribe" || tag == "unsubscribe") {
    RELAY_TRY(c, f.text(kThingsCollectionId));
    if (tag == "subscribe") return ClientFrame(SubscribeFrame{std::move(c)});
    return ClientFrame(UnsubscribeFrame{std::move(c)});
  }
  // This and the kinds below are requests, wrapped in SyncRequest before ClientFrame. Their tags
  // must also stand in kSyncTags.
  if (tag == "getInboxStreamEvents") {
    RELAY_TRY(c, f.text(kThingsCollectionId));
    RELAY_TRY(streams, f.cursors(kStreams));
    // A missing or null limit is passed on as none; no default and no upper bound is applied here.
    RELAY_TRY(limit, f.optional_u32(kLimit));
    return ClientFrame(SyncRequest(GetInboxStreamEvents{std::move(c), std::move(streams), limit}));
  }
  if (tag == "inboxStreamHeads") {
    RELAY_TRY(c, f.text(kThingsCollectionId));
    RELAY_TRY(ids, f.texts(kInstallIds));
    return ClientFrame(SyncRequest(InboxStreamHeads{std::move(c), std::move(ids)}));
  }
  if (tag == "getThingsCollectionStreamEvents") {
    RELAY_TRY(c, f.text(kThingsCollectionId));
    RELAY_TRY(after, f.u64(kAfterSequence));
    RELAY_TRY(limit, f.optional_u32(kLimit));
    return ClientFrame(SyncRequest(GetThingsCollectionStreamEvents{std::move(c), after, limit}));
  }
  if (tag == "thingsCollectionStreamHead") {
    RELAY_TRY(c, f.text(kThingsCollectionId));
    return ClientFrame(SyncRequest(ThingsCollectionStreamHead{std::move(c)}));
  }
  // The frame does not say whose inbox is meant, so the caller has to know the install from
  // elsewhere.
  if (tag == "getDeviceInboxEvents") {
    RELAY_TRY(after, f.u64(kAfterSequence));
    RELAY_TRY(limit, f.optional_u32(kLimit));
    return ClientFrame(SyncRequest(GetDeviceInboxEvents{after, limit}));
  }
  // Needs no field besides the type, so whatever else the object holds is ignored.
  if (tag == "deviceInboxHead") return ClientFrame(SyncRequest(DeviceInboxHead{}));
  // Reached only after the whole object was walked, so a frame that is both malformed and of
  // unknown type reports the malformed part.
  return fail("unknown variant `" + std::string(tag) + "`");
}

#undef RELAY_TRY

// Has to list the same tags that read_kind turns into a SyncRequest. The size is written out: a
// seventh tag needs it raised, and a removed one needs it lowered, or an empty entry would match
// an empty type.
constexpr std::array<std::string_view, 6> kSyncTags = {
    "getInboxStreamEvents",       "inboxStreamHeads",     "getThingsCollectionStreamEvents",
    "thingsCollectionStreamHead", "getDeviceInboxEvents", "deviceInboxHead"};

// Key and value go into the same string, the key through the writer and the value directly, so
// nothing may be written between them. A payload becomes a JSON string even if its text is JSON
// itself.
void put_text(json::ObjectWriter& w, std::string_view key, std::string_view value) {
  w.key(key);
  json::append_string(w.out(), value);
}

void put_u64(json::ObjectWriter& w, std::string_view key, std::uint64_t value) {
  w.key(key);
  json::append_u64(w.out(), value);
}

// Writes the array as the value of a key the caller has just put. The commas between events are
// set by hand, as the writer looks after one object only; no events give "[]".
void put_events(std::string& out, const std::vector<StreamEventView>& events) {
  out.push_back('[');
  bool first = true;
  for (const auto& e : events) {
    if (!first) out.push_back(',');
    first = false;
    // Each event gets its own writer on the shared string, closed before the next comma is
    // written.
    json::ObjectWriter w(out);
    put_u64(w, "sequenceId", e.sequence_id);
    put_text(w, "eventId", e.event_id);
    put_text(w, "payload", e.payload);
    put_text(w, "relayTs", e.relay_ts);
    w.close();
  }
  out.push_back(']');
}

}  // namespace

// The walk has to come first: even the type is read through the offsets it notes. A frame without
// a type fails with "missing field `type`".
Result<ClientFrame> read_client_frame(std::string_view text) {
  FrameReader f(text);
  if (auto walked = f.walk(); !walked) return fail(walked.error());
  auto tag = f.text(kType);
  if (!tag) return fail(tag.error());
  return read_kind(*tag, f);
}

// Works on the bare tag, so it can also be asked about a frame that read_client_frame refused. The
// match is exact, including case.
bool is_sync_request_tag(std::string_view type) {
  for (auto t : kSyncTags) {
    if (t == type) return true;
  }
  return false;
}

// A lenient look at the tag that reports no error: it returns an empty string when no type can be
// read. It stops at the first "type" and ignores what follows, so {"type":"join", followed by
// rubbish still gives "join" where read_client_frame fails.
std::string frame_type(std::string_view text) {
  json::JsonReader r(text);
  if (r.peek_non_ws() != '{' || !r.enter()) return {};
  bool first = true;
  std::string scratch;
  std::string_view key;
  while (true) {
    auto more = r.next_key(first, scratch, key);
    if (!more || !*more) return {};
    if (key == "type") {
      if (r.peek_non_ws() != '"') return {};
      std::string out;
      if (!r.read_string(out)) return {};
      return out;
    }
    // Values before the type must be well formed, since the reader has to get past them to find
    // the next key.
    if (!r.skip_value()) return {};
  }
}

std::string write_welcome(std::string_view connection_id, const std::optional<std::string>& build_id,
                          const std::optional<std::uint32_t>& wire_proto) {
  std::string out;
  json::ObjectWriter w(out);
  put_text(w, "type", "welcome");
  put_text(w, "connectionId", connection_id);
  // An unset build id or protocol number leaves its key out altogether, so a client sees absence
  // and not null.
  if (build_id) put_text(w, "buildId", *build_id);
  if (wire_proto) put_u64(w, "wireProto", *wire_proto);
  w.close();
  return out;
}

// One layout for every answer that carries just a collection id; the caller supplies the type,
// which is not checked.
std::string write_room_answer(std::string_view type, std::string_view things_collection_id) {
  std::string out;
  json::ObjectWriter w(out);
  put_text(w, "type", type);
  put_text(w, "thingsCollectionId", things_collection_id);
  w.close();
  return out;
}

// Has room for one inbox and its sequence number, so a push stored in several inboxes takes an ack
// for each.
std::string write_push_ack(std::string_view things_collection_id, std::string_view envelope_id,
                           std::string_view inbox_install_id, std::uint64_t sequence_id, std::string_view relay_ts) {
  std::string out;
  json::ObjectWriter w(out);
  put_text(w, "type", "pushAck");
  put_text(w, "thingsCollectionId", things_collection_id);
  put_text(w, "envelopeId", envelope_id);
  put_text(w, "inboxInstallId", inbox_install_id);
  put_u64(w, "sequenceId", sequence_id);
  put_text(w, "relayTs", relay_ts);
  w.close();
  return out;
}

std::string write_push(std::string_view things_collection_id, std::string_view from, std::string_view envelope_id,
                       std::string_view thing_id, std::string_view payload, std::string_view inbox_install_id,
                       std::uint64_t sequence_id, std::string_view relay_ts) {
  std::string out;
  // Room for the payload and some 256 bytes of other fields, to spare regrowth with large
  // payloads. It is no limit: long ids or escaped characters just make the string grow.
  out.reserve(payload.size() + 256);
  json::ObjectWriter w(out);
  put_text(w, "type", "push");
  put_text(w, "thingsCollectionId", things_collection_id);
  put_text(w, "from", from);
  put_text(w, "envelopeId", envelope_id);
  put_text(w, "thingId", thing_id);
  put_text(w, "payload", payload);
  put_text(w, "inboxInstallId", inbox_install_id);
  put_u64(w, "sequenceId", sequence_id);
  put_text(w, "relayTs", relay_ts);
  w.close();
  return out;
}

std::string write_error(std::string_view message, const std::optional<std::string>& envelope_id) {
  std::string out;
  json::ObjectWriter w(out);
  put_text(w, "type", "error");
  put_text(w, "message", message);
  // Present only when the caller ties the error to one envelope; otherwise the key is left out.
  if (envelope_id) put_text(w, "envelopeId", *envelope_id);
  w.close();
  return out;
}

// Carries an installId and no collection id, unlike write_push, as the event belongs to a device's
// inbox and not to a collection.
std::string write_device_inbox_push(std::string_view install_id, std::uint64_t sequence_id, std::string_view event_id,
                                    std::string_view payload, std::string_view relay_ts) {
  std::string out;
  json::ObjectWriter w(out);
  put_text(w, "type", "deviceInboxPush");
  put_text(w, "installId", install_id);
  put_u64(w, "sequenceId", sequence_id);
  put_text(w, "eventId", event_id);
  put_text(w, "payload", payload);
  put_text(w, "relayTs", relay_ts);
  w.close();
  return out;
}

std::string write_inbox_stream_heads_result(std::string_view things_collection_id,
                                            const std::vector<StreamHeadView>& heads) {
  std::string out;
  json::ObjectWriter w(out);
  put_text(w, "type", "inboxStreamHeadsResult");
  put_text(w, "thingsCollectionId", things_collection_id);
  // From here to the closing bracket the array is written past the outer writer, which takes over
  // again only for its close.
  w.key("heads");
  out.push_back('[');
  bool first = true;
  for (const auto& h : heads) {
    if (!first) out.push_back(',');
    first = false;
    // The inner writer must be closed before the next comma or the bracket, or the objects would
    // run into each other.
    json::ObjectWriter hw(out);
    put_text(hw, "installId", h.install_id);
    put_u64(hw, "lastSequenceId", h.last_sequence_id);
    hw.close();
  }
  out.push_back(']');
  w.close();
  return out;
}

// hasMore stands in each stream and not once for the answer, so one stream can be cut short while
// another is complete. Streams appear in the order given.
std::string write_inbox_stream_events_result(std::string_view things_collection_id,
                                             const std::vector<StreamBatchView>& streams) {
  std::string out;
  json::ObjectWriter w(out);
  put_text(w, "type", "getInboxStreamEventsResult");
  put_text(w, "thingsCollectionId", things_collection_id);
  w.key("streams");
  out.push_back('[');
  bool first = true;
  for (const auto& s : streams) {
    if (!first) out.push_back(',');
    first = false;
    json::ObjectWriter sw(out);
    put_text(sw, "installId", s.install_id);
    sw.key("events");
    put_events(out, s.events);
    sw.key("hasMore");
    json::append_bool(out, s.has_more);
    sw.close();
  }
  out.push_back(']');
  w.close();
  return out;
}

// A single stream, so events and hasMore stand at the top level. has_more is the caller's word; it
// is not worked out from the number of events.
std::string write_collection_stream_events_result(std::string_view things_collection_id,
                                                  const std::vector<StreamEventView>& events, bool has_more) {
  std::string out;
  json::ObjectWriter w(out);
  put_text(w, "type", "getThingsCollectionStreamEventsResult");
  put_text(w, "thingsCollectionId", things_collection_id);
  w.key("events");
  put_events(out, events);
  w.key("hasMore");
  json::append_bool(out, has_more);
  w.close();
  return out;
}

std::string write_collection_stream_head_result(std::string_view things_collection_id, std::uint64_t last_sequence_id) {
  std::string out;
  json::ObjectWriter w(out);
  put_text(w, "type", "thingsCollectionStreamHeadResult");
  put_text(w, "thingsCollectionId", things_collection_id);
  put_u64(w, "lastSequenceId", last_sequence_id);
  w.close();
  return out;
}

// Same layout as the collection's result, but keyed by installId.
std::string write_device_inbox_events_result(std::string_view install_id, const std::vector<StreamEventView>& events,
                                             bool has_more) {
  std::string out;
  json::ObjectWriter w(out);
  put_text(w, "type", "getDeviceInboxEventsResult");
  put_text(w, "installId", install_id);
  w.key("events");
  put_events(out, events);
  w.key("hasMore");
  json::append_bool(out, has_more);
  w.close();
  return out;
}

// The counterpart of write_collection_stream_head_result for a device inbox: one number, with the
// installId to say whose.
std::string write_device_inbox_head_result(std::string_view install_id, std::uint64_t last_sequence_id) {
  std::string out;
  json::ObjectWriter w(out);
  put_text(w, "type", "deviceInboxHeadResult");
  put_text(w, "installId", install_id);
  put_u64(w, "lastSequenceId", last_sequence_id);
  w.close();
  return out;
}

}  // namespace orvane::testing::relay
