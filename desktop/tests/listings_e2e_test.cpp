// Public listings through the composed application: on the local folder
// store, an economic intent is published with its contact capability at the
// test relay, found by text and near its place, opened, answered with a
// deal over its listing context, withdrawn (its capability revoked) and
// found no more, and a restart between publishing and deleting the thing
// still withdraws its listing; no capability is left live behind a listing
// withdrawn after the device moved to another relay, a republished one, a
// publication that failed after registering it, or a wipe of all local
// data; and between two devices sharing the S3 store
// (s3rver on loopback) and the relay, one finds the other's listing and
// asks its publisher for contact from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "core/contacts/contact_relay_client.hpp"
#include "core/dataset/schemas.hpp"
#include "core/listings/listing_engine.hpp"
#include "core/processes/economic_deal.hpp"
#include "core/processes/process_engine.hpp"
#include "core/sqlite/connection.hpp"
#include "core/store/public_plane_outbox.hpp"
#include "devices_on_relay.hpp"
#include "testing/s3/s3rver.hpp"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
using json::Tree;
using relay::testkit::wait_until;

// An offer of fresh apples in Amsterdam, moved on to its publish step as
// the definition form's first decision does, in a new collection.
struct Offer {
  std::string collection;
  std::string intent;
};
Offer offer_apples(const std::function<Tree(const Tree&)>& command, const std::function<Tree(const Tree&)>& query) {
  auto created = [](const Tree& answer) {
    EXPECT_TRUE(answer.contains("thingId")) << answer.dump();
    return answer.value("thingId", "");
  };
  const std::string root = created(command({{"type", "CreateThingsCollection"}, {"label", "Market"}}));
  const std::string apples = created(command({{"type", "AddThing"}, {"parent_id", root}, {"label", "Fresh apples"}}));
  const std::string intent = created(command({{"type", "CreateGovernedThing"},
                                              {"parent_id", root},
                                              {"definition_id", "@orvane/economic-intent@1.1.0"},
                                              {"label", "Apples to give away"}}));
  // The form's first step: its values go with the decision that moves on
  // to the publish step.
  Tree patches = Tree::array();
  for (const auto& [field, value] : std::vector<std::pair<std::string, Tree>>{
           {"direction", "offer"}, {"subject", apples}, {"terms", "Pick up at the door"}}) {
    patches.push_back({{"fieldId", field}, {"valueJson", json::write_tree(value)}});
  }
  Tree form = query({{"type", "GetNextForm"}, {"thing_id", intent}, {"staged_fields", patches}});
  std::string decision;
  for (const auto& d : form.value("decisions", Tree::array())) {
    if (d.value("enabled", false)) decision = d.value("id", "");
  }
  EXPECT_FALSE(decision.empty()) << form.dump();
  Tree applied = command({{"type", "ApplySubjectChange"},
                          {"thing_id", intent},
                          {"decision_id", decision},
                          {"field_patches", patches},
                          {"selected_advance_to", Tree::array()}});
  EXPECT_EQ(applied.value("applied", false), true) << applied.dump();
  Tree placed = command(
      {{"type", "SetThingLocation"}, {"thing_id", intent}, {"precision", "exact"}, {"lat", 52.3702}, {"lng", 4.8952}});
  EXPECT_FALSE(placed.contains("error")) << placed.dump();
  return {root, intent};
}

std::vector<std::string> listing_ids(const Tree& answer) {
  std::vector<std::string> out;
  EXPECT_TRUE(answer.contains("items")) << answer.dump();
  for (const auto& hit : answer.value("items", Tree::array())) out.push_back(hit.value("listing_id", ""));
  return out;
}

