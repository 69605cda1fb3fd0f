/*
 * Answers the relay's contact calls from three in-memory lists that share one mutex: capabilities,
 * relationships and pending requests. Handlers that take a body check its form before they lock,
 * then search and change the lists in one locked stretch. A registered capability is what a redeem
 * or a ping later finds through the hash of its token. A ping turns its nested payload into a
 * pending record, which the listing shows until it is accepted or dismissed. Expiry is judged by
 * the injected clock.
 */
#include "testing/relay/relay_contacts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/base/timestamps.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "testing/relay/relay_pairing.hpp"

namespace orvane::testing::relay {

namespace {

// Seconds and nanoseconds are added apart, and the cast cuts the latter down to the system clock's
// tick: with a microsecond tick, 1,999 ns counts as 1 µs.
std::chrono::system_clock::time_point expiry_instant(const Timestamp& t) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(t.unix_seconds)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(t.nanos));
}

// The key goes through the writer but the value straight onto the text, so `out` must be the
// string `w` was built on.
void put_text(json::ObjectWriter& w, std::string& out, std::string_view key, std::string_view value) {
  w.key(key);
  json::append_string(out, value);
}

// An absent value still gets its key, with a bare null, which keeps it apart from an empty text.
void put_opt_text(json::ObjectWriter& w, std::string& out, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) {
    json::append_string(out, *v);
  } else {
    out += "null";
  }
}

// Takes the listed keys, each required and non-blank, into the fields.
template <std::size_t N>
std::optional<std::string> take_required(std::map<std::string, std::string>& members,
                                         const std::pair<const char*, std::string*> (&fields)[N]) {
  for (const auto& [key, field] : fields) {
    auto it = members.find(key);
    // The search yields npos for an empty value as well as for one of blanks, so both count as
    // missing. A value such as " x" passes and keeps its space.
    if (it == members.end() || it->second.find_first_not_of(" \t\r\n") == std::string::npos) return key;
    *field = std::move(it->second);
  }
  return std::nullopt;
}

// A member of that name that isn't a string is passed over, so a null or a number reads as absent.
std::optional<std::string> member_text(const json::BufferedValue& object, std::string_view key) {
  for (const auto& m : object.as_object()) {
    if (m.key == key && m.value.is_string()) return m.value.as_string();
  }
  return std::nullopt;
}

// The pending request a ping's payload describes: a sync envelope whose
// "payloadJson" is a contactRequestPing.
std::optional<PendingContact> pending_from_payload(std::string_view payload) {
  auto envelope = json::parse_buffered(payload);
  if (!envelope || !envelope->is_object()) return std::nullopt;
  auto event_text = member_text(*envelope, "payloadJson");
  if (!event_text) return std::nullopt;
  // The event is JSON text inside a JSON string, so it takes a second parse of its own.
  auto event = json::parse_buffered(*event_text);
  if (!event || !event->is_object() || member_text(*event, "type") != "contactRequestPing") return std::nullopt;
  PendingContact p;
  // Pairs of target and key let one loop fill the required fields; host_install_id and created_at
  // stay empty for ping to set from the checked host and the relay's clock.
  std::pair<std::string*, std::string_view> required[] = {
      {&p.id, "pending_id"},
      {&p.things_collection_thing_id, "things_collection_thing_id"},
      {&p.redeemer_acting_as, "redeemer_acting_as"},
      {&p.publisher_acting_as, "publisher_acting_as"},
      {&p.listing_id, "listing_id"},
  };
  for (auto& [field, key] : required) {
    auto v = member_text(*event, key);
    if (!v || v->empty()) return std::nullopt;
    *field = std::move(*v);
  }
  p.redeemer_public_name_hint = member_text(*event, "redeemer_public_name_hint");
  p.redeemer_install_id = member_text(*event, "redeemer_install_id");
  return p;
}

