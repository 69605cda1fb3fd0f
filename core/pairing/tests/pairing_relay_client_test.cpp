// The pairing relay client: the status and transport mapping, the request
// and answer records, and every call against the test relay on loopback,
// with its checks (hash, expiry, single use) and its faults.

#include "core/pairing/pairing_relay_client.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "core/async/manual_env.hpp"
#include "core/async/runtime.hpp"
#include "core/relay/relay_http_client.hpp"
#include "testing/relay/relay_server.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::pairing {
namespace {

using namespace std::chrono_literals;
namespace tr = orvane::testing::relay;

TEST(PairingRelayErrors, StatusesMapAsTheRelaysMessagesSay) {
  struct Case {
    long status;
    std::string text, shown;
  } cases[] = {
      {404, "page not found", "this relay does not offer device pairing (its pairing API was not found)"},
      {404, "relay pairing error", "relay pairing error"},
      {404, "pairing invite not found", "pairing invite not found"},
      {404, "not found", "unknown or expired pairing invite"},
      {410, "pairing invite expired", "pairing invite expired"},
      {410, "token was used", "token was used"},
      {410, "already gone", "pairing invite already used"},
      {410, "relay pairing error", "pairing token expired"},
      {429, "slow down", "too many pairing requests \u2014 try again shortly"},
      {500, "database is down", "database is down"},
      {400, "relay pairing error", "relay pairing error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_status(c.status, c.text), RelayPairError::relay(c.shown)) << c.status << " " << c.text;
  }
}

TEST(PairingRelayErrors, TheMessageComesFromAnErrorBodyOrIsTheFallback) {
  struct Case {
    std::string body, text;
  } cases[] = {
      {R"({"message":"pairing code not found"})", "pairing code not found"},
      {R"({"code":7,"message":"x"})", "x"},
      {R"(["from an array"])", "from an array"},
      {R"({"message":""})", "relay pairing error"},
      {R"({"message":3})", "relay pairing error"},
      {R"({"error":"x"})", "relay pairing error"},
      {R"({"message":"a","message":"b"})", "relay pairing error"},
      {R"({"message":"a"} trailing)", "relay pairing error"},
      {"<html>404</html>", "relay pairing error"},
      {"", "relay pairing error"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_message_from_body(c.body), c.text) << c.body;
}

TEST(PairingRelayErrors, TransportFailuresAreTimedOutUnreachableOrTheClientsText) {
  using K = relay::RelayHttpError::Kind;
  EXPECT_EQ(map_transport_error({K::TimedOut, "Operation timed out"}),
            RelayPairError::relay("relay unreachable (timed out)"));
  EXPECT_EQ(map_transport_error({K::Connect, "Connection refused"}), RelayPairError::relay("relay unreachable"));
  EXPECT_EQ(map_transport_error({K::Other, "Empty reply from server"}),
            RelayPairError::request("Empty reply from server"));
  EXPECT_EQ(map_transport_error({K::Refused, "no"}), RelayPairError::request("no"));
}

PreparedInvite sample_invite() {
  PreparedInvite i;
  i.pending_id = "p-1";
  i.token = "SECRET-TOKEN";
  i.token_hash = std::string(64, 'a');
  i.manual_code = "1234-5678";
  i.expires_at = "2026-12-28T07:20:00.25Z";
  i.things_collection_thing_id = "root";
  i.relay_url = "wss://relay.example/ws";
  i.host_install_id = "host";
  return i;
}

TEST(PairingRelayRecords, TheRegistrationCarriesTheHashInOrderAndLeavesMissingHintsOut) {
  PreparedInvite i = sample_invite();
  EXPECT_EQ(register_body(i),
            R"({"pendingId":"p-1","tokenHash":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
            R"("manualCode":"1234-5678","thingsCollectionThingId":"root","relayUrl":"wss://relay.example/ws",)"
            R"("hostInstallId":"host","expiresAt":"2026-12-28T07:20:00.25Z"})");
  i.label_hint = "Home";
  i.host_name_hint = "Ann";
  const std::string body = register_body(i);
  EXPECT_NE(body.find(R"("hostInstallId":"host","labelHint":"Home","hostNameHint":"Ann","expiresAt")"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("SECRET-TOKEN"), std::string::npos);
}

TEST(PairingRelayRecords, AnswersReadInEitherFormAndRefuseWhatIsMissingOrTwice) {
  auto full = read_redeem_response(
      R"( {"relayUrl":"wss://r/ws","thingsCollectionThingId":"c","hostInstallId":"h","labelHint":null,"extra":1} )");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(*full, (RedeemResult{"c", "wss://r/ws", "h", std::nullopt, std::nullopt, std::nullopt}));
  auto array = read_redeem_response(R"(["c","wss://r/ws","L","h","Ann"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (RedeemResult{"c", "wss://r/ws", "h", "L", "Ann", std::nullopt}));
  // The invite's pending id, when the relay names it, is kept for the grouping claim.
  auto named = read_redeem_response(R"({"thingsCollectionThingId":"c","relayUrl":"r","hostInstallId":"h","pendingId":"p1"})");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->pending_id, "p1");
  EXPECT_EQ(read_redeem_response(R"(["c","r","L","h","Ann"])").value().pending_id, std::nullopt);

  auto missing = read_redeem_response(R"({"thingsCollectionThingId":"c","relayUrl":"r"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `hostInstallId`");
  EXPECT_FALSE(read_redeem_response(
      R"({"thingsCollectionThingId":"c","thingsCollectionThingId":"d","relayUrl":"r","hostInstallId":"h"})"));
  EXPECT_FALSE(read_redeem_response(R"({"thingsCollectionThingId":"c","relayUrl":"r","hostInstallId":"h"} x)"));
  EXPECT_FALSE(read_redeem_response(""));
  EXPECT_EQ(read_register_response(R"({"pendingId":"p"})").value(), "p");
  EXPECT_EQ(read_register_response(R"(["p"])").value(), "p");
  EXPECT_FALSE(read_register_response("{}"));
}

// --- against the test relay ---

class PairingRelayClientTest : public ::testing::Test {
 protected:
  PairingRelayClientTest() : relay(config()) {}
  tr::Config config() {
    tr::Config c;
    c.clock = [this] { return std::chrono::system_clock::now() + std::chrono::seconds(relay_skew.load()); };
    return c;
  }
  PreparedInvite invite_for(std::string collection) {
    if (!store) store = *PairingStore::open(dir.path() / "p.sqlite3", dir.path() / "s.bin", std::nullopt, system_env());
    auto p = store->prepare_invite(std::move(collection), relay.ws_url(), "host-install", "Shared", std::nullopt);
    EXPECT_TRUE(p);
    return *p;
  }
  template <class T>
  T run(async::Task<T> task) {
    return rt.block_on(std::move(task));
  }
  RelayPairResult<RedeemResult> by_token(std::string token, PairingRelayOptions o = {}) {
    return run(redeem_by_token(relay.ws_url(), std::move(token), o));
  }
  RelayPairResult<RedeemResult> by_code(std::string code) {
    return run(redeem_by_code(relay.ws_url(), std::move(code)));
  }

  std::atomic<int> relay_skew{0};
  testing::TempDir dir;
  std::shared_ptr<PairingStore> store;
  async::Runtime rt;
  tr::RelayServer relay;
};

TEST_F(PairingRelayClientTest, AnInviteRegistersByItsHashAndRedeemsOnceByTokenOrCode) {
  const PreparedInvite a = invite_for("collection-a");
  auto registered = run(register_invite(relay.ws_url(), a));
  ASSERT_TRUE(registered) << registered.error().display();
  EXPECT_EQ(*registered, a.pending_id);
  const auto kept = relay.pairing_invites();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].token_hash, a.token_hash);

  auto redeemed = by_token(a.deep_link);  // the relay gets what the caller passes
  ASSERT_FALSE(redeemed);
  redeemed = by_token(a.token);
  ASSERT_TRUE(redeemed) << redeemed.error().display();
  EXPECT_EQ(*redeemed, (RedeemResult{"collection-a", relay.ws_url(), "host-install", "Shared", std::nullopt, a.pending_id}));
  EXPECT_EQ(by_token(a.token).error(), RelayPairError::relay("pairing invite already used"));

  const PreparedInvite b = invite_for("collection-b");
  ASSERT_TRUE(run(register_invite(relay.ws_url(), b)));
  EXPECT_EQ(by_code("0000-000x").error(), RelayPairError::relay("pairing invite not found"));
  auto by = by_code(b.manual_code);
  ASSERT_TRUE(by) << by.error().display();
  EXPECT_EQ(by->things_collection_thing_id, "collection-b");
  EXPECT_EQ(by_code(b.manual_code).error(), RelayPairError::relay("pairing invite already used"));
  // Nothing secret reaches the relay's log.
  for (const auto& line : relay.log_lines()) {
    for (const auto* secret : {&a.token, &b.token, &b.manual_code})
      EXPECT_EQ(line.find(*secret), std::string::npos) << line;
  }
}

TEST_F(PairingRelayClientTest, ExpiredWithdrawnAndUnknownInvitesAreRefusedWithTheRelaysText) {
  const PreparedInvite old = invite_for("c");
  ASSERT_TRUE(run(register_invite(relay.ws_url(), old)));
  relay_skew = 601;
  EXPECT_EQ(by_token(old.token).error(), RelayPairError::relay("pairing invite expired"));
  relay_skew = 0;

  const PreparedInvite gone = invite_for("c");
  ASSERT_TRUE(run(register_invite(relay.ws_url(), gone)));
  ASSERT_TRUE(run(cancel_invite(relay.ws_url(), gone.pending_id)));
  EXPECT_EQ(by_token(gone.token).error(), RelayPairError::relay("pairing invite not found"));
  EXPECT_EQ(run(cancel_invite(relay.ws_url(), gone.pending_id)).error(),
            RelayPairError::relay("pairing invite not found"));
  // A pending id is one path segment, whatever it holds.
  EXPECT_EQ(run(cancel_invite(relay.ws_url(), "../../api/healthz")).error(),
            RelayPairError::relay("pairing invite not found"));
  EXPECT_EQ(run(cancel_invite(relay.ws_url(), "..")).error(),
            RelayPairError::relay("unknown or expired pairing invite"));
  EXPECT_EQ(relay.http_requests().back().target, "/v1/pair/invites/..%2F..%2Fapi%2Fhealthz");
  // The same registration twice is refused by the relay.
  EXPECT_EQ(run(register_invite(relay.ws_url(), old)).error(),
            RelayPairError::relay("pairing invite already registered"));
}

TEST_F(PairingRelayClientTest, TooManyFailedRedemptionsAndA429AnswerGiveTheFixedText) {
  relay.set_pairing_limits({2, 60000ms});
  const RelayPairError limited = RelayPairError::relay("too many pairing requests \u2014 try again shortly");
  EXPECT_EQ(by_code("1111-1111").error(), RelayPairError::relay("pairing invite not found"));
  EXPECT_EQ(by_code("2222-2222").error(), RelayPairError::relay("pairing invite not found"));
  EXPECT_EQ(by_code("3333-3333").error(), limited);
  relay.set_pairing_limits({});
  relay.add_route_fault({.method = "POST", .path = "/v1/pair/invites", .status = 429, .body = R"({"message":"x"})"});
  EXPECT_EQ(run(register_invite(relay.ws_url(), invite_for("c"))).error(), limited);
}

TEST_F(PairingRelayClientTest, ABrokenOrSlowRelayGivesTheTransportErrors) {
  const PreparedInvite i = invite_for("c");
  relay.add_route_fault({.method = "POST", .path = "/v1/pair/redeem", .times = 1, .close_connection = true});
  auto closed = by_token(i.token);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, RelayPairError::Kind::Request);
  EXPECT_TRUE(closed.error().display().starts_with("relay pairing request failed: ")) << closed.error().display();

  relay.add_route_fault({.method = "POST", .path = "/v1/pair/redeem", .delay = 2000ms, .times = 1});
  EXPECT_EQ(by_token(i.token, {.timeout = 300ms}).error(), RelayPairError::relay("relay unreachable (timed out)"));

  relay.add_route_fault({.method = "POST", .path = "/v1/pair/redeem", .status = 200, .body = " ", .times = 1});
  auto empty = by_token(i.token);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().display().starts_with("relay pairing request failed: invalid redeem response: "))
      << empty.error().display();
  relay.add_route_fault({.method = "POST", .path = "/v1/pair/invites", .status = 200, .body = "{}", .times = 1});
  auto bad_register = run(register_invite(relay.ws_url(), i));
  EXPECT_EQ(bad_register.error().display(),
            "relay pairing request failed: invalid register response: missing field `pendingId`");
  relay.add_route_fault(
      {.method = "DELETE", .path = "/v1/pair/invites/{id}", .status = 200, .body = "not json", .times = 1});
  EXPECT_TRUE(run(cancel_invite(relay.ws_url(), "anything")));

  relay.add_route_fault({.method = "POST",
                         .path = "/v1/pair/redeem",
                         .status = 404,
                         .body = R"({"message":"page not found"})",
                         .times = 1});
  EXPECT_EQ(by_token(i.token).error().display(),
            "this relay does not offer device pairing (its pairing API was not found)");

  const std::string stopped = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/ws";
  relay.stop();
  EXPECT_EQ(run(redeem_by_token(stopped, i.token)).error(), RelayPairError::relay("relay unreachable"));
}

TEST_F(PairingRelayClientTest, AddressesThatWouldLeakOrDoNotReadAreRefusedBeforeAnythingIsSent) {
  EXPECT_EQ(run(redeem_by_token("relay.example", "t")).error(),
            RelayPairError::relay("unsupported relay URL scheme: relay.example"));
  auto clear = run(redeem_by_token("ws://relay.example/ws", "t"));
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error().kind, RelayPairError::Kind::Request);
  EXPECT_TRUE(relay.http_requests().empty());
}

}  // namespace
}  // namespace orvane::pairing
