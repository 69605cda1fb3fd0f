/*
 * Converts between a domain event, its envelope and the envelope's JSON text. Reading is driven by
 * the kFields table, while to_json writes the same keys by hand, so a change to a key, its order
 * or its presence has to be made in both places. Errors from the event writer, the parser and the
 * record reader are passed on to the caller.
 */
#include "core/sync/envelope.hpp"

#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"

namespace orvane::sync {

namespace {

// An explicit null reads as absent, the same as a missing key; anything else has to be a valid
// 64-bit integer or the whole read fails.
Result<std::optional<std::int64_t>> read_opt_i64(json::BufferedValue&& v) {
  if (v.is_null()) return std::optional<std::int64_t>();
  auto n = json::read_i64(std::move(v));
  if (!n) return fail(std::move(n.error()));
  return std::optional<std::int64_t>(*n);
}

using E = SyncEnvelope;
// The order of these rows is also the order of elements in the array form, so moving one changes
// what input is accepted. Only streamSeq may be absent.
constexpr json::FieldSpec kFields[] = {
    json::field<&E::envelope_id, json::read_text>("envelopeId"),
    json::field<&E::things_collection_id, json::read_text>("thingsCollectionId"),
    json::field<&E::thing_id, json::read_text>("thingId"),
    json::field<&E::from_install_id, json::read_text>("fromInstallId"),
    json::field<&E::created_ts, json::read_text>("createdTs"),
    json::field<&E::event_type, json::read_text>("eventType"),
    json::field<&E::payload_json, json::read_text>("payloadJson"),
    json::field<&E::stream_seq, read_opt_i64>("streamSeq", json::Presence::Optional),
};
constexpr json::StructShape kShape{kFields, "struct SyncEnvelope", json::ShortArrayCount::ElementsPresent};

}  // namespace

Result<SyncEnvelope> SyncEnvelope::from_domain_event(const DomainEvent& event, std::string_view things_collection_id,
                                                     std::string_view from_install_id,
                                                     std::optional<std::int64_t> stream_seq) {
  SyncEnvelope out;
  out.envelope_id = std::string(orvane::id(event));
  out.things_collection_id = std::string(things_collection_id);
  out.thing_id = std::string(orvane::thing_id(event));
  out.from_install_id = std::string(from_install_id);
  out.created_ts = std::string(orvane::created_ts(event));
  out.event_type = std::string(orvane::event_type(event));
  out.payload_json.reserve(128);
  // A write failure returns the error and drops the partly filled envelope.
  if (auto w = write_event_json(event, out.payload_json); !w) return fail(std::move(w.error()));
  out.stream_seq = stream_seq;
  return out;
}

Result<std::string> SyncEnvelope::to_json() const {
  std::string out;
  // Just a size estimate: escaping and the uncounted fields can exceed it, and the string then
  // grows as usual.
  out.reserve(128 + payload_json.size() + envelope_id.size() + thing_id.size() + things_collection_id.size());
  // The writer and the append calls share out, so each key must be followed at once by exactly one
  // value.
  json::ObjectWriter w(out);
  w.key("envelopeId");
  json::append_string(out, envelope_id);
  w.key("thingsCollectionId");
  json::append_string(out, things_collection_id);
  w.key("thingId");
  json::append_string(out, thing_id);
  w.key("fromInstallId");
  json::append_string(out, from_install_id);
  w.key("createdTs");
  json::append_string(out, created_ts);
  w.key("eventType");
  json::append_string(out, event_type);
  w.key("payloadJson");
  // The payload is escaped as text: {"a":1} goes out as "{\"a\":1}", and a reader has to parse it
  // a second time.
  json::append_string(out, payload_json);
  if (stream_seq) {
    w.key("streamSeq");
    json::append_i64(out, *stream_seq);
  }
  w.close();
  return out;
}

Result<SyncEnvelope> SyncEnvelope::from_json(std::string_view text) {
  auto value = json::parse_buffered(text);
  if (!value) return fail(std::move(value.error()));
  return json::read_record<SyncEnvelope>(kShape, std::move(*value));
}

}  // namespace orvane::sync
