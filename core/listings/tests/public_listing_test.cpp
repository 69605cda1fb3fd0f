// The listing plane over a real outbox file and folder store: its maps,
// publishing and withdrawing (what is queued, what is cached), the rebuild
// of the maps from the outbox after a restart, the subject hints and the
// workflow-run rows of FormBox progress.

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "core/dataset/schemas.hpp"
#include "core/listings/listing_engine.hpp"
#include "core/listings/tests/listing_plane_support.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::listings {
namespace {

using testkit::kRelayA;
using testkit::PlaneFixture;

class PlaneTest : public ::testing::Test, public PlaneFixture {
 protected:
  // A listing of another device's, straight into the dataset.
  void publish_elsewhere() {
    dataset::ListingRecord other;
    other.listing_id = "other-listing";
    other.source_thing_id = "T9";
    other.definition_id = "@orvane/economic-intent@1.1.0";
    other.direction = "request";
    other.subject_text = "Ladder";
    other.published_ts = "2026-03-01T09:00:00Z";
    ASSERT_TRUE(plane->publisher().publish_listing(other));
  }
};

// A withdrawal that found nothing to withdraw.
bool nothing(const Result<std::optional<dataset::ListingRecord>>& r) { return r.has_value() && !r->has_value(); }

// Counts its wakes.
struct CountingWake final : PlaneWake {
  std::atomic<int> wakes{0};
  void wake() override { ++wakes; }
};

TEST_F(PlaneTest, AFreshPlaneKnowsNoListing) {
  EXPECT_EQ(plane->listing_id_for_source_thing("t"), std::nullopt);
  EXPECT_EQ(plane->capability_id_for_listing("l"), std::nullopt);
  EXPECT_EQ(plane->cached_listing_record("l"), std::nullopt);
  EXPECT_EQ(plane->resolve_listing_subject_hint_cached("l"), std::nullopt);
  // Waking without an engine, or after it is gone, does nothing.
  plane->wake_engine();
  {
    auto engine = std::make_shared<CountingWake>();
    plane->bind_engine(engine);
    plane->wake_engine();
    EXPECT_EQ(engine->wakes, 1);
  }
  plane->wake_engine();
}

TEST_F(PlaneTest, CapabilitiesAreRememberedAndForgottenBothWays) {
  plane->remember_capability("L", {"C", kRelayA});
  EXPECT_EQ(plane->capability_id_for_listing("L"), "C");
  EXPECT_EQ(plane->capability_for_listing("L"), (CapabilityAt{"C", kRelayA}));
  plane->forget_capability_if("L", "another");
  EXPECT_EQ(plane->capability_id_for_listing("L"), "C");
  EXPECT_EQ(plane->capability_id_for_listing(" L "), std::nullopt);
  plane->forget_capability_for_listing("other");
  EXPECT_EQ(plane->capability_id_for_listing("L"), "C");
  plane->forget_capability_for_listing("L");
  EXPECT_EQ(plane->capability_id_for_listing("L"), std::nullopt);
  // The reverse entry went with it: remembering C for another listing leaves
  // L without one.
  plane->remember_capability("M", {"C", std::nullopt});
  EXPECT_EQ(plane->capability_id_for_listing("L"), std::nullopt);
}

TEST(MayPublishDefinition, OnlyTheEconomicIntentPackageAtSomeVersion) {
  struct Case {
    const char* ref;
    bool ok;
  };
  const Case cases[] = {
      {"@orvane/economic-intent@1.0.0", true},
      {"@orvane/economic-intent@1.1.0", true},
      {"@orvane/listing-context@0.1.0", false},
      {"@orvane/economic-intent-extra@1.0.0", false},
      {"orvane/economic-intent@1.0.0", false},
      {"@orvane/economic-intent", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PublicListingPlane::may_publish_definition(c.ref), c.ok) << c.ref;
}

TEST_F(PlaneTest, PublishingQueuesTheRecordAndRemembersIt) {
  auto engine = std::make_shared<CountingWake>();
  plane->bind_engine(engine);
  GovernedThing thing = intent("T1", "Fresh apples");
  auto first = publish(thing, "C1");
  ASSERT_TRUE(first) << first.error().message;
  auto second = publish(thing, "C2");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(first->listing_id, second->listing_id);
  EXPECT_EQ(first->supersedes_listing_id, std::nullopt);
  EXPECT_EQ(second->supersedes_listing_id, first->listing_id);
  EXPECT_EQ(second->definition_id, "@orvane/economic-intent@1.1.0");
  EXPECT_EQ(second->contact_capability_id, "contact~C2~secret");
  EXPECT_EQ(plane->listing_id_for_source_thing("T1"), second->listing_id);
  EXPECT_EQ(plane->cached_listing_record(" " + second->listing_id + " "), *second);
  EXPECT_EQ(plane->capability_for_listing(second->listing_id), (CapabilityAt{"C2", kRelayA}));
  EXPECT_EQ(plane->resolve_listing_subject_hint_cached(second->listing_id), "Offer \u00b7 Fresh apples");
  EXPECT_EQ(engine->wakes, 2);
  const auto queued = rows();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_TRUE(queued[0].revoke_acked);
  EXPECT_EQ(queued[1].op_kind, PlaneOpKind::PublishListing);
  EXPECT_EQ(queued[1].listing_id, second->listing_id);
  EXPECT_EQ(queued[1].source_thing_id, "T1");
  EXPECT_EQ(queued[1].capability_id, "C2");
  EXPECT_EQ(queued[1].capability_relay_url, kRelayA);
  EXPECT_EQ(dataset::ListingRecord::from_json(queued[1].payload_json), *second);
  // The superseded listing's capability is left behind: the new row revokes
  // it once stored, and the plane no longer hands it to a withdrawal.
  EXPECT_FALSE(queued[1].revoke_acked);
  EXPECT_EQ(queued[1].revoke_target(), (CapabilityAt{"C1", kRelayA}));
  EXPECT_EQ(plane->capability_id_for_listing(first->listing_id), std::nullopt);
}

TEST_F(PlaneTest, WhatCannotBePublishedQueuesNothing) {
  GovernedThing unpinned = intent("T1", "x");
  unpinned.version.reset();
  auto r = publish(unpinned);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Thing has no pinned definition");
  GovernedThing context = intent("T2", "x");
  context.definition_id = "@orvane/listing-context";
  context.version = "0.1.0";
  r = publish(context);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "definition @orvane/listing-context@0.1.0 is not allowed for public listing");
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(plane->listing_id_for_source_thing("T2"), std::nullopt);
}

TEST_F(PlaneTest, AWithdrawalQueuesOneTombstoneWithTheCapability) {
  auto published = publish(intent("T1", "Fresh apples"), "C1");
  ASSERT_TRUE(published);
  const std::string id = published->listing_id;
  auto tombstone = rt.block_on(plane->withdraw(id, "2026-03-02T10:00:00Z"));
  ASSERT_TRUE(tombstone) << tombstone.error().message;
  EXPECT_NE(tombstone->listing_id, id);
  EXPECT_EQ(tombstone->supersedes_listing_id, id);
  EXPECT_TRUE(tombstone->tombstone);
  EXPECT_EQ(tombstone->status, dataset::ListingStatus::Withdrawn);
  EXPECT_EQ(tombstone->published_ts, "2026-03-02T10:00:00Z");
  EXPECT_EQ(tombstone->contact_capability_id, std::nullopt);
  EXPECT_EQ(plane->cached_listing_record(id), *tombstone);
  auto queued = rows();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[1].op_kind, PlaneOpKind::WithdrawListing);
  EXPECT_EQ(queued[1].listing_id, id);
  EXPECT_EQ(queued[1].capability_id, "C1");
  EXPECT_FALSE(queued[1].revoke_acked);
  EXPECT_EQ(queued[1].revoke_target(), (CapabilityAt{"C1", kRelayA}));
  EXPECT_EQ(dataset::ListingRecord::from_json(queued[1].payload_json), *tombstone);

