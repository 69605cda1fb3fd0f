#pragma once
// The client of the relay's HTTP pairing API: registers a prepared invite
// (only the token's hash goes out), withdraws it, and redeems an invite by
// its token or its manual code. The relay alone checks tokens and codes.
//
//   register_invite  POST   {base}/v1/pair/invites         RegisterBody -> {"pendingId"}
//   cancel_invite    DELETE {base}/v1/pair/invites/{id}    (answer not read)
//   redeem_by_token  POST   {base}/v1/pair/redeem          {"token"}      -> RedeemResponse
//   redeem_by_code   POST   {base}/v1/pair/redeem          {"manualCode"} -> RedeemResponse
//
// {base} is relay_http_base of the relay URL; the pending id is
// percent-encoded as one path segment. Each call makes its own HTTP client
// with an overall time-out (15 s by default) and never retries. Every
// failure is a RelayPairError: "relay unreachable (timed out)", "relay
// unreachable", "invalid register response: {}", "invalid redeem response:
// {}", the relay's message by map_status, or a Request error with the HTTP
// client's text. No state; any number of calls may run at once.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "core/pairing/pairing_relay_answers.hpp"
#include "core/pairing/pairing_store.hpp"
#include "core/pairing/relay_http_base.hpp"

namespace orvane::relay {
struct RelayHttpError;
}

namespace orvane::pairing {

inline constexpr std::chrono::milliseconds kPairingRequestTimeout{15000};

template <class T>
using RelayPairResult = std::expected<T, RelayPairError>;

struct PairingRelayOptions {
  std::chrono::milliseconds timeout = kPairingRequestTimeout;
};

// Answers the pending id the relay answered with.
async::Task<RelayPairResult<std::string>> register_invite(std::string relay_url, PreparedInvite invite,
                                                          PairingRelayOptions options = {});
async::Task<RelayPairResult<void>> cancel_invite(std::string relay_url, std::string pending_id,
                                                 PairingRelayOptions options = {});
async::Task<RelayPairResult<RedeemResult>> redeem_by_token(std::string relay_url, std::string token,
                                                           PairingRelayOptions options = {});
async::Task<RelayPairResult<RedeemResult>> redeem_by_code(std::string relay_url, std::string code,
                                                          PairingRelayOptions options = {});

// --- the steps, for tests ---

// The registration body, keys in the relay's order; the hints left out
// when none.
std::string register_body(const PreparedInvite& invite);
RelayPairError map_transport_error(const relay::RelayHttpError& error);

}  // namespace orvane::pairing
