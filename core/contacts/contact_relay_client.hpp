#pragma once
// The client of the relay's HTTP contact API. A publisher registers a
// contact capability for each public listing (only the token's hash goes
// out; the token travels inside the listing) and revokes it when the
// listing is withdrawn; a requester redeems the token, agrees the one
// coordination Things collection of the pair of acting-as handles and
// queues a contact request ping in the publisher's device inbox; the
// publisher lists the pending requests addressed to it and accepts or
// dismisses them.
//
//   list_pending               GET    {base}/v1/contact/pending?hostInstallId={id}
//   accept_pending             POST   {base}/v1/contact/pending/{id}/accept
//   dismiss_pending            POST   {base}/v1/contact/pending/{id}/dismiss
//   redeem_capability          POST   {base}/v1/contact/redeem            {"token"}
//   register_capability        POST   {base}/v1/contact/capabilities      RegisterCapabilityBody
//   revoke_capability          DELETE {base}/v1/contact/capabilities/{id}
//   enqueue_device_inbox_ping  POST   {base}/v1/contact/device-inbox/ping DeviceInboxPingBody
//   find_or_create_relationship POST  {base}/v1/contact/relationships     RelationshipBody
//
// {base} is relay_http_base of the relay URL; ids in the path and the query
// value are percent-encoded (only A-Z a-z 0-9 - . _ ~ pass), and an id that
// would walk the path ("", ".", "..") is refused before anything is sent.
// Each call makes its own HTTP client with a 15 s overall time-out, makes
// exactly one request and never retries. Every failure is a
// RelayContactError whose display() the commands return as their error.
// Tokens and capability ids are secrets: nothing here logs them.
//
// No state; any number of calls may run at once.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/pairing/relay_http_base.hpp"

namespace orvane::relay {
struct RelayHttpError;
}

namespace orvane::contacts {

inline constexpr std::chrono::milliseconds kContactRequestTimeout{15000};

struct RelayContactError {
  enum class Kind {
    Relay,    // a message meant for the person, shown as it stands
    Request,  // the request failed before a usable answer arrived
  };
  Kind kind = Kind::Relay;
  std::string text;
  // The HTTP status of a refusal (0 when the relay gave no answer), so a
  // caller can tell "not found" from other refusals without reading words.
  long status = 0;

  // The Relay text itself; "relay contact request failed: {}" around a
  // Request text.
  std::string display() const;
  bool operator==(const RelayContactError&) const = default;

  static RelayContactError relay(std::string text, long status = 0) { return {Kind::Relay, std::move(text), status}; }
  static RelayContactError request(std::string text) { return {Kind::Request, std::move(text), 0}; }
  // Always the Relay kind, with the pairing error's display text.
  static RelayContactError from_pairing(const pairing::RelayPairError& error) { return relay(error.display()); }
};

template <class T>
using RelayContactResult = std::expected<T, RelayContactError>;

// A pending contact request at the relay, every value as the relay gave it.
struct PendingContactDto {
  std::string id;
  std::string host_install_id;
  std::string things_collection_thing_id;
  std::string redeemer_acting_as;
  std::string publisher_acting_as;
  std::string listing_id;
  std::optional<std::string> redeemer_public_name_hint;
  std::optional<std::string> redeemer_install_id;
  std::string created_at;
  bool operator==(const PendingContactDto&) const = default;
};

struct RedeemedCapability {
  std::string host_install_id;
  std::string publisher_acting_as;
  std::string listing_id;
  std::string relay_url;
  bool operator==(const RedeemedCapability&) const = default;
};

struct RelationshipCasResult {
  std::string things_collection_thing_id;
  bool created = false;
  bool operator==(const RelationshipCasResult&) const = default;
};

struct CapabilityRegistration {
  std::string id;
  std::string token_hash;
  std::string host_install_id;
  std::string publisher_acting_as;
  std::string listing_id;
  std::string relay_url;
  std::string expires_at;
};

struct RelationshipRequest {
  std::string relationship_key;
  std::string things_collection_thing_id;  // the proposed id
  std::string acting_as_a;
  std::string acting_as_b;
  std::string created_by_install_id;
};

struct ContactRelayOptions {
  std::chrono::milliseconds timeout = kContactRequestTimeout;
};

async::Task<RelayContactResult<std::vector<PendingContactDto>>> list_pending(std::string relay_url,
                                                                             std::string host_install_id,
                                                                             ContactRelayOptions options = {});
async::Task<RelayContactResult<void>> accept_pending(std::string relay_url, std::string pending_id,
                                                     ContactRelayOptions options = {});
async::Task<RelayContactResult<void>> dismiss_pending(std::string relay_url, std::string pending_id,
                                                      ContactRelayOptions options = {});
async::Task<RelayContactResult<RedeemedCapability>> redeem_capability(std::string relay_url, std::string token,
                                                                      ContactRelayOptions options = {});
// Answers the id the relay answered with.
async::Task<RelayContactResult<std::string>> register_capability(std::string relay_url,
                                                                 CapabilityRegistration registration,
                                                                 ContactRelayOptions options = {});
async::Task<RelayContactResult<void>> revoke_capability(std::string relay_url, std::string capability_id,
                                                        ContactRelayOptions options = {});
// `payload` is a whole sync envelope as JSON text; it goes out as a JSON
// string, not as a nested object.
async::Task<RelayContactResult<void>> enqueue_device_inbox_ping(std::string relay_url, std::string token,
                                                                std::string host_install_id, std::string event_id,
                                                                std::string payload,
                                                                ContactRelayOptions options = {});
async::Task<RelayContactResult<RelationshipCasResult>> find_or_create_relationship(std::string relay_url,
                                                                                   RelationshipRequest request,
                                                                                   ContactRelayOptions options = {});

// Lower-case hex SHA-256 of the token's UTF-8 bytes.
std::string hash_token(std::string_view token);

// --- the steps, for tests ---

// Only A-Z a-z 0-9 - . _ ~ pass; every other byte is %XX, upper-case hex.
std::string urlencoding_lite(std::string_view value);
// The message of a refusal's body: a non-empty "message" of an ErrorBody,
// else "relay contact error ({status} {reason})".
std::string error_message(long status, std::string_view body);
// 429 gives "too many contact requests — try again shortly"; any other
// status the text (or the status written out when the text is empty).
RelayContactError map_status(long status, std::string text);
RelayContactError map_transport(const relay::RelayHttpError& error);
// The request bodies, keys in the relay's order, every key present.
std::string register_capability_body(const CapabilityRegistration& registration);
std::string relationship_body(const RelationshipRequest& request);
std::string device_inbox_ping_body(std::string_view token, std::string_view host_install_id,
                                   std::string_view event_id, std::string_view payload);
// The answers, read strictly: unknown keys skipped, a key twice or a
// required key missing refused, nothing but white space around the value.
Result<std::vector<PendingContactDto>> read_pending_list(std::string_view body);
Result<RedeemedCapability> read_redeem_response(std::string_view body);
Result<RelationshipCasResult> read_relationship_response(std::string_view body);
Result<std::string> read_register_response(std::string_view body);

}  // namespace orvane::contacts
