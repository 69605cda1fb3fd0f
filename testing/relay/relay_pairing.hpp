#pragma once
// The test relay's pairing API: the invites hosts register and the
// redemptions of joining devices, with the checks a relay makes.
//
//   POST   /v1/pair/invites       register: {"pendingId", "tokenHash",
//                                 "manualCode", "thingsCollectionThingId",
//                                 "relayUrl", "hostInstallId", "labelHint"?,
//                                 "hostNameHint"?, "expiresAt"} -> {"pendingId"}
//   DELETE /v1/pair/invites/{id}  withdraw -> {}
//   POST   /v1/pair/redeem        {"token"} or {"manualCode"} -> {"thingsCollectionThingId",
//                                 "relayUrl", "labelHint"?, "hostInstallId", "hostNameHint"?}
//
// The relay never sees a token before it is redeemed: it keeps the token's
// SHA-256 and compares the hash of the redeemed one. Answers:
//   400 a body that does not read ("invalid pairing invite: ...", "invalid
//       redeem request"), an expiry in the past
//   404 {"message":"pairing invite not found"} for an unknown, withdrawn or
//       mistyped token or code
//   409 a pending id, token hash or live manual code already registered
//   410 "pairing invite expired" (the relay's clock is past "expiresAt"),
//       "pairing invite already used" (every invite redeems once)
//   429 "too many pairing attempts": more than `max_failed_redeems` failed
//       redemptions within `window` (guessing eight-digit codes), until the
//       window is over
// Tokens and codes never reach the relay's log.
//
// Thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/relay/relay_http.hpp"

namespace orvane::testing::relay {

struct PairingLimits {
  std::uint32_t max_failed_redeems = 30;
  std::chrono::milliseconds window{60000};
};

// One registered invite as the relay keeps it.
struct PairingInvite {
  std::string pending_id;
  std::string token_hash;
  std::string manual_code;
  std::string things_collection_thing_id;
  std::string relay_url;
  std::string host_install_id;
  std::optional<std::string> label_hint;
  std::optional<std::string> host_name_hint;
  std::string expires_at;
  std::chrono::system_clock::time_point expires;
  bool used = false;
};

class PairingBook {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using Log = std::function<void(std::string_view)>;
  PairingBook(Clock clock, Log log) : clock_(std::move(clock)), log_(std::move(log)) {}

  // Adds the three routes to `router`; the book must outlive it.
  void add_routes(HttpRouter& router);

  void set_limits(PairingLimits limits);
  // Every invite registered so far (withdrawn ones are gone), oldest first.
  std::vector<PairingInvite> invites() const;

  HttpResponse register_invite(const HttpRequest& request);
  HttpResponse withdraw(const HttpRequest& request);
  HttpResponse redeem(const HttpRequest& request);

 private:
  bool over_limit();  // under mu_
  void note_failure();

  Clock clock_;
  Log log_;
  mutable std::mutex mu_;
  std::vector<PairingInvite> invites_;
  PairingLimits limits_;
  std::vector<std::chrono::steady_clock::time_point> failures_;
};

// Lowercase hex SHA-256 of a text.
std::string sha256_hex(std::string_view text);

}  // namespace orvane::testing::relay
