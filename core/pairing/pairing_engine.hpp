#pragma once
// The pairing commands, plugged into AppState as a command engine:
//
//  - CreateThingsCollectionPairInvite (host): resolves the relay, checks the
//    collection, prepares an invite, registers it at the relay, marks the
//    collection subscribed, records the invite and answers the PairInviteDto
//    {"deepLink", "expiresAt", "manualCode", "pairUrl", "pendingId"}. When
//    recording fails after the relay accepted the invite, the invite is
//    withdrawn at the relay again, so no live invite is left that this
//    device does not know.
//  - RedeemPairToken / RedeemPairCode (joining device): redeems at the relay,
//    then finish_pair_redeem: checks the relay address the invite names
//    (wss://, or ws:// to a loopback host), probes it, forgets the
//    collection's stream cursors, asks the running session for a catch-up
//    and emits "pair:redeemed" with the RedeemPairDto it answers.
//  - CancelThingsCollectionPairInvite (host): withdraws at the relay, then
//    deletes the local row; answers null.
//
// Redeeming stops at the relay's answer: the user interface then records the
// grouping claim and joins the collection on the answer's relay.
//
// Tokens and codes are secrets: no trace, device-log line or error text of
// these commands carries one (the command records' own trace masks them).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/json/tree.hpp"
#include "core/pairing/pairing_relay_client.hpp"
#include "core/pairing/pairing_store.hpp"
#include "core/relay/relay_clock.hpp"
#include "core/relay/relay_network.hpp"
#include "core/state/app_state.hpp"

namespace orvane::relay {
class RelaySyncEngine;
}
namespace orvane::sync {
class StreamCursorStore;
}

namespace orvane::pairing {

// The relay a redemption is sent to when this device knows no other: a
// setting of the build.
inline constexpr std::string_view kDefaultRelayUrl = "wss://relay.orvane.app/ws";

struct PairingServices {
  std::shared_ptr<PairingStore> store;
  std::shared_ptr<sync::StreamCursorStore> stream_cursors;
  std::shared_ptr<relay::RelaySyncEngine> sync_engine;  // may be null: nothing is marked subscribed
  // The probe's network thread (the process's shared one when null) and
  // its time-out.
  std::shared_ptr<relay::RelayNetwork> network;
  relay::Clock::duration probe_timeout = std::chrono::seconds(8);
  std::string default_relay_url = std::string(kDefaultRelayUrl);
  PairingRelayOptions relay_options{};
};

// "relay pairing request failed: {}" around a Request error, a Relay
// error's text as it stands.
std::string pairing_relay_err(const RelayPairError& error);

// The given URL trimmed when not blank, else the session's relay URL, else
// the last saved one; "relay URL not configured — connect to a relay
// first" or "app_data_dir: {}" otherwise.
async::Task<Result<std::string>> resolve_relay_url_for_invite(std::optional<std::string> explicit_url,
                                                              std::shared_ptr<AppState> state);
// The same without a given URL, and `fallback` when that finds none.
async::Task<std::string> resolve_relay_url_for_redeem(std::shared_ptr<AppState> state, std::string fallback);

// The RedeemPairDto of a result: "groupingSurveyRequired" true, the hints
// left out when none.
json::Tree redeem_pair_dto(const RedeemResult& result);

class PairingEngine final : public CommandEngine {
 public:
  explicit PairingEngine(PairingServices services) : s_(std::move(services)) {}

  bool handles(std::size_t kind) const override;
  async::Task<Result<json::Tree>> handle(std::shared_ptr<AppState> state, Command command) override;

  const PairingServices& services() const { return s_; }

 private:
  PairingServices s_;
};

// Sets the store as `state.pairing_invites` (the wipe of all local data
// reaches it there) and adds the engine to the state's command engines.
std::shared_ptr<PairingEngine> install_pairing_engine(AppState& state, PairingServices services);

}  // namespace orvane::pairing
