#pragma once
// The properties any text must keep through the readers of the relay's
// pairing answers, shared by the fuzz target "pairing_answer" and the replay
// of its corpus in the tests.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/writer.hpp"
#include "core/pairing/pairing_relay_answers.hpp"

namespace orvane::fuzz {

namespace detail {

inline std::string redeem_object(const pairing::RedeemResult& r) {
  std::string out;
  json::ObjectWriter w(out);
  auto text = [&](std::string_view key, std::string_view value) {
    w.key(key);
    json::append_string(out, value);
  };
  text("thingsCollectionThingId", r.things_collection_thing_id);
  text("relayUrl", r.relay_url);
  if (r.label_hint) text("labelHint", *r.label_hint);
  text("hostInstallId", r.host_install_id);
  if (r.host_name_hint) text("hostNameHint", *r.host_name_hint);
  if (r.pending_id) text("pendingId", *r.pending_id);
  w.close();
  return out;
}

}  // namespace detail

// nullopt when `text` keeps every property, else what broke:
// - a redeem answer written back in the relay's object form reads the same;
// - white space around the text changes no reader's answer;
// - the error text of any body is never empty, and no status maps it to an
//   empty message.
inline std::optional<std::string> check_pairing_answer(std::string_view text) {
  const std::string padded = " \n" + std::string(text) + "\t ";
  auto redeem = pairing::read_redeem_response(text);
  auto redeem_padded = pairing::read_redeem_response(padded);
  if (redeem.has_value() != redeem_padded.has_value()) return "white space around the text changes the redeem answer";
  if (redeem) {
    if (!(*redeem == *redeem_padded)) return "white space around the text changes what the redeem answer holds";
    const std::string written = detail::redeem_object(*redeem);
    auto again = pairing::read_redeem_response(written);
    if (!again) return "a written redeem answer does not read: " + again.error().message;
    if (!(*again == *redeem)) return "a written redeem answer reads differently: " + written;
  }
  auto registered = pairing::read_register_response(text);
  if (registered.has_value() != pairing::read_register_response(padded).has_value()) {
    return "white space around the text changes the register answer";
  }
  const std::string message = pairing::error_message_from_body(text);
  if (message.empty()) return "an empty error text";
  if (message != pairing::error_message_from_body(padded)) return "white space around the text changes the error text";
  for (long status : {400L, 404L, 409L, 410L, 429L, 500L, 503L}) {
    if (pairing::map_status(status, message).display().empty()) return "an empty message for a status";
  }
  return std::nullopt;
}

}  // namespace orvane::fuzz