// The state isn't written: list_pending passes in just the records that are still pending.
std::string pending_json(const PendingContact& p) {
  std::string out;
  json::ObjectWriter w(out);
  put_text(w, out, "id", p.id);
  put_text(w, out, "hostInstallId", p.host_install_id);
  put_text(w, out, "thingsCollectionThingId", p.things_collection_thing_id);
  put_text(w, out, "redeemerActingAs", p.redeemer_acting_as);
  put_text(w, out, "publisherActingAs", p.publisher_acting_as);
  put_text(w, out, "listingId", p.listing_id);
  put_opt_text(w, out, "redeemerPublicNameHint", p.redeemer_public_name_hint);
  put_opt_text(w, out, "redeemerInstallId", p.redeemer_install_id);
  put_text(w, out, "createdAt", p.created_at);
  w.close();
  return out;
}

}  // namespace

void ContactBook::add_routes(HttpRouter& router) {
  router.add("POST", "/v1/contact/capabilities", [this](const HttpRequest& r) { return register_capability(r); });
  router.add("DELETE", "/v1/contact/capabilities/{id}", [this](const HttpRequest& r) { return revoke_capability(r); });
  router.add("POST", "/v1/contact/redeem", [this](const HttpRequest& r) { return redeem(r); });
  router.add("POST", "/v1/contact/relationships", [this](const HttpRequest& r) { return relationship(r); });
  router.add("POST", "/v1/contact/device-inbox/ping", [this](const HttpRequest& r) { return ping(r); });
  router.add("GET", "/v1/contact/pending", [this](const HttpRequest& r) { return list_pending(r); });
  router.add("POST", "/v1/contact/pending/{id}/accept",
             [this](const HttpRequest& r) { return answer_pending(r, PendingContactState::Accepted); });
  router.add("POST", "/v1/contact/pending/{id}/dismiss",
             [this](const HttpRequest& r) { return answer_pending(r, PendingContactState::Dismissed); });
}

// The copy is made while the lock is held, so a test can walk the result as requests go on
// changing the book.
std::vector<ContactCapability> ContactBook::capabilities() const {
  std::lock_guard lock(mu_);
  return capabilities_;
}

std::vector<ContactRelationship> ContactBook::relationships() const {
  std::lock_guard lock(mu_);
  return relationships_;
}

std::vector<PendingContact> ContactBook::pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

// Checks that need just the request come before the lock; the duplicate search and the insert
// share one lock, so of two equal registrations arriving together one gets the 409.
HttpResponse ContactBook::register_capability(const HttpRequest& request) {
  auto members = string_members(request.body);
  if (!members) return HttpResponse::message(400, "invalid contact capability: not a JSON object of texts");
  ContactCapability c;
  const std::pair<const char*, std::string*> fields[] = {
      {"id", &c.id},
      {"tokenHash", &c.token_hash},
      {"hostInstallId", &c.host_install_id},
      {"publisherActingAs", &c.publisher_acting_as},
      {"listingId", &c.listing_id},
      {"relayUrl", &c.relay_url},
      {"expiresAt", &c.expires_at},
  };
  if (auto missing = take_required(*members, fields)) {
    return HttpResponse::message(400, fmt::format("invalid contact capability: {} missing", *missing));
  }
  if (!is_lower_hex_64(c.token_hash)) return HttpResponse::message(400, "invalid contact capability: tokenHash");
  auto expires = parse_rfc3339(c.expires_at);
  if (!expires) return HttpResponse::message(400, "invalid contact capability: expiresAt");
  c.expires = expiry_instant(*expires);
  // An expiry equal to the present counts as past, as in live_capability: 12:00:00 is refused when
  // the clock reads 12:00:00.
  if (c.expires <= clock_()) return HttpResponse::message(400, "contact capability already expired");

  std::lock_guard lock(mu_);
  // Expired entries stay in the list, so their id and hash remain taken until a revoke removes
  // them.
  for (const auto& other : capabilities_) {
    if (other.id == c.id) return HttpResponse::message(409, "contact capability already registered");
    if (other.token_hash == c.token_hash) return HttpResponse::message(409, "contact token already registered");
  }
  log_(fmt::format("contact capability registered host={} listing={}", c.host_install_id, c.listing_id));
  std::string out;
  json::ObjectWriter w(out);
  put_text(w, out, "id", c.id);
  w.close();
  // Moved last, because the log line and the answer still read its fields.
  capabilities_.push_back(std::move(c));
  return HttpResponse::json(200, std::move(out));
}

