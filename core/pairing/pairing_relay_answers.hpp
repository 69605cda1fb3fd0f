#pragma once
// The relay's answers to the pairing calls, as this side reads them: the
// redeem and registration answers and the error body, and the mapping of an
// error status and text to the message a person sees. Readers of outside
// input: the records are read strictly (object or array form, unknown keys
// skipped, a key twice or a required key missing refused, nothing but white
// space around the one value), their messages naming "struct RedeemResponse",
// "struct RegisterResponse" and "struct ErrorBody".
//
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/pairing/relay_http_base.hpp"

namespace orvane::pairing {

// What a redemption at the relay answered, taken as it came.
struct RedeemResult {
  std::string things_collection_thing_id;
  std::string relay_url;
  std::string host_install_id;
  std::optional<std::string> label_hint;
  std::optional<std::string> host_name_hint;
  // The invite redeemed, named by the inviting device's own pending id. The
  // joining device names it in its grouping claim: it is the inviter's local
  // evidence that the claim comes from the device it invited.
  std::optional<std::string> pending_id;
  bool operator==(const RedeemResult&) const = default;
};

Result<std::string> read_register_response(std::string_view body);
Result<RedeemResult> read_redeem_response(std::string_view body);
// The relay's "message" when the body is an ErrorBody with a non-empty one,
// else "relay pairing error".
std::string error_message_from_body(std::string_view body);
// A status outside 200-299 and its error text as a Relay error. A 404 of a
// server without the pairing routes ("page not found") says so in words a
// person understands.
RelayPairError map_status(long status, std::string text);

}  // namespace orvane::pairing
