/*
 * Writes client messages as compact JSON and turns relay text into the typed variant. Strict
 * reading goes through read_tagged_frame, which yields the kind and its members, then a field
 * table for that kind, then a check that the text has ended. The loose readers skip the tables:
 * they buffer the object, test its "type" and pick out single strings. The tag list, the variant's
 * alternatives and the switch in read_relay_message share one order, so a change to any of them
 * has to be made in all three.
 */
#include "core/relay/relay_wire.hpp"

#include <array>

#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"
#include "core/relay/tagged_frame.hpp"

namespace orvane::relay {

namespace {

using json::field;
using json::Presence;
using R = RelayToClient;

// `quoted_key` arrives with its quotes and colon already in place; only the value goes through
// JSON escaping.
void put_text(json::ObjectWriter& w, std::string_view quoted_key, std::string_view value) {
  w.raw_key(quoted_key);
  json::append_string(w.out(), value);
}

// Shared by subscribe and unsubscribe, whose messages differ only in the tag. `quoted_type`
// carries its own quotes because it is appended as it stands.
std::string room_message(std::string_view quoted_type, std::string_view things_collection_id) {
  std::string out;
  out.reserve(48 + things_collection_id.size());
  json::ObjectWriter w(out);
  w.raw_key("\"type\":");
  out.append(quoted_type);
  put_text(w, "\"thingsCollectionId\":", things_collection_id);
  w.close();
  return out;
}

// Values for the two push fields that a relay may leave out, passed to field_default as template
// arguments.
std::string default_empty() { return {}; }
std::uint64_t default_zero() { return 0; }

// Indexed by the variant's position: a PushAck is alternative 4, so type() gives kTags[4],
// "pushAck". Inserting a tag in the middle shifts the meaning of each later index.
constexpr std::array<std::string_view, 8> kTags = {"welcome", "joined", "subscribed", "unsubscribed",
                                                  "pushAck", "push",   "error",      "deviceInboxPush"};

// Each table ties a JSON key to a struct member and to the reader for its type. Entries without
// Presence::Optional or a default are required, so a welcome must carry connectionId but may lack
// the other two.
constexpr json::FieldSpec kWelcome[] = {
    field<&R::Welcome::connection_id, json::read_text>("connectionId"),
    field<&R::Welcome::build_id, json::read_opt_text>("buildId", Presence::Optional),
    field<&R::Welcome::wire_proto, json::read_opt_u32>("wireProto", Presence::Optional),
};
constexpr json::FieldSpec kJoined[] = {field<&R::Joined::things_collection_id, json::read_text>("thingsCollectionId")};
constexpr json::FieldSpec kSubscribed[] = {
    field<&R::Subscribed::things_collection_id, json::read_text>("thingsCollectionId")};
constexpr json::FieldSpec kUnsubscribed[] = {
    field<&R::Unsubscribed::things_collection_id, json::read_text>("thingsCollectionId")};
constexpr json::FieldSpec kPushAck[] = {
    field<&R::PushAck::things_collection_id, json::read_text>("thingsCollectionId"),
    field<&R::PushAck::envelope_id, json::read_text>("envelopeId"),
    field<&R::PushAck::inbox_install_id, json::read_text>("inboxInstallId"),
    field<&R::PushAck::sequence_id, json::read_u64>("sequenceId"),
    field<&R::PushAck::relay_ts, json::read_text>("relayTs"),
};
// Unlike in kPushAck, inboxInstallId and sequenceId may be missing here; they then read as "" and
// 0, so a caller can't tell a missing sequenceId from a sent 0.
constexpr json::FieldSpec kPush[] = {
    field<&R::Push::things_collection_id, json::read_text>("thingsCollectionId"),
    field<&R::Push::from, json::read_text>("from"),
    field<&R::Push::envelope_id, json::read_text>("envelopeId"),
    field<&R::Push::thing_id, json::read_text>("thingId"),
    field<&R::Push::payload, json::read_text>("payload"),
    json::field_default<&R::Push::inbox_install_id, json::read_text, default_empty>("inboxInstallId"),
    json::field_default<&R::Push::sequence_id, json::read_u64, default_zero>("sequenceId"),
    field<&R::Push::relay_ts, json::read_text>("relayTs"),
};
constexpr json::FieldSpec kError[] = {
    field<&R::Error::message, json::read_text>("message"),
    field<&R::Error::envelope_id, json::read_opt_text>("envelopeId", Presence::Optional),
};
constexpr json::FieldSpec kDeviceInboxPush[] = {
    field<&R::DeviceInboxPush::install_id, json::read_text>("installId"),
    field<&R::DeviceInboxPush::sequence_id, json::read_u64>("sequenceId"),
    field<&R::DeviceInboxPush::event_id, json::read_text>("eventId"),
    field<&R::DeviceInboxPush::payload, json::read_text>("payload"),
    field<&R::DeviceInboxPush::relay_ts, json::read_text>("relayTs"),
};

// Fills a fresh Kind from the buffered members and wraps it. The variant picks its alternative by
// type, which is why Joined, Subscribed and Unsubscribed stay separate structs although their
// fields are the same.
template <class Kind, std::size_t N>
Result<RelayToClient> read_kind(const json::FieldSpec (&fields)[N], std::string_view name, json::Object& members) {
  const json::StructShape shape{fields, name};
  Kind kind{};
  if (auto r = json::read_struct_members(shape, members, &kind); !r) return fail(std::move(r.error()));
  return RelayToClient{std::move(kind)};
}

// The object of a loose reader, keys last-wins; none when the text is not
// one JSON object or its "type" is not the string `type`.
std::optional<json::Object> loose_object(std::string_view text, std::string_view type) {
  auto v = json::parse_buffered(text);
  if (!v || !v->is_object()) return std::nullopt;
  json::Object members = std::move(v->as_object());
  // After this a repeated key counts with its last value, so the loop below and member() can stop
  // at the first hit.
  json::sort_members_last_wins(members);
  for (const auto& m : members) {
    if (m.key == "type") {
      if (m.value.is_string() && m.value.as_string() == type) return members;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The pointer reaches into `members` and is good only while that object lives unchanged; null
// means the key is absent.
const json::BufferedValue* member(const json::Object& members, std::string_view key) {
  for (const auto& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

}  // namespace

std::string write_client_message(const ClientToRelay& message) {
  return std::visit(
      [](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        // The branches are chosen at compile time from the alternative's type. Push has no test of
        // its own and takes the final else, so a new alternative needs its own branch ahead of it.
        if constexpr (std::is_same_v<T, ClientToRelay::Join>) {
          std::string out;
          out.reserve(64 + m.things_collection_id.size() + m.install_id.size());
          json::ObjectWriter w(out);
          w.raw_key("\"type\":");
          // The writer builds into `out` itself, so text appended right after raw_key becomes that
          // key's value.
          out.append("\"join\"");
          put_text(w, "\"thingsCollectionId\":", m.things_collection_id);
          put_text(w, "\"installId\":", m.install_id);
          w.close();
          return out;
        } else if constexpr (std::is_same_v<T, ClientToRelay::Subscribe>) {
          return room_message("\"subscribe\"", m.things_collection_id);
        } else if constexpr (std::is_same_v<T, ClientToRelay::Unsubscribe>) {
          return room_message("\"unsubscribe\"", m.things_collection_id);
        } else {
          std::string out;
          // The payload is JSON carried inside a JSON string, so its quotes grow by a backslash
          // each. An eighth is set aside for that: 800 payload bytes reserve 128 + 800 + 100 =
          // 1028. More escapes only cost a reallocation.
          out.reserve(128 + m.payload.size() + m.payload.size() / 8);
          json::ObjectWriter w(out);
          w.raw_key("\"type\":");
          out.append("\"push\"");
          put_text(w, "\"thingsCollectionId\":", m.things_collection_id);
          put_text(w, "\"envelopeId\":", m.envelope_id);
          put_text(w, "\"thingId\":", m.thing_id);
          put_text(w, "\"payload\":", m.payload);
          w.raw_key("\"recipientInstallIds\":");
          out.push_back('[');
          // The comma goes before each id but the first, so two ids give ["a","b"] and an empty
          // list gives [].
          for (std::size_t i = 0; i < m.recipient_install_ids.size(); ++i) {
            if (i) out.push_back(',');
            json::append_string(out, m.recipient_install_ids[i]);
          }
          out.push_back(']');
          w.close();
          return out;
        }
      },
      message.value);
}

std::string_view RelayToClient::type() const { return kTags[value.index()]; }

Result<RelayToClient> read_relay_message(std::string_view text) {
  json::JsonReader r(text);
  auto frame = read_tagged_frame(r, kTags, "internally tagged enum RelayToClient");
  if (!frame) return fail(std::move(frame.error()));
  // `kind` is the tag's position in kTags; the default case stands for 7, deviceInboxPush.
  Result<RelayToClient> out = [&]() -> Result<RelayToClient> {
    switch (frame->kind) {
      case 0: return read_kind<R::Welcome>(kWelcome, "struct variant RelayToClient::Welcome", frame->members);
      case 1: return read_kind<R::Joined>(kJoined, "struct variant RelayToClient::Joined", frame->members);
      case 2:
        return read_kind<R::Subscribed>(kSubscribed, "struct variant RelayToClient::Subscribed", frame->members);
      case 3:
        return read_kind<R::Unsubscribed>(kUnsubscribed, "struct variant RelayToClient::Unsubscribed", frame->members);
      case 4: return read_kind<R::PushAck>(kPushAck, "struct variant RelayToClient::PushAck", frame->members);
      case 5: return read_kind<R::Push>(kPush, "struct variant RelayToClient::Push", frame->members);
      case 6: return read_kind<R::Error>(kError, "struct variant RelayToClient::Error", frame->members);
      default:
        return read_kind<R::DeviceInboxPush>(kDeviceInboxPush, "struct variant RelayToClient::DeviceInboxPush",
                                             frame->members);
    }
  }();
  if (!out) return out;
  // Checked last, so a bad field is reported ahead of trailing characters when a message has both.
  if (auto end = r.expect_end(); !end) return fail(std::move(end.error()));
  return out;
}

std::optional<LoosePushAck> try_parse_push_ack_loose(std::string_view text) {
  auto members = loose_object(text, "pushAck");
  if (!members) return std::nullopt;
  const auto* envelope = member(*members, "envelopeId");
  // Without an envelopeId string the ack can't be tied to a push, so the result is none; a missing
  // or non-string relayTs merely leaves relay_ts empty.
  if (!envelope || !envelope->is_string()) return std::nullopt;
  LoosePushAck ack{envelope->as_string(), {}};
  if (const auto* ts = member(*members, "relayTs"); ts && ts->is_string()) ack.relay_ts = ts->as_string();
  return ack;
}

std::optional<LooseRelayError> try_parse_relay_error_loose(std::string_view text) {
  auto members = loose_object(text, "error");
  if (!members) return std::nullopt;
  const auto* message = member(*members, "message");
  if (!message || !message->is_string()) return std::nullopt;
  LooseRelayError error{message->as_string(), std::nullopt};
  // An envelopeId of another type is treated as absent and doesn't discard the message.
  if (const auto* e = member(*members, "envelopeId"); e && e->is_string()) error.envelope_id = e->as_string();
  return error;
}

Result<void> validate_push_payload(std::string_view payload) {
  if (payload.empty()) return fail("push payload empty");
  // Counts the payload's raw bytes, before the escaping that write_client_message adds: 65536
  // passes, 65537 is refused.
  if (payload.size() > kMaxPushPayloadBytes) return fail("push payload too long");
  return {};
}

// Returns a view into `text`, cut only where a character begins, so no multi-byte character is
// split. For "aéb" (4 bytes) and a limit of 2, the cut comes at 'b', index 3, and both bytes of
// "é" are kept. A limit of 0 gives an empty view.
std::string_view char_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

}  // namespace orvane::relay