// Erasing the entry makes a later use of its token a 404, not a 410, and a second revoke a 404 as
// well. Pending requests filed through it stay.
HttpResponse ContactBook::revoke_capability(const HttpRequest& request) {
  const std::string& id = request.params.at("id");
  std::lock_guard lock(mu_);
  auto it = std::find_if(capabilities_.begin(), capabilities_.end(),
                         [&](const ContactCapability& c) { return c.id == id; });
  if (it == capabilities_.end()) return HttpResponse::message(404, "contact capability not found");
  log_(fmt::format("contact capability revoked listing={}", it->listing_id));
  capabilities_.erase(it);
  return HttpResponse::json(200, "{}");
}

// The pointer leads into capabilities_, so it holds only while the caller keeps mu_ and the list
// is unchanged. `refusal` is written only when the result is null. At most one entry can match,
// since registration refuses a second one with the same hash.
const ContactCapability* ContactBook::live_capability(std::string_view token, HttpResponse& refusal) {
  const std::string hash = sha256_hex(token);
  auto it = std::find_if(capabilities_.begin(), capabilities_.end(),
                         [&](const ContactCapability& c) { return c.token_hash == hash; });
  if (it == capabilities_.end()) {
    refusal = HttpResponse::message(404, "contact capability not found");
    return nullptr;
  }
  if (it->expires <= clock_()) {
    refusal = HttpResponse::message(410, "contact capability expired");
    return nullptr;
  }
  return &*it;
}

HttpResponse ContactBook::redeem(const HttpRequest& request) {
  auto members = string_members(request.body);
  if (!members || !members->contains("token")) return HttpResponse::message(400, "invalid redeem request");
  std::lock_guard lock(mu_);
  HttpResponse refusal;
  const ContactCapability* c = live_capability(members->at("token"), refusal);
  if (!c) {
    log_(fmt::format("contact redeem refused: {}", refusal.status));
    return refusal;
  }
  log_(fmt::format("contact redeem host={} listing={}", c->host_install_id, c->listing_id));
  std::string out;
  json::ObjectWriter w(out);
  put_text(w, out, "hostInstallId", c->host_install_id);
  put_text(w, out, "publisherActingAs", c->publisher_acting_as);
  put_text(w, out, "listingId", c->listing_id);
  put_text(w, out, "relayUrl", c->relay_url);
  w.close();
  return HttpResponse::json(200, std::move(out));
}

// Creates or looks up, so both sides of a pair can send their own proposal in either order and end
// up with the same collection.
HttpResponse ContactBook::relationship(const HttpRequest& request) {
  auto members = string_members(request.body);
  if (!members) return HttpResponse::message(400, "invalid relationship: not a JSON object of texts");
  ContactRelationship r;
  const std::pair<const char*, std::string*> fields[] = {
      {"relationshipKey", &r.relationship_key},
      {"thingsCollectionThingId", &r.things_collection_thing_id},
      {"actingAsA", &r.acting_as_a},
      {"actingAsB", &r.acting_as_b},
      {"createdByInstallId", &r.created_by_install_id},
  };
  if (auto missing = take_required(*members, fields)) {
    return HttpResponse::message(400, fmt::format("invalid relationship: {} missing", *missing));
  }
  // Handles must come in byte order, so a pair has one key whoever asks: "ann" and "bob" give
  // "ann|bob", while "bob|ann" is refused. Two equal handles pass the order test.
  if (r.acting_as_b < r.acting_as_a || r.relationship_key != r.acting_as_a + "|" + r.acting_as_b) {
    return HttpResponse::message(400, "invalid relationship: key does not match its handles");
  }
  std::lock_guard lock(mu_);
  auto it = std::find_if(relationships_.begin(), relationships_.end(),
                         [&](const ContactRelationship& o) { return o.relationship_key == r.relationship_key; });
  const bool created = it == relationships_.end();
  // Copied before the insert, which moves `r` away and can invalidate `it`. If T1 is proposed
  // first and T2 later for the same key, the answers are T1 with created true, then T1 with
  // created false.
  std::string id = created ? r.things_collection_thing_id : it->things_collection_thing_id;
  if (created) {
    log_(fmt::format("contact relationship created things_collection={}", id));
    relationships_.push_back(std::move(r));
  }
  std::string out;
  json::ObjectWriter w(out);
  put_text(w, out, "thingsCollectionThingId", id);
  w.key("created");
  out += created ? "true" : "false";
  w.close();
  return HttpResponse::json(200, std::move(out));
}

