#pragma once
// The test relay's contact API: the capabilities publishers register for
// their listings, redemptions by requesters, the coordination collection of
// each pair of acting-as handles, contact request pings filed in the
// publisher's device inbox, and the pending requests a publisher answers.
//
//   POST   /v1/contact/capabilities       {"id", "tokenHash", "hostInstallId", "publisherActingAs",
//                                         "listingId", "relayUrl", "expiresAt"} -> {"id"}
//   DELETE /v1/contact/capabilities/{id}  revoke -> {}
//   POST   /v1/contact/redeem             {"token"} -> {"hostInstallId", "publisherActingAs",
//                                         "listingId", "relayUrl"}
//   POST   /v1/contact/relationships      {"relationshipKey", "thingsCollectionThingId", "actingAsA",
//                                         "actingAsB", "createdByInstallId"}
//                                         -> {"thingsCollectionThingId", "created"}
//   POST   /v1/contact/device-inbox/ping  {"token", "hostInstallId", "eventId", "payload"} -> {}
//   GET    /v1/contact/pending?hostInstallId=  -> [PendingContactDto...]
//   POST   /v1/contact/pending/{id}/accept     -> {}
//   POST   /v1/contact/pending/{id}/dismiss    -> {}
//
// The relay keeps only a capability's token hash and compares the hash of
// the token presented. A ping is accepted only with the token of a live
// capability of the addressed install; its payload (a sync envelope of a
// contactRequestPing) is filed in that install's device inbox, pushed live,
// and recorded as a pending request under the ping's pending id. The
// relationship key must be "{a}|{b}" of the two handles in byte order; the
// first proposal for a key wins and is answered to every later caller.
// Answers:
//   400 a body that does not read, a blank field, a key that does not fit
//       its handles, a ping whose payload is not a contactRequestPing
//   403 a ping whose token belongs to another install
//   404 {"message":"contact capability not found"} for an unknown or
//       revoked capability or token; "pending contact request not found"
//   409 a capability id or token hash already registered
//   410 "contact capability expired"
// Tokens and capability ids never reach the relay's log.
//
// Thread-safe.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/relay/relay_http.hpp"

namespace orvane::testing::relay {

struct ContactCapability {
  std::string id;
  std::string token_hash;
  std::string host_install_id;
  std::string publisher_acting_as;
  std::string listing_id;
  std::string relay_url;
  std::string expires_at;
  std::chrono::system_clock::time_point expires;
};

struct ContactRelationship {
  std::string relationship_key;
  std::string things_collection_thing_id;
  std::string acting_as_a;
  std::string acting_as_b;
  std::string created_by_install_id;
};

enum class PendingContactState { Pending, Accepted, Dismissed };

struct PendingContact {
  std::string id;
  std::string host_install_id;
  std::string things_collection_thing_id;
  std::string redeemer_acting_as;
  std::string publisher_acting_as;
  std::string listing_id;
  std::optional<std::string> redeemer_public_name_hint;
  std::optional<std::string> redeemer_install_id;
  std::string created_at;
  PendingContactState state = PendingContactState::Pending;
};

class ContactBook {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using Log = std::function<void(std::string_view)>;
  // Files a ping's payload in an install's device inbox (and pushes it).
  using FilePing = std::function<void(const std::string& install_id, const std::string& event_id,
                                      const std::string& payload)>;
  ContactBook(Clock clock, Log log, FilePing file_ping)
      : clock_(std::move(clock)), log_(std::move(log)), file_ping_(std::move(file_ping)) {}

  // Adds the eight routes to `router`; the book must outlive it.
  void add_routes(HttpRouter& router);

  // What the relay holds, oldest first (revoked capabilities are gone).
  std::vector<ContactCapability> capabilities() const;
  std::vector<ContactRelationship> relationships() const;
  std::vector<PendingContact> pending() const;

  HttpResponse register_capability(const HttpRequest& request);
  HttpResponse revoke_capability(const HttpRequest& request);
  HttpResponse redeem(const HttpRequest& request);
  HttpResponse relationship(const HttpRequest& request);
  HttpResponse ping(const HttpRequest& request);
  HttpResponse list_pending(const HttpRequest& request);
  HttpResponse answer_pending(const HttpRequest& request, PendingContactState to);

 private:
  // The live capability of a token, or an error answer. Under mu_.
  const ContactCapability* live_capability(std::string_view token, HttpResponse& refusal);

  Clock clock_;
  Log log_;
  FilePing file_ping_;
  mutable std::mutex mu_;
  std::vector<ContactCapability> capabilities_;
  std::vector<ContactRelationship> relationships_;
  std::vector<PendingContact> pending_;
};

}  // namespace orvane::testing::relay
