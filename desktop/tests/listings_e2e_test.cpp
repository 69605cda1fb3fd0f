// Public listings through the composed application on the local folder
// store: an economic intent is published, found by text and near its place,
// opened, answered with a deal over its listing context, withdrawn and
// found no more; and a restart between publishing and deleting the thing
// still withdraws its listing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/async/runtime.hpp"
#include "core/commands/handle_command.hpp"
#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/listings/listing_engine.hpp"
#include "core/processes/economic_deal.hpp"
#include "core/processes/process_engine.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/handle_query.hpp"
#include "core/relay/tests/relay_test_support.hpp"
#include "core/store/public_plane_outbox.hpp"
#include "core/sync/sync_engine.hpp"
#include "core/sync/sync_tasks.hpp"
#include "dataset-publish/schemas.hpp"
#include "desktop/bootstrap/bootstrap.hpp"
#include "composed_device.hpp"
#include "testing/ipc/host/headless_host.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
using json::Tree;
using relay::testkit::wait_until;

class ListingsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORVANE_REGISTRY_URL", "http://127.0.0.1:1", 1);
    ::unsetenv("S3_ENDPOINT");
    ::unsetenv("DATASET_PLANE_BACKEND");
    compose();
  }
  void TearDown() override { release(); }

  void compose() {
    async::Runtime::Enter entered(rt);
    auto paths = std::make_shared<testing::HeadlessRuntimePaths>(dir.path());
    auto sink = std::make_shared<testing::CallbackEventSink>([](std::string_view, const Tree&) {});
    auto composed = build_app_state(paths, sink, std::make_shared<host::PathPlatformMedia>(paths));
    ASSERT_TRUE(composed) << composed.error().message;
    state = *composed;
    for (const auto& e : state->command_engines) {
      if (auto p = std::dynamic_pointer_cast<processes::ProcessEngine>(e)) process_engine = p;
      if (auto l = std::dynamic_pointer_cast<listings::ListingEngine>(e)) listing_engine = l;
    }
    ASSERT_TRUE(process_engine && listing_engine);
  }
  // The process ends: its engines stop and let go of their files.
  void release() {
    if (!state) return;
    auto engine = std::dynamic_pointer_cast<sync::SyncEngine>(state->sync_engine);
    engine->shutdown();
    rt.block_on(state->thing_index->shutdown());
    EXPECT_TRUE(engine->tasks()->wait_ended(60s)) << engine->tasks()->running() << " tasks still running";
    process_engine.reset();
    listing_engine.reset();
    state.reset();
  }
  void restart() {
    release();
    compose();
  }

  Tree command(const Tree& record) { return testkit::run_command(rt, state, record); }
  Tree query(const Tree& record) { return testkit::run_query(rt, *state, record); }
  std::string created(const Tree& answer) {
    EXPECT_TRUE(answer.contains("thingId")) << answer.dump();
    return answer.value("thingId", "");
  }
  // An offer of fresh apples in Amsterdam.
  std::string offer() {
    const std::string root = created(command({{"type", "CreateThingsCollection"}, {"label", "Market"}}));
    const std::string apples = created(command({{"type", "AddThing"}, {"parent_id", root}, {"label", "Fresh apples"}}));
    const std::string intent = created(command({{"type", "CreateGovernedThing"},
                                                {"parent_id", root},
                                                {"definition_id", "@orvane/economic-intent@1.1.0"},
                                                {"label", "Apples to give away"}}));
    // The form's first step, as the definition form applies it: its values
    // go with the decision that moves on to the publish step.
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
    Tree placed = command({{"type", "SetThingLocation"},
                           {"thing_id", intent},
                           {"precision", "exact"},
                           {"lat", 52.3702},
                           {"lng", 4.8952}});
    EXPECT_FALSE(placed.contains("error")) << placed.dump();
    return intent;
  }
  std::vector<std::string> listing_ids(const Tree& answer) {
    std::vector<std::string> out;
    EXPECT_TRUE(answer.contains("items")) << answer.dump();
    for (const auto& hit : answer.value("items", Tree::array())) out.push_back(hit.value("listing_id", ""));
    return out;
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
      auto rows = rt.block_on(listing_engine->plane()->outbox()->list_pending_puts(-1));
      return rows && rows->empty();
    }));
  }

  async::Runtime rt{2, 2};
  testing::TempDir dir;
  std::shared_ptr<AppState> state;
  std::shared_ptr<processes::ProcessEngine> process_engine;
  std::shared_ptr<listings::ListingEngine> listing_engine;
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
  // Contacting from a listing is not part of this build: no capability.
  EXPECT_TRUE(published["contactCapabilityId"].is_null());
  drained();
  // The applied step's FormBox progress went to the workflow-run dataset.
  ASSERT_TRUE(wait_until([&] {
    auto runs = listing_engine->plane()->publisher().catalog().get(dataset::kWorkflowRunsDatasetId);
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
  std::vector<std::string> row_labels;
  for (const auto& row : hit["display_rows"])
    row_labels.push_back(row["label"].get<std::string>() + "=" + row["value"].get<std::string>());
  EXPECT_EQ(row_labels, (std::vector<std::string>{"Direction=Offer", "Subject=Fresh apples", "Quantity=\u2014",
                                                  "Time window=\u2014", "Terms=Pick up at the door"}));

  // A deal over the listing's context, in a collection shared with a
  // contact (as answering the listing sets it up).
  const std::string shared = created(command({{"type", "CreateThingsCollection"}, {"label", "With Ann"}}));
  commands::CommandEnv env{state, commands::projection_snapshots(state)};
  auto context = rt.block_on(processes::ensure_listing_context(env, process_engine->deps().governed,
                                                               process_engine->deps().listings, shared, listing));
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
  auto rows = rt.block_on(listing_engine->plane()->outbox()->list_all());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->back().op_kind, PlaneOpKind::WithdrawListing);
  EXPECT_EQ(rows->back().listing_id, published["listingId"].get<std::string>());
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
}

}  // namespace
}  // namespace orvane::desktop