class ListingsEndToEnd : public testkit::DevicesOnRelay<1> {
 protected:
  ListingsEndToEnd() : DevicesOnRelay(testkit::unlimited_relay(), 2, 2) {}
  void SetUp() override {
    ::unsetenv("S3_ENDPOINT");
    ::unsetenv("DATASET_PLANE_BACKEND");
    // The device connected to the relay before: listings register their
    // contact capabilities there.
    ASSERT_NO_FATAL_FAILURE(knows_relay(device));
    ASSERT_NO_FATAL_FAILURE(DevicesOnRelay::SetUp());
    ASSERT_TRUE(process_engine() && listing_engine());
  }
  void restart() {
    ASSERT_NO_FATAL_FAILURE(DevicesOnRelay::restart(device));
    ASSERT_TRUE(process_engine() && listing_engine());
  }
  std::shared_ptr<processes::ProcessEngine> process_engine() { return device.engine<processes::ProcessEngine>(); }
  std::shared_ptr<listings::ListingEngine> listing_engine() { return device.engine<listings::ListingEngine>(); }

  Tree command(const Tree& record) { return DevicesOnRelay::command(device, record); }
  Tree query(const Tree& record) { return DevicesOnRelay::query(device, record); }
  std::string created(const Tree& answer) {
    EXPECT_TRUE(answer.contains("thingId")) << answer.dump();
    return answer.value("thingId", "");
  }
  std::string offer() {
    return offer_apples([this](const Tree& r) { return command(r); }, [this](const Tree& r) { return query(r); })
        .intent;
  }
  std::vector<std::string> near_amsterdam() {
    return listing_ids(
        query({{"type", "MarketplaceListingsNear"}, {"center_lat", 52.37}, {"center_lng", 4.9}, {"radius_km", 5}}));
  }
  std::vector<std::string> by_text(const std::string& text) {
    return listing_ids(query({{"type", "MarketplaceListingsBySubject"}, {"query", text}}));
  }
  // Waits until the engine has put every queued operation.
  void drained() {
    ASSERT_TRUE(wait_until([&] {
      auto rows = rt.block_on(listing_engine()->plane()->outbox()->list_pending_puts(-1));
      return rows && rows->empty();
    }));
  }

  Device& device = devices[0];
};