  // Again: the same tombstone, nothing queued; by thing or deletion alike.
  EXPECT_EQ(rt.block_on(plane->withdraw(id, "later")), *tombstone);
  EXPECT_EQ(rt.block_on(plane->withdraw_for_source_thing("T1", "later")), *tombstone);
  EXPECT_TRUE(nothing(rt.block_on(plane->withdraw_if_published("T1", "later"))));
  EXPECT_EQ(rows().size(), 2u);
  // Ids are taken as given.
  for (const std::string& other : {tombstone->listing_id, " " + id + " "}) {
    auto unknown = rt.block_on(plane->withdraw(other, "later"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unknown listing_id " + other);
  }
  auto no_listing = rt.block_on(plane->withdraw_for_source_thing("T9", "later"));
  ASSERT_FALSE(no_listing);
  EXPECT_EQ(no_listing.error().message, "no local public listing for thing T9");
  EXPECT_TRUE(nothing(rt.block_on(plane->withdraw_if_published("T9", "later"))));
}

TEST_F(PlaneTest, AWithdrawalWithoutACapabilityOwesNoRevoke) {
  auto published = publish(intent("T1", "x"));
  ASSERT_TRUE(published);
  ASSERT_TRUE(rt.block_on(plane->enqueue_withdraw_for_deleted_thing("T1", "T")));
  const auto queued = rows();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[1].capability_id, std::nullopt);
  EXPECT_TRUE(queued[1].revoke_acked);
}

TEST_F(PlaneTest, ConcurrentWithdrawalsOfOneListingQueueOneTombstone) {
  auto published = publish(intent("T1", "x"), "C1");
  ASSERT_TRUE(published);
  std::vector<std::thread> threads;
  std::vector<Result<dataset::ListingRecord>> results(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { results[i] = rt.block_on(plane->withdraw(published->listing_id, "T")); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(rows().size(), 2u);
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
}

TEST_F(PlaneTest, AFailedEnqueueLeavesTheMapsAsTheyWere) {
  auto published = publish(intent("T1", "x"), "C1");
  ASSERT_TRUE(published);
  {
    // The table gone under the worker: its next insert fails.
    auto c = sqlite::Connection::open(dir.file("public_plane_outbox.sqlite3"));
    ASSERT_TRUE(c->exec("DROP TABLE public_plane_outbox").has_value());
  }
  auto withdrawn = rt.block_on(plane->withdraw(published->listing_id, "T"));
  ASSERT_FALSE(withdrawn);
  EXPECT_TRUE(withdrawn.error().message.starts_with("db error: ")) << withdrawn.error().message;
  EXPECT_EQ(plane->cached_listing_record(published->listing_id), *published);
  auto again = publish(intent("T1", "x"), "C2");
  ASSERT_FALSE(again);
  EXPECT_EQ(plane->listing_id_for_source_thing("T1"), published->listing_id);
  EXPECT_EQ(plane->capability_id_for_listing(published->listing_id), "C1");
}

TEST_F(PlaneTest, AnOutboxThatNeverOpenedAnswersWorkerThreadClosed) {
  dir.write("blocked", "x");
  auto broken = *PublicPlaneOutbox::open(dir.file("blocked/outbox.sqlite3"));
  plane = std::make_shared<PublicListingPlane>(dataset::Publisher(dataset::DatasetCatalog(dir / "catalog2"), store),
                                               broken, env);
  auto r = publish(intent("T1", "x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "worker thread closed");
  EXPECT_EQ(plane->listing_id_for_source_thing("T1"), std::nullopt);
  auto restored = rt.block_on(plane->restore_from_outbox());
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message, "worker thread closed");
}

TEST_F(PlaneTest, TheMapsAreRebuiltFromTheOutboxAfterARestart) {
  auto kept = publish(intent("T1", "Fresh apples"), "C1", testkit::kRelayB);
  auto withdrawn = publish(intent("T2", "Old bike"), "C2");
  auto superseded = publish(intent("T3", "Chair"), "C3");
  auto current = publish(intent("T3", "Chair"));
  ASSERT_TRUE(kept && withdrawn && superseded && current);
  auto tombstone = rt.block_on(plane->withdraw(withdrawn->listing_id, "T"));
  ASSERT_TRUE(tombstone);
  // The engine revoked T2's capability.
  const auto queued = rows();
  ASSERT_TRUE(rt.block_on(outbox->mark_plane_acked(queued.back().op_id, "T")));
  ASSERT_TRUE(rt.block_on(outbox->mark_revoke_acked(queued.back().op_id, "T")));

  reopen();
  EXPECT_EQ(plane->listing_id_for_source_thing("T1"), std::nullopt);
  ASSERT_TRUE(rt.block_on(plane->restore_from_outbox()));
  EXPECT_EQ(plane->listing_id_for_source_thing("T1"), kept->listing_id);
  EXPECT_EQ(plane->listing_id_for_source_thing("T3"), current->listing_id);
  EXPECT_EQ(plane->cached_listing_record(kept->listing_id), *kept);
  EXPECT_EQ(plane->cached_listing_record(withdrawn->listing_id), *tombstone);
  EXPECT_EQ(plane->capability_for_listing(kept->listing_id), (CapabilityAt{"C1", testkit::kRelayB}));
  EXPECT_EQ(plane->capability_id_for_listing(withdrawn->listing_id), std::nullopt);
  EXPECT_EQ(plane->capability_id_for_listing(superseded->listing_id), std::nullopt);

  // Deleting the things now withdraws what is still published, once.
  auto gone = rt.block_on(plane->withdraw_if_published("T1", "T"));
  ASSERT_TRUE(gone && *gone);
  EXPECT_EQ((*gone)->supersedes_listing_id, kept->listing_id);
  EXPECT_TRUE(nothing(rt.block_on(plane->withdraw_if_published("T2", "T"))));
  const auto after = rows();
  ASSERT_EQ(after.size(), queued.size() + 1);
  EXPECT_EQ(after.back().listing_id, kept->listing_id);
  EXPECT_EQ(after.back().revoke_target(), (CapabilityAt{"C1", testkit::kRelayB}));
  // A third publication of T3 supersedes the current one, not the first.
  auto third = publish(intent("T3", "Chair"));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->supersedes_listing_id, current->listing_id);
}

TEST_F(PlaneTest, RevokingEveryCapabilityQueuesOneRevokeEachAndKeepsTheListings) {
  auto first = publish(intent("T1", "Fresh apples"), "C1");
  auto second = publish(intent("T2", "Old bike"), "C2", testkit::kRelayB);
  auto plain = publish(intent("T3", "Chair"));
  ASSERT_TRUE(first && second && plain);
  ASSERT_TRUE(rt.block_on(plane->revoke_all_capabilities()));
  std::map<std::string, CapabilityAt> revokes;
  for (const auto& r : rows()) {
    if (r.op_kind != PlaneOpKind::RevokeCapability) continue;
    EXPECT_EQ(r.state, PlaneOpState::PlaneAcked);
    EXPECT_FALSE(r.revoke_acked);
    revokes.emplace(r.listing_id, *r.revoke_target());
  }
  EXPECT_EQ(revokes, (std::map<std::string, CapabilityAt>{{first->listing_id, {"C1", kRelayA}},
                                                          {second->listing_id, {"C2", testkit::kRelayB}}}));
  EXPECT_EQ(plane->capability_id_for_listing(first->listing_id), std::nullopt);
  EXPECT_EQ(plane->listing_id_for_source_thing("T1"), first->listing_id);
  // Nothing is left to revoke, now or after a restart; a withdrawal carries none.
  ASSERT_TRUE(rt.block_on(plane->revoke_all_capabilities()));
  EXPECT_EQ(rows().size(), 5u);
  reopen();
  ASSERT_TRUE(rt.block_on(plane->restore_from_outbox()));
  EXPECT_EQ(plane->capability_id_for_listing(second->listing_id), std::nullopt);
  auto tombstone = rt.block_on(plane->withdraw_for_source_thing("T2", "T"));
  ASSERT_TRUE(tombstone);
  EXPECT_EQ(rows().back().revoke_target(), std::nullopt);
}

TEST_F(PlaneTest, SubjectHintsComeFromTheCacheThenTheDataset) {
  auto own = publish(intent("T1", "Fresh apples"));
  ASSERT_TRUE(own);
  publish_elsewhere();
  const auto gets_before = store->gets().size();
  EXPECT_EQ(plane->resolve_listing_subject_hint(" " + own->listing_id + " "), "Offer \u00b7 Fresh apples");
  EXPECT_EQ(store->gets().size(), gets_before);  // no search
  EXPECT_EQ(plane->resolve_listing_subject_hint_cached("other-listing"), std::nullopt);
  EXPECT_EQ(plane->resolve_listing_subject_hint("other-listing"), "Request \u00b7 Ladder");
  EXPECT_EQ(plane->resolve_listing_subject_hint("  "), std::nullopt);
  EXPECT_EQ(plane->resolve_listing_subject_hint("missing"), std::nullopt);
  // A catalog that cannot be read fails the search: no hint.
  dir.write(std::filesystem::relative(plane->publisher().catalog().path_for(dataset::kListingsDatasetId), dir.path())
                .string(),
            "not json");
  EXPECT_EQ(plane->resolve_listing_subject_hint("other-listing"), std::nullopt);
  EXPECT_EQ(plane->resolve_listing_subject_hint(own->listing_id), "Offer \u00b7 Fresh apples");
  auto failed = plane->query_by_subject("", 10);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("catalog: json: ")) << failed.error().message;
}

TEST_F(PlaneTest, TheLookupsSearchForASubjectHintOnTheBlockingPool) {
  auto own = publish(intent("T1", "Fresh apples"));
  ASSERT_TRUE(own);
  publish_elsewhere();
  std::atomic<int> on_workers{0};
  std::atomic<int> reads{0};
  store->on_read([&](std::string_view) {
    ++reads;
    if (async::Runtime::current() != nullptr) ++on_workers;
  });
  const auto lookups = listing_lookups(plane);
  EXPECT_EQ(rt.block_on(lookups->resolve_listing_subject_hint(own->listing_id)), "Offer \u00b7 Fresh apples");
  EXPECT_EQ(reads.load(), 0);
  EXPECT_EQ(rt.block_on(lookups->resolve_listing_subject_hint("other-listing")), "Request \u00b7 Ladder");
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(on_workers.load(), 0);
  store->on_read(nullptr);
}

TEST_F(PlaneTest, FormBoxProgressBecomesOneWorkflowRunPartition) {
  using definition_kernel::FormBoxStatus;
  ASSERT_TRUE(plane->emit_form_box_progress("run", "@x/p@1.0.0", {}, "T", false));
  EXPECT_TRUE(store->puts().empty());
  const definition_kernel::BoxStatuses boxes{{"b", FormBoxStatus::Active}, {"a", FormBoxStatus::Completed}};
  for (bool completed : {false, true}) {
    ASSERT_TRUE(plane->emit_form_box_progress("run", "@x/p@1.0.0", boxes, "2026-03-01T09:00:00Z", completed));
    const std::string put = store->puts().back();
    ASSERT_TRUE(put.starts_with("immutable analytics.workflow_runs.v1/2026-03-01/")) << put;
    auto text = store->get(put.substr(std::string("immutable ").size()));
    ASSERT_TRUE(text);
    const std::string status = completed ? "completed" : "running";
    const std::string done = completed ? ",\"completed_ts\":\"2026-03-01T09:00:00Z\"" : "";
    EXPECT_EQ(*text,
              "{\"run_id\":\"run\",\"definition_id\":\"@x/p@1.0.0\",\"definition_version\":1,"
              "\"started_ts\":\"2026-03-01T09:00:00Z\"" +
                  done + ",\"status\":\"" + status + "\",\"form_box_id\":\"a\",\"form_status\":\"completed\"}\n" +
                  "{\"run_id\":\"run\",\"definition_id\":\"@x/p@1.0.0\",\"definition_version\":1,"
                  "\"started_ts\":\"2026-03-01T09:00:00Z\"" +
                  done + ",\"status\":\"" + status + "\",\"form_box_id\":\"b\",\"form_status\":\"active\"}\n");
  }
  auto doc = plane->publisher().catalog().get(dataset::kWorkflowRunsDatasetId);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->partitions.size(), 2u);
  store->fail_puts_of("analytics");
  auto failed = plane->emit_form_box_progress("run", "@x/p@1.0.0", boxes, "T", false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "store: s3: injected failure");
}

}  // namespace
}  // namespace orvane::listings
