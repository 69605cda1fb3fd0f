// The contact relay client: the status and transport mapping, the request
// and answer records, the encoding of ids, and every call against the test
// relay on loopback, with its checks and its faults.

#include "core/contacts/contact_relay_client.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "core/async/runtime.hpp"
#include "core/base/timestamps.hpp"
#include "core/json/writer.hpp"
#include "core/relay/relay_http_client.hpp"
#include "testing/relay/relay_server.hpp"

namespace orvane::contacts {
namespace {

using namespace std::chrono_literals;
namespace tr = orvane::testing::relay;

// For a refusal, error_message picks a text from the body or falls back to the status line, and
// map_status turns it into the error. A 429 has a fixed text that wins over the body's own
// message. Otherwise a usable message is shown as it is: it must be a non-empty string in a body
// that parses to its end, so the number 3 and the trailing " x" both fall back. An array is read
// by position, so its first element serves as the message. 599 has no standard name.
TEST(ContactRelayErrors, RefusalsMapByStatusAndBody) {
  struct Case {
    long status;
    std::string body, shown;
  } cases[] = {
      {429, R"({"message":"slow down"})", "too many contact requests \u2014 try again shortly"},
      {429, "", "too many contact requests \u2014 try again shortly"},
      {404, R"({"message":""})", "relay contact error (404 Not Found)"},
      {404, "<html>gone</html>", "relay contact error (404 Not Found)"},
      {404, "", "relay contact error (404 Not Found)"},
      {404, R"({"message":"contact capability not found"})", "contact capability not found"},
      {500, R"({"message":3})", "relay contact error (500 Internal Server Error)"},
      {599, "", "relay contact error (599 <unknown status code>)"},
      {400, R"({"message":"a"} x)", "relay contact error (400 Bad Request)"},
      {409, R"(["from an array"])", "from an array"},
  };
  for (const auto& c : cases) {
    const RelayContactError e = map_status(c.status, error_message(c.status, c.body));
    EXPECT_EQ(e.kind, RelayContactError::Kind::Relay);
    EXPECT_EQ(e.display(), c.shown) << c.status << " " << c.body;
    // The status is kept beside the text, so callers can branch on it without parsing the message.
    EXPECT_EQ(e.status, c.status);
  }
  // With an empty message map_status shows the bare status line; the "relay contact error (...)"
  // wrapping therefore comes from error_message.
  EXPECT_EQ(map_status(418, "").display(), "418 I'm a teapot");

  using K = relay::RelayHttpError::Kind;
  // Timeouts and failed connects get fixed texts that drop the transport's detail "x"; other
  // failures keep theirs.
  EXPECT_EQ(map_transport({K::TimedOut, "x"}), RelayContactError::relay("relay unreachable (timed out)"));
  EXPECT_EQ(map_transport({K::Connect, "x"}), RelayContactError::relay("relay unreachable"));
  EXPECT_EQ(map_transport({K::Other, "Empty reply from server"}).display(),
            "relay contact request failed: Empty reply from server");
  // A pairing error is carried over as a Relay error with its full display text, so its own prefix
  // stays visible.
  EXPECT_EQ(RelayContactError::from_pairing(pairing::RelayPairError::request("boom")),
            RelayContactError::relay("relay pairing request failed: boom"));
}

TEST(ContactRelayRecords, IdsAreEncodedByteWiseAndTokensHashToLowerHex) {
  // Escaping works on UTF-8 bytes, not characters: é is the two bytes C3 A9 and becomes "%C3%A9".
  EXPECT_EQ(urlencoding_lite("a b/c\u00e9"), "a%20b%2Fc%C3%A9");
  EXPECT_EQ(urlencoding_lite("6f1c0a3e-7d2b-4c4e-9a55-0b1d2e3f4a5b"), "6f1c0a3e-7d2b-4c4e-9a55-0b1d2e3f4a5b");
  // Letters, digits and - . _ ~ pass unchanged, while ! * ' ( ) are escaped too. Dots passing
  // through is why path segments need a check of their own against "." and "..".
  EXPECT_EQ(urlencoding_lite("A-z.0_~!*'()%?#&="), "A-z.0_~%21%2A%27%28%29%25%3F%23%26%3D");
  EXPECT_EQ(hash_token(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash_token("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ContactRelayRecords, BodiesCarryEveryKeyInOrderAndThePayloadAsText) {
  EXPECT_EQ(register_capability_body({"cap", "hash", "host", "pub", "listing", "wss://r/ws", "2027-03-28T00:00:00Z"}),
            R"({"id":"cap","tokenHash":"hash","hostInstallId":"host","publisherActingAs":"pub",)"
            R"("listingId":"listing","relayUrl":"wss://r/ws","expiresAt":"2027-03-28T00:00:00Z"})");
  EXPECT_EQ(relationship_body({"a|b", "c", "a", "b", "me"}),
            R"({"relationshipKey":"a|b","thingsCollectionThingId":"c","actingAsA":"a","actingAsB":"b",)"
            R"("createdByInstallId":"me"})");
  // The payload travels as a JSON string holding JSON text, so its quotes are escaped; it is not
  // nested as an object.
  EXPECT_EQ(device_inbox_ping_body("t", "h", "e", R"({"envelopeId":"x"})"),
            R"({"token":"t","hostInstallId":"h","eventId":"e","payload":"{\"envelopeId\":\"x\"}"})");
}

TEST(ContactRelayRecords, AnswersReadStrictly) {
  // The unknown key "extra" is ignored. An optional key may be missing, as in the first entry, or
  // null, as in the second.
  auto list = read_pending_list(
      R"([{"id":"p","hostInstallId":"h","thingsCollectionThingId":"c","redeemerActingAs":"r","publisherActingAs":"u",)"
      R"("listingId":"l","createdAt":"t","extra":[1]},)"
      R"({"id":"q","hostInstallId":"h","thingsCollectionThingId":"c","redeemerActingAs":"r","publisherActingAs":"u",)"
      R"("listingId":"l","redeemerPublicNameHint":"Ann","redeemerInstallId":null,"createdAt":"t"}])");
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].redeemer_install_id, std::nullopt);
  EXPECT_EQ((*list)[1].redeemer_public_name_hint, "Ann");
  EXPECT_TRUE(read_pending_list("[]").value().empty());
  // In turn: no JSON at all, an object instead of a list, an element that is no object, an entry
  // without its required fields, and text after the end. One bad entry refuses the whole list.
  for (const char* bad : {"", "{}", R"(["x"])", R"([{"id":"p"}])", "[] x"}) {
    EXPECT_FALSE(read_pending_list(bad)) << bad;
  }
  EXPECT_NE(read_pending_list(R"(["x"])").error().message.find("struct PendingContactDto"), std::string::npos);

  auto redeemed = read_redeem_response(
      R"({"hostInstallId":"h","publisherActingAs":"p","listingId":"l","relayUrl":"wss://r/ws","more":true})");
  ASSERT_TRUE(redeemed);
  EXPECT_EQ(*redeemed, (RedeemedCapability{"h", "p", "l", "wss://r/ws"}));
  EXPECT_EQ(read_redeem_response(R"({"hostInstallId":"h","publisherActingAs":"p","listingId":"l"})").error().message,
            "missing field `relayUrl`");
  EXPECT_EQ(read_relationship_response(R"({"thingsCollectionThingId":"c","created":false})").value(),
            (RelationshipCasResult{"c", false}));
  // The word "true" in quotes is no boolean, and a key given twice is refused rather than letting
  // one of the two win.
  EXPECT_FALSE(read_relationship_response(R"({"thingsCollectionThingId":"c","created":"true"})"));
  EXPECT_FALSE(read_relationship_response(R"({"thingsCollectionThingId":"c","created":true,"created":false})"));
  EXPECT_EQ(read_register_response(R"({"id":"cap"})").value(), "cap");
  EXPECT_NE(read_register_response(R"("cap")").error().message.find("struct RegisterCapabilityResponse"),
            std::string::npos);
}

// --- against the test relay ---

// A sync envelope carrying a contactRequestPing, as the requester sends it.
std::string ping_envelope(std::string_view pending_id, std::string_view collection, std::string_view listing) {
  // The inner event is finished first, because the outer envelope embeds it as text under
  // payloadJson. Inner keys use snake_case apart from type and id, outer ones camelCase. Both
  // levels carry the id "ping-event".
  std::string event;
  {
    json::ObjectWriter w(event);
    auto text = [&](std::string_view k, std::string_view v) {
      w.key(k);
      // The value is appended straight to the string the writer is filling, so it must directly
      // follow its key.
      json::append_string(event, v);
    };
    text("type", "contactRequestPing");
    text("id", "ping-event");
    text("things_collection_thing_id", collection);
    text("pending_id", pending_id);
    text("redeemer_acting_as", "handle-r");
    text("publisher_acting_as", "handle-p");
    text("listing_id", listing);
    text("redeemer_public_name_hint", "Ann");
    text("redeemer_install_id", "requester");
    text("timestamp", "2026-12-28T08:00:00Z");
    // Closing completes the object; the event has to be whole before it is copied into the
    // envelope below.
    w.close();
  }
  std::string out;
  json::ObjectWriter w(out);
  auto text = [&](std::string_view k, std::string_view v) {
    w.key(k);
    json::append_string(out, v);
  };
  text("envelopeId", "ping-event");
  text("thingsCollectionId", collection);
  text("thingId", collection);
  text("fromInstallId", "requester");
  text("createdTs", "2026-12-28T08:00:00Z");
  text("eventType", "ContactRequestPing");
  text("payloadJson", event);
  w.close();
  return out;
}

class ContactRelayClientTest : public ::testing::Test {
 protected:
  // config() installs a clock that reads relay_skew_hours through `this`, so that member must be
  // declared before relay: it is then initialised earlier and destroyed later than the server that
  // uses it.
  ContactRelayClientTest() : relay(config()) {}
  tr::Config config() {
    tr::Config c;
    // Only the relay's clock is shifted. The client and registration() keep real time, which lets
    // a test make a capability expire without waiting.
    c.clock = [this] { return std::chrono::system_clock::now() + std::chrono::hours(relay_skew_hours.load()); };
    return c;
  }
  template <class T>
  T run(async::Task<T> task) {
    // Blocks until the task has finished, so the calls of a test reach the relay one after
    // another.
    return rt.block_on(std::move(task));
  }
  CapabilityRegistration registration(std::string id, std::string token, std::string listing) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // The relay is given the token's hash, not the token. Expiry lies 90 * 86400 = 7,776,000
    // seconds, or 90 days, ahead by the real clock.
    return {std::move(id), hash_token(token), "publisher", "handle-p", std::move(listing), relay.ws_url(),
            format_utc(now.count() + 90 * 86400, 0)};
  }
  std::string url() const { return relay.ws_url(); }

  // Atomic because the test changes it while the running relay may be reading it.
  std::atomic<int> relay_skew_hours{0};
  async::Runtime rt;
  tr::RelayServer relay;
};

TEST_F(ContactRelayClientTest, ACapabilityRegistersByItsHashRedeemsUntilRevokedAndCarriesAPingToThePublisher) {
  const std::string token = "contact~cap-1~secret-part";
  auto registered = run(register_capability(url(), registration("cap-1", token, "listing-1")));
  ASSERT_TRUE(registered) << registered.error().display();
  EXPECT_EQ(*registered, "cap-1");
  ASSERT_EQ(relay.contact_capabilities().size(), 1u);
  EXPECT_EQ(relay.contact_capabilities()[0].token_hash, hash_token(token));
  // A taken id is refused even with a different token, and the first registration stays in force:
  // the redeem below still works with the original token.
  EXPECT_EQ(run(register_capability(url(), registration("cap-1", "other", "listing-1"))).error(),
            RelayContactError::relay("contact capability already registered", 409));

  auto redeemed = run(redeem_capability(url(), token));
  ASSERT_TRUE(redeemed) << redeemed.error().display();
  EXPECT_EQ(*redeemed, (RedeemedCapability{"publisher", "handle-p", "listing-1", url()}));
  // A wrong token gets the same text as a revoked capability does further down.
  EXPECT_EQ(run(redeem_capability(url(), "contact~cap-1~wrong")).error().display(), "contact capability not found");

  // The first proposal for a key wins, for whoever asks later.
  auto first = run(find_or_create_relationship(url(), {"handle-p|handle-r", "coll-1", "handle-p", "handle-r", "req"}));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, (RelationshipCasResult{"coll-1", true}));
  // The later proposal "coll-2" loses: the answer names the stored "coll-1" with created = false,
  // so both sides end up with the same collection.
  auto again = run(find_or_create_relationship(url(), {"handle-p|handle-r", "coll-2", "handle-p", "handle-r", "pub"}));
  EXPECT_EQ(again.value(), (RelationshipCasResult{"coll-1", false}));
  // The key must be in ordered_pair order. "handle-r|handle-p" is reversed, and the relay answers
  // 400 instead of opening a second relationship for the same two handles.
  EXPECT_EQ(run(find_or_create_relationship(url(), {"handle-r|handle-p", "c", "handle-r", "handle-p", "x"}))
                .error()
                .status,
            400);

  const std::string payload = ping_envelope("pending-1", "coll-1", "listing-1");
  auto pinged = run(enqueue_device_inbox_ping(url(), token, "publisher", "ping-event", payload));
  ASSERT_TRUE(pinged) << pinged.error().display();
  const auto inbox = relay.device_inbox("publisher");
  ASSERT_EQ(inbox.size(), 1u);
  // The relay hands the payload on byte for byte, although it also reads it to fill the pending
  // list below.
  EXPECT_EQ(inbox[0].payload, payload);
  // A token is good only for the install that registered it.
  EXPECT_EQ(run(enqueue_device_inbox_ping(url(), token, "someone-else", "e2", payload)).error().status, 403);

  auto pending = run(list_pending(url(), "publisher"));
  ASSERT_TRUE(pending) << pending.error().display();
  ASSERT_EQ(pending->size(), 1u);
  // The pending id is the pending_id inside the ping's inner event, not the envelope's id
  // "ping-event".
  EXPECT_EQ((*pending)[0].id, "pending-1");
  EXPECT_EQ((*pending)[0].things_collection_thing_id, "coll-1");
  EXPECT_EQ((*pending)[0].redeemer_public_name_hint, "Ann");
  EXPECT_EQ((*pending)[0].redeemer_install_id, "requester");
  EXPECT_TRUE(run(list_pending(url(), "nobody")).value().empty());

  ASSERT_TRUE(run(accept_pending(url(), "pending-1")));
  EXPECT_TRUE(run(list_pending(url(), "publisher")).value().empty());
  // Accepting takes the entry off the list but the relay still knows it, so dismissing it
  // afterwards succeeds; an id it has never seen is refused.
  EXPECT_EQ(run(dismiss_pending(url(), "pending-1")).has_value(), true);
  EXPECT_EQ(run(dismiss_pending(url(), "nope")).error().display(), "pending contact request not found");

  ASSERT_TRUE(run(revoke_capability(url(), "cap-1")));
  EXPECT_EQ(run(redeem_capability(url(), token)).error(), RelayContactError::relay("contact capability not found", 404));
  // A second revoke is an error, not a silent success, so a caller that repeats it must expect
  // 404.
  EXPECT_EQ(run(revoke_capability(url(), "cap-1")).error().status, 404);

  // No token or capability id reaches the relay's log.
  for (const auto& line : relay.log_lines()) {
    EXPECT_EQ(line.find("secret-part"), std::string::npos) << line;
    // Revoking puts the id into the request path, so a log that wrote paths as received would fail
    // here.
    EXPECT_EQ(line.find("cap-1"), std::string::npos) << line;
  }
}

TEST_F(ContactRelayClientTest, IdsTravelAsOneEncodedSegmentAndDotSegmentsAreRefused) {
  // The slashes become %2F, so the id stays one segment and cannot reach another route; the relay
  // just finds no such capability.
  EXPECT_EQ(run(revoke_capability(url(), "../../api/healthz")).error().status, 404);
  EXPECT_EQ(relay.http_requests().back().target, "/v1/contact/capabilities/..%2F..%2Fapi%2Fhealthz");
  (void)run(list_pending(url(), "a b/\u00e9"));
  // Ids in the query string get the same encoding as those in the path.
  EXPECT_EQ(relay.http_requests().back().target, "/v1/contact/pending?hostInstallId=a%20b%2F%C3%A9");
  // The count is taken before the refused calls and compared after them, which proves that the
  // client stops these ids itself and sends nothing.
  const std::size_t sent = relay.http_requests().size();
  // Encoding leaves dots alone, so "." and ".." would still be path steps, and an empty id would
  // leave the segment out. These are Request errors, not answers from the relay.
  for (const char* walk : {"..", ".", ""}) {
    EXPECT_EQ(run(accept_pending(url(), walk)).error(), RelayContactError::request("invalid relay path segment"));
    EXPECT_EQ(run(revoke_capability(url(), walk)).error().kind, RelayContactError::Kind::Request);
  }
  EXPECT_EQ(relay.http_requests().size(), sent);
}

TEST_F(ContactRelayClientTest, ExpiredCapabilitiesAreGoneAndRefusedRegistrationsSayWhy) {
  const std::string token = "contact~cap-2~s";
  ASSERT_TRUE(run(register_capability(url(), registration("cap-2", token, "l"))));
  // 24 * 365 = 8760 hours is well past the 90 days of the registration.
  relay_skew_hours = 24 * 365;
  EXPECT_EQ(run(redeem_capability(url(), token)).error().display(), "contact capability expired");
  // Set back before the next registrations, whose expiry is counted from real time and would
  // already have passed for a relay a year ahead.
  relay_skew_hours = 0;
  auto bad = registration("cap-3", "t", "l");
  // Each registration below spoils a single field, so the message must name exactly that field.
  bad.token_hash = "NOT-HEX";
  EXPECT_EQ(run(register_capability(url(), bad)).error().display(), "invalid contact capability: tokenHash");
  auto blank = registration("cap-4", "t4", "l");
  blank.publisher_acting_as = " ";
  EXPECT_EQ(run(register_capability(url(), blank)).error().display(),
            "invalid contact capability: publisherActingAs missing");
  // The token is in force again now that the clock is back, so the 400 is about the payload, which
  // lacks the envelope's other keys.
  EXPECT_EQ(run(enqueue_device_inbox_ping(url(), token, "publisher", "e", R"({"payloadJson":"{}"})")).error().status,
            400);
}

TEST_F(ContactRelayClientTest, FaultsGiveTheFixedTextsAndSuccessAnswersAreReadOnlyWhereTheyMatter) {
  // Each fault applies to one request (times = 1) and is used up by the call after it, so the
  // faults do not run into each other.
  relay.add_route_fault({.method = "POST", .path = "/v1/contact/redeem", .status = 429,
                         .body = R"({"message":"x"})", .times = 1});
  EXPECT_EQ(run(redeem_capability(url(), "t")).error().display(), "too many contact requests \u2014 try again shortly");

  relay.add_route_fault({.method = "GET", .path = "/v1/contact/pending", .status = 200, .body = " ", .times = 1});
  auto empty = run(list_pending(url(), "h"));
  // A success status with an unreadable body is a Request error: the relay did not refuse, but its
  // answer cannot be used.
  EXPECT_EQ(empty.error().kind, RelayContactError::Kind::Request);
  EXPECT_TRUE(empty.error().display().starts_with("relay contact request failed: invalid pending list: "))
      << empty.error().display();
  relay.add_route_fault({.method = "GET", .path = "/v1/contact/pending", .status = 200, .body = "{}", .times = 1});
  EXPECT_TRUE(run(list_pending(url(), "h")).error().display().starts_with(
      "relay contact request failed: invalid pending list: "));
  relay.add_route_fault({.method = "POST", .path = "/v1/contact/relationships", .status = 200,
                         .body = R"({"thingsCollectionThingId":"c","created":"yes"})", .times = 1});
  EXPECT_TRUE(run(find_or_create_relationship(url(), {"a|b", "c", "a", "b", "x"}))
                  .error()
                  .display()
                  .starts_with("relay contact request failed: invalid relationship response: "));
  // 201 counts as success, so the body is read, and it fails for want of the id that
  // register_capability returns.
  relay.add_route_fault({.method = "POST", .path = "/v1/contact/capabilities", .status = 201, .body = "{}",
                         .times = 1});
  EXPECT_EQ(run(register_capability(url(), registration("c", "t", "l"))).error().display(),
            "relay contact request failed: invalid register response: missing field `id`");
  // Accepting returns no data, so its body is not read: with a 202, even "not json" is a success.
  relay.add_route_fault({.method = "POST", .path = "/v1/contact/pending/{id}/accept", .status = 202,
                         .body = "not json", .times = 1});
  EXPECT_TRUE(run(accept_pending(url(), "whatever")));

  relay.add_route_fault({.method = "POST", .path = "/v1/contact/redeem", .times = 1, .close_connection = true});
  auto closed = run(redeem_capability(url(), "t"));
  // A connection closed without an answer is a Request error, unlike a timeout or a failed
  // connect, which are Relay errors saying "relay unreachable".
  EXPECT_EQ(closed.error().kind, RelayContactError::Kind::Request);
  relay.add_route_fault({.method = "DELETE", .path = "/v1/contact/capabilities/{id}", .delay = 2000ms, .times = 1});
  // The call gives up after 300 ms, well before the relay's delay of 2000 ms ends.
  EXPECT_EQ(run(revoke_capability(url(), "c", {.timeout = 300ms})).error(),
            RelayContactError::relay("relay unreachable (timed out)"));

  // A URL without a scheme, and below one without a host, are turned down with their own texts
  // instead of "relay unreachable".
  EXPECT_EQ(run(redeem_capability("relay.example", "t")).error(),
            RelayContactError::relay("unsupported relay URL scheme: relay.example"));
  EXPECT_EQ(run(redeem_capability("wss:///ws", "t")).error(), RelayContactError::relay("relay URL has no host"));
  // The address is copied while the relay still runs, so the last call goes to a port where
  // nothing listens any more.
  const std::string stopped = url();
  relay.stop();
  EXPECT_EQ(run(list_pending(stopped, "h")).error(), RelayContactError::relay("relay unreachable"));
}

}  // namespace
}  // namespace orvane::contacts