TEST_F(ListingsEndToEnd, PublishFindOpenDealAndWithdraw) {
  const std::string intent = offer();
  Tree published = command({{"type", "PublishPublicListing"}, {"thing_id", intent}, {"public_name_hint", " Ann "}});
  ASSERT_TRUE(published.contains("listingId")) << published.dump();
  const std::string listing = published["listingId"];
  EXPECT_EQ(published["datasetId"], "marketplace.listings.v1");
  EXPECT_EQ(published["sourceThingId"], intent);
  EXPECT_EQ(published["tombstone"], false);
  EXPECT_EQ(published["publisherPublicNameHint"], "Ann");
  // The page names the listing by these.
  EXPECT_EQ(published["direction"], "offer");
  EXPECT_EQ(published["subjectText"], "Fresh apples");
  // Its contact capability: registered at the relay under this install
  // and its focused acting-as handle, with the hash of the token that the
  // listing carries.
  const std::string token = published["contactCapabilityId"];
  ASSERT_TRUE(token.starts_with("contact~")) << token;
  const auto capabilities = relay.contact_capabilities();
  ASSERT_EQ(capabilities.size(), 1u);
  EXPECT_EQ(capabilities[0].listing_id, listing);
  EXPECT_EQ(capabilities[0].host_install_id, device.state->install_id);
  EXPECT_EQ(capabilities[0].publisher_acting_as, command({{"type", "ListActingAsHandles"}}).value("focusedId", ""));
  EXPECT_EQ(capabilities[0].token_hash, contacts::hash_token(token));
  EXPECT_EQ(capabilities[0].relay_url, relay.ws_url());
  EXPECT_EQ(token.substr(std::string("contact~").size(), capabilities[0].id.size()), capabilities[0].id);
  drained();
  // The applied step's FormBox progress went to the workflow-run dataset.
  ASSERT_TRUE(wait_until([&] {
    auto runs = listing_engine()->plane()->publisher().catalog().get(dataset::kWorkflowRunsDatasetId);
    return runs && !runs->partitions.empty();
  }));

  EXPECT_EQ(by_text("apples"), std::vector<std::string>{listing});
  EXPECT_EQ(by_text("  ANN\n"), std::vector<std::string>{listing});
  EXPECT_TRUE(by_text("pears").empty());
  EXPECT_EQ(near_amsterdam(), std::vector<std::string>{listing});
  EXPECT_TRUE(
      listing_ids(
          query({{"type", "MarketplaceListingsNear"}, {"center_lat", 48.85}, {"center_lng", 2.35}, {"radius_km", 50}}))
          .empty());
  EXPECT_EQ(query({{"type", "MarketplaceListingsNear"}, {"center_lat", 0}, {"center_lng", 0}, {"radius_km", 0}}),
            (Tree{{"error", "radius_km must be positive"}}));

  // Opened: the hit carries what the publish step shows.
  const Tree hit = query({{"type", "MarketplaceListingsBySubject"}, {"query", "apples"}})["items"][0];
  EXPECT_EQ(hit["subject_text"], "Fresh apples");
  EXPECT_EQ(hit["direction"], "offer");
  EXPECT_EQ(hit["publisher_public_name_hint"], "Ann");
  EXPECT_EQ(hit["contact_capability_id"], token);
  std::vector<std::string> row_labels;
  for (const auto& row : hit["display_rows"])
    row_labels.push_back(row["label"].get<std::string>() + "=" + row["value"].get<std::string>());
  EXPECT_EQ(row_labels, (std::vector<std::string>{"Direction=Offer", "Subject=Fresh apples", "Quantity=\u2014",
                                                  "Time window=\u2014", "Terms=Pick up at the door"}));

  // A deal over the listing's context, in a collection shared with a
  // contact (as answering the listing sets it up).
  const std::string shared = created(command({{"type", "CreateThingsCollection"}, {"label", "With Ann"}}));
  commands::CommandEnv env{device.state, commands::projection_snapshots(device.state)};
  auto context = rt.block_on(processes::ensure_listing_context(env, process_engine()->deps().governed,
                                                               process_engine()->deps().listings, shared, listing));
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(context->snapshot.subject_text, "Fresh apples");
  EXPECT_EQ(context->snapshot.summary.substr(0, context->snapshot.summary.find('\n')),
            "Ann \u00b7 Offer \u00b7 Fresh apples");
  Tree deal = command({{"type", "ProposeEconomicDeal"}, {"listing_context_thing_id", context->thing_id}});
  ASSERT_TRUE(deal.contains("thingId")) << deal.dump();
  EXPECT_EQ(deal["listingId"], listing);
  Tree governed = query({{"type", "GetGovernedThing"}, {"thing_id", deal["thingId"]}});
  const Tree offer_field = governed["fields"]["originatingOffer"];
  EXPECT_EQ(offer_field["listingId"], listing);
  EXPECT_EQ(offer_field["subjectText"], "Fresh apples");
  EXPECT_EQ(offer_field["publisherPublicNameHint"], "Ann");
  EXPECT_EQ(offer_field["displayRows"].size(), 5u);

  // Withdrawn: found no more, by text or place.
  Tree withdrawn = command({{"type", "WithdrawPublicListingForThing"}, {"thing_id", intent}});
  ASSERT_TRUE(withdrawn.contains("listingId")) << withdrawn.dump();
  EXPECT_NE(withdrawn["listingId"], listing);
  EXPECT_EQ(withdrawn["supersedesListingId"], listing);
  EXPECT_EQ(withdrawn["tombstone"], true);
  EXPECT_EQ(withdrawn["sourceThingId"], intent);
  drained();
  EXPECT_TRUE(by_text("apples").empty());
  EXPECT_TRUE(near_amsterdam().empty());
  // Once the tombstone is stored, the engine revokes the capability.
  EXPECT_TRUE(wait_until([&] { return relay.contact_capabilities().empty(); }));
  EXPECT_EQ(command({{"type", "WithdrawPublicListing"}, {"listing_id", "nope"}}),
            (Tree{{"error", "unknown listing_id nope"}}));
}

