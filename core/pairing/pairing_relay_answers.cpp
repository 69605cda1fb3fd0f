#include "core/pairing/pairing_relay_answers.hpp"

#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"

namespace orvane::pairing {

namespace {

struct RegisterResponse {
  std::string pending_id;
};
struct ErrorBody {
  std::string message;
};

constexpr json::FieldSpec kRegisterFields[] = {
    json::field<&RegisterResponse::pending_id, json::read_text>("pendingId")};
constexpr json::StructShape kRegisterShape{kRegisterFields, "struct RegisterResponse"};

constexpr json::FieldSpec kRedeemFields[] = {
    json::field<&RedeemResult::things_collection_thing_id, json::read_text>("thingsCollectionThingId"),
    json::field<&RedeemResult::relay_url, json::read_text>("relayUrl"),
    json::field<&RedeemResult::label_hint, json::read_opt_text>("labelHint", json::Presence::Optional),
    json::field<&RedeemResult::host_install_id, json::read_text>("hostInstallId"),
    json::field<&RedeemResult::host_name_hint, json::read_opt_text>("hostNameHint", json::Presence::Optional),
};
constexpr json::StructShape kRedeemShape{kRedeemFields, "struct RedeemResponse"};

constexpr json::FieldSpec kErrorFields[] = {json::field<&ErrorBody::message, json::read_text>("message")};
constexpr json::StructShape kErrorShape{kErrorFields, "struct ErrorBody"};

template <class R>
Result<R> read_answer(const json::StructShape& shape, std::string_view body) {
  auto value = json::parse_buffered(body);
  if (!value) return fail(std::move(value.error()));
  return json::read_record<R>(shape, std::move(*value));
}

}  // namespace

Result<std::string> read_register_response(std::string_view body) {
  auto read = read_answer<RegisterResponse>(kRegisterShape, body);
  if (!read) return fail(std::move(read.error()));
  return std::move(read->pending_id);
}

Result<RedeemResult> read_redeem_response(std::string_view body) {
  auto value = json::parse_buffered(body);
  if (!value) return fail(std::move(value.error()));
  // The invite's pending id is a key of the object form only; the array form
  // keeps its five values.
  std::optional<std::string> pending_id;
  if (value->is_object()) {
    for (const auto& m : value->as_object()) {
      if (m.key == "pendingId" && m.value.is_string() && !m.value.as_string().empty()) pending_id = m.value.as_string();
    }
  }
  auto read = json::read_record<RedeemResult>(kRedeemShape, std::move(*value));
  if (!read) return read;
  read->pending_id = std::move(pending_id);
  return read;
}

std::string error_message_from_body(std::string_view body) {
  auto read = read_answer<ErrorBody>(kErrorShape, body);
  if (read && !read->message.empty()) return std::move(read->message);
  return "relay pairing error";
}

RelayPairError map_status(long status, std::string text) {
  const auto has = [&](std::string_view s) { return text.find(s) != std::string::npos; };
  switch (status) {
    case 404:
      // A relay (or a proxy in front of it) without the pairing routes.
      if (has("page not found")) {
        return RelayPairError::relay("this relay does not offer device pairing (its pairing API was not found)");
      }
      if (has("pairing")) return RelayPairError::relay(std::move(text));
      return RelayPairError::relay("unknown or expired pairing invite");
    case 410:
      if (has("expired") || has("used")) return RelayPairError::relay(std::move(text));
      if (has("already")) return RelayPairError::relay("pairing invite already used");
      return RelayPairError::relay("pairing token expired");
    case 429:
      return RelayPairError::relay("too many pairing requests \u2014 try again shortly");
    default:
      return RelayPairError::relay(std::move(text));
  }
}

}  // namespace orvane::pairing