HttpResponse ContactBook::ping(const HttpRequest& request) {
  auto members = string_members(request.body);
  if (!members) return HttpResponse::message(400, "invalid contact ping: not a JSON object of texts");
  std::string token, host, event_id, payload;
  const std::pair<const char*, std::string*> fields[] = {
      {"token", &token}, {"hostInstallId", &host}, {"eventId", &event_id}, {"payload", &payload}};
  if (auto missing = take_required(*members, fields)) {
    return HttpResponse::message(400, fmt::format("invalid contact ping: {} missing", *missing));
  }
  auto pending = pending_from_payload(payload);
  if (!pending) return HttpResponse::message(400, "invalid contact ping: payload is not a contact request ping");
  {
    std::lock_guard lock(mu_);
    HttpResponse refusal;
    const ContactCapability* c = live_capability(token, refusal);
    if (!c) return refusal;
    // An unknown or expired token has been answered by now, so 403 means the token is live but its
    // capability names another install.
    if (c->host_install_id != host) return HttpResponse::message(403, "contact capability of another install");
    pending->host_install_id = host;
    pending->created_at = format_utc(std::chrono::duration_cast<std::chrono::seconds>(
                                         clock_().time_since_epoch())
                                         .count(),
                                     0);
    auto same = std::find_if(pending_.begin(), pending_.end(),
                             [&](const PendingContact& p) { return p.id == pending->id; });
    // A repeated id keeps the first record with its state and time, so a resent ping doesn't
    // reopen a dismissed request. It is copied because the log line below still reads `pending`.
    if (same == pending_.end()) pending_.push_back(*pending);
    log_(fmt::format("contact ping filed host={} things_collection={}", host, pending->things_collection_thing_id));
  }
  // Called after the lock is released, so the callback may call back into the book without
  // deadlocking on mu_. It also runs for a repeated ping.
  file_ping_(host, event_id, payload);
  return HttpResponse::json(200, "{}");
}

HttpResponse ContactBook::list_pending(const HttpRequest& request) {
  auto host = request.query_value("hostInstallId");
  if (!host || host->empty()) return HttpResponse::message(400, "hostInstallId required");
  std::lock_guard lock(mu_);
  std::string out = "[";
  bool first = true;
  for (const auto& p : pending_) {
    // Answered requests stay in pending_ but drop out of this listing; the rest keep the order in
    // which they were filed.
    if (p.host_install_id != *host || p.state != PendingContactState::Pending) continue;
    if (!first) out.push_back(',');
    first = false;
    out += pending_json(p);
  }
  out.push_back(']');
  return HttpResponse::json(200, std::move(out));
}

// The new state overwrites the old one whatever it was, so a dismissed request can still be
// accepted and a repeat gets 200 again. The record isn't erased, which lets pending() show the
// outcome.
HttpResponse ContactBook::answer_pending(const HttpRequest& request, PendingContactState to) {
  const std::string& id = request.params.at("id");
  std::lock_guard lock(mu_);
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const PendingContact& p) { return p.id == id; });
  if (it == pending_.end()) return HttpResponse::message(404, "pending contact request not found");
  it->state = to;
  log_(fmt::format("contact pending {} id={}", to == PendingContactState::Accepted ? "accepted" : "dismissed", id));
  return HttpResponse::json(200, "{}");
}

}  // namespace orvane::testing::relay