TEST_F(ListingsEndToEnd, DeletingTheThingAfterARestartStillWithdrawsItsListing) {
  const std::string intent = offer();
  Tree published = command({{"type", "PublishPublicListing"}, {"thing_id", intent}});
  ASSERT_TRUE(published.contains("listingId")) << published.dump();
  drained();
  ASSERT_EQ(near_amsterdam().size(), 1u);

  restart();
  EXPECT_EQ(near_amsterdam().size(), 1u);
  Tree deleted = command({{"type", "DeleteThing"}, {"thing_id", intent}});
  ASSERT_FALSE(deleted.contains("error")) << deleted.dump();
  drained();
  EXPECT_TRUE(near_amsterdam().empty());
  EXPECT_TRUE(by_text("apples").empty());
  auto rows = rt.block_on(listing_engine()->plane()->outbox()->list_all());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->back().op_kind, PlaneOpKind::WithdrawListing);
  EXPECT_EQ(rows->back().listing_id, published["listingId"].get<std::string>());
}

TEST_F(ListingsEndToEnd, AListingWithdrawnAfterTheDeviceMovedToAnotherRelayIsRevokedWhereItWasRegistered) {
  orvane::testing::relay::RelayServer other{testkit::unlimited_relay()};
  const std::string intent = offer();
  ASSERT_TRUE(command({{"type", "PublishPublicListing"}, {"thing_id", intent}}).contains("listingId"));
  ASSERT_EQ(relay.contact_capabilities().size(), 1u);
  drained();
  ASSERT_TRUE(relay::save_last_relay_url(relay::relay_config_path(device.dir.path()), other.ws_url()));
  ASSERT_TRUE(command({{"type", "WithdrawPublicListingForThing"}, {"thing_id", intent}}).contains("listingId"));
  EXPECT_TRUE(wait_until([&] { return relay.contact_capabilities().empty(); }));
  for (const auto& r : other.http_requests()) EXPECT_EQ(r.target.find("/v1/contact/"), std::string::npos) << r.target;
}

TEST_F(ListingsEndToEnd, ARepublishedListingLeavesOnlyItsNewCapabilityLive) {
  const std::string intent = offer();
  const Tree first = command({{"type", "PublishPublicListing"}, {"thing_id", intent}});
  ASSERT_TRUE(first.contains("listingId")) << first.dump();
  const Tree second = command({{"type", "PublishPublicListing"}, {"thing_id", intent}});
  ASSERT_TRUE(second.contains("listingId")) << second.dump();
  drained();
  ASSERT_TRUE(wait_until([&] { return relay.contact_capabilities().size() == 1u; }));
  EXPECT_EQ(relay.contact_capabilities()[0].listing_id, second["listingId"].get<std::string>());
  EXPECT_EQ(near_amsterdam(), std::vector<std::string>{second["listingId"].get<std::string>()});
}

TEST_F(ListingsEndToEnd, APublicationThatFailsAfterRegisteringItsCapabilityRevokesIt) {
  const std::string intent = offer();
  {
    auto c = sqlite::Connection::open((device.dir.path() / "public_plane_outbox.sqlite3").string());
    ASSERT_TRUE(c->exec("CREATE TRIGGER refuse_publications BEFORE INSERT ON public_plane_outbox "
                        "WHEN NEW.op_kind = 'PublishListing' BEGIN SELECT RAISE(FAIL, 'outbox full'); END")
                    .has_value());
  }
  const Tree refused = command({{"type", "PublishPublicListing"}, {"thing_id", intent}});
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_NE(refused["error"].get<std::string>().find("outbox full"), std::string::npos) << refused.dump();
  EXPECT_TRUE(wait_until([&] { return relay.contact_capabilities().empty(); }));
  EXPECT_TRUE(near_amsterdam().empty());
}

TEST_F(ListingsEndToEnd, WipingAllDataRevokesTheCapabilitiesOfItsListings) {
  const std::string intent = offer();
  ASSERT_TRUE(command({{"type", "PublishPublicListing"}, {"thing_id", intent}}).contains("listingId"));
  drained();
  const Tree wiped = command({{"type", "WipeAllData"}});
  ASSERT_FALSE(wiped.contains("error")) << wiped.dump();
  EXPECT_TRUE(wait_until([&] { return relay.contact_capabilities().empty(); }));
  // The listing itself stays published, as the plane's history does.
  EXPECT_EQ(near_amsterdam().size(), 1u);
}

TEST_F(ListingsEndToEnd, OnlyAnEconomicIntentThatExistsIsPublished) {
  const std::string root = created(command({{"type", "CreateThingsCollection"}, {"label", "Home"}}));
  const std::string plain = created(command({{"type", "AddThing"}, {"parent_id", root}, {"label", "Chair"}}));
  EXPECT_EQ(command({{"type", "PublishPublicListing"}, {"thing_id", "nope"}}), (Tree{{"error", "Thing not found"}}));
  // A text thing is governed by the text-thing definition, which is not
  // published.
  Tree refused = command({{"type", "PublishPublicListing"}, {"thing_id", plain}});
  ASSERT_TRUE(refused.contains("error"));
  const std::string text = refused["error"];
  EXPECT_TRUE(text == "Thing not found" || text.ends_with("is not allowed for public listing")) << text;
  const std::string intent = offer();
  command({{"type", "DeleteThing"}, {"thing_id", intent}});
  EXPECT_EQ(command({{"type", "PublishPublicListing"}, {"thing_id", intent}}), (Tree{{"error", "Thing not found"}}));
  EXPECT_EQ(command({{"type", "WithdrawPublicListingForThing"}, {"thing_id", intent}}),
            (Tree{{"error", "no local public listing for thing " + intent}}));

  // Without a relay to register its contact capability at, nothing is
  // published: no capability, no queued operation.
  const std::string unreachable = offer();
  ASSERT_TRUE(relay::save_last_relay_url(relay::relay_config_path(device.dir.path()), "ws://127.0.0.1:1/ws"));
  const Tree refused_by_relay = command({{"type", "PublishPublicListing"}, {"thing_id", unreachable}});
  ASSERT_TRUE(refused_by_relay.contains("error")) << refused_by_relay.dump();
  EXPECT_TRUE(refused_by_relay["error"].get<std::string>().starts_with("relay unreachable")) << refused_by_relay.dump();
  std::filesystem::remove(relay::relay_config_path(device.dir.path()));
  EXPECT_EQ(command({{"type", "PublishPublicListing"}, {"thing_id", unreachable}}),
            (Tree{{"error", "relay URL not configured \u2014 connect to a relay first"}}));
  EXPECT_TRUE(relay.contact_capabilities().empty());
  auto rows = rt.block_on(listing_engine()->plane()->outbox()->list_all());
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

// Two devices on one relay and one S3 store: what A publishes B finds, and
// B's request for contact from the listing reaches A.
class ListingsBetweenDevices : public testkit::DevicesOnRelay<2> {
 protected:
  void SetUp() override {
    ::unsetenv("DATASET_PLANE_BACKEND");
    const auto& o = s3.options();
    ::setenv("S3_ENDPOINT", s3.endpoint().c_str(), 1);
    ::setenv("S3_REGION", o.region.c_str(), 1);
    ::setenv("AWS_ACCESS_KEY_ID", o.access_key_id.c_str(), 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", o.secret_access_key.c_str(), 1);
    for (Device* d : {&a, &b}) ASSERT_NO_FATAL_FAILURE(knows_relay(*d));
    ASSERT_NO_FATAL_FAILURE(DevicesOnRelay::SetUp());
  }
  void TearDown() override {
    DevicesOnRelay::TearDown();
    for (const char* name : {"S3_ENDPOINT", "S3_REGION", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"})
      ::unsetenv(name);
  }
  Tree by_text(Device& d, const std::string& text) {
    return query(d, {{"type", "MarketplaceListingsBySubject"}, {"query", text}});
  }

  testing::S3rver s3;
  Device& a = devices[0];
  Device& b = devices[1];
};

TEST_F(ListingsBetweenDevices, AListingFoundOnAnotherDeviceIsAnsweredAndItsPublisherSeesTheRequest) {
  // A is online in its collection, so the request reaches it live.
  const auto [market, intent] =
      offer_apples([this](const Tree& r) { return command(a, r); }, [this](const Tree& r) { return query(a, r); });
  ASSERT_NO_FATAL_FAILURE(join_session(a, market));
  const Tree published =
      command(a, {{"type", "PublishPublicListing"}, {"thing_id", intent}, {"public_name_hint", "Ann"}});
  ASSERT_TRUE(published.contains("listingId")) << published.dump();
  const std::string listing = published["listingId"];

  // B finds it in the shared store, with the capability that answers it.
  Tree hit;
  ASSERT_TRUE(wait_until(
      [&] {
        const Tree found = by_text(b, "apples");
        if (found.value("items", Tree::array()).empty()) return false;
        hit = found["items"][0];
        return true;
      },
      20s));
  EXPECT_EQ(hit["listing_id"], listing);
  EXPECT_EQ(hit["contact_capability_id"], published["contactCapabilityId"]);
  EXPECT_EQ(hit["publisher_public_name_hint"], "Ann");

  const Tree asked = command(b, {{"type", "ContactFromPublicListing"},
                                 {"listing_id", hit["listing_id"]},
                                 {"contact_capability_id", hit["contact_capability_id"]},
                                 {"public_name_hint", "Bea"}});
  ASSERT_FALSE(asked.contains("error")) << asked.dump();
  const std::string collection = asked["thingsCollectionThingId"];
  EXPECT_EQ(asked["consentState"], "pending");

  // A sees the pending request, its subject told by A's own listing.
  ASSERT_TRUE(a.sink->wait_for_count("contact:request-ping", 1, 20s));
  const Tree ping = a.sink->events_of("contact:request-ping")[0].payload;
  EXPECT_EQ(ping["thingsCollectionThingId"], collection);
  EXPECT_EQ(ping["redeemerPublicNameHint"], "Bea");
  EXPECT_EQ(ping["listingSubjectHint"], "Offer \u00b7 Fresh apples");
  const Tree requests = command(a, {{"type", "ListContactInboxRequests"}})["requests"];
  ASSERT_EQ(requests.size(), 1u) << requests.dump();
  EXPECT_EQ(requests[0]["counterpartyInstallId"], b.state->install_id);
  EXPECT_EQ(requests[0]["listingId"], listing);
  EXPECT_EQ(requests[0]["pendingId"], asked["pendingId"]);
  EXPECT_EQ(requests[0]["role"], "publisher");

  // Withdrawn, the listing can be answered no more: its capability is gone
  // from the relay.
  ASSERT_TRUE(command(a, {{"type", "WithdrawPublicListingForThing"}, {"thing_id", intent}}).contains("listingId"));
  ASSERT_TRUE(wait_until([&] { return relay.contact_capabilities().empty(); }, 20s));
  EXPECT_TRUE(wait_until([&] { return by_text(b, "apples").value("items", Tree::array()).empty(); }, 20s));
  EXPECT_EQ(testkit::error_in(command(b, {{"type", "ContactFromPublicListing"},
                                          {"listing_id", listing},
                                          {"contact_capability_id", hit["contact_capability_id"]}})),
            "contact capability not found");
}

TEST_F(ListingsBetweenDevices, ADeviceStartsWithoutWaitingForItsS3ServiceAndSaysItsListingsAreNotReadyMeanwhile) {
  const auto [market, intent] =
      offer_apples([this](const Tree& r) { return command(a, r); }, [this](const Tree& r) { return query(a, r); });
  ASSERT_TRUE(command(a, {{"type", "PublishPublicListing"}, {"thing_id", intent}}).contains("listingId"));
  ASSERT_TRUE(wait_until([&] { return !by_text(b, "apples").value("items", Tree::array()).empty(); }, 20s));

  // The service is slow to answer B's first request when B starts again.
  s3.inject(testing::S3rverFault{.kind = "delay", .method = "HEAD", .path = "/public-listings", .ms = 4000});
  ASSERT_NO_FATAL_FAILURE(restart(b));
  EXPECT_EQ(testkit::error_in(by_text(b, "apples")), listings::kPlaneNotReady);
  EXPECT_EQ(
      testkit::error_in(query(
          b, {{"type", "MarketplaceListingsNear"}, {"center_lat", 52.5}, {"center_lng", 13.4}, {"radius_km", 10.0}})),
      listings::kPlaneNotReady);
  EXPECT_TRUE(wait_until([&] { return !by_text(b, "apples").value("items", Tree::array()).empty(); }, 20s));
}

}  // namespace
}  // namespace orvane::desktop
