// The contacts engine over real stores and a real event log: the store
// commands, the publisher side of a ping, the consent fold and the reply
// rank. The commands that call the relay are exercised end to end in
// desktop/tests/contacts_e2e_test.cpp.

#include "core/contacts/contacts_engine.hpp"

#include <gtest/gtest.h>

#include "core/app/tests/engine_fixture_support.hpp"
#include "core/contacts/contact_log.hpp"
#include "core/store/event_store.hpp"

namespace orvane::contacts {
namespace {

using json::Tree;

constexpr const char* kMyHandle = "handle-mine";

// Each test runs the installed engine on stores opened as fresh files under the fixture's
// temporary directory, next to the base fixture's event log. The consent and block stores are
// shared with the engine, so a test can change a row underneath it or read back what a command
// left there.
class ContactsEngineTest : public orvane::testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Sends the state's UI events to the recording sink that ping_events reads.
    state->event_sink = sink;
    int n = 0;
    // The id generator hands out predictable ids. Its first call returns plain "handle-mine",
    // which is the handle that ping() addresses. The next call returns "handle-mine2", because n
    // is already incremented when it is turned into text. The counter lives in the lambda's own
    // copy of n.
    auto acting_as = ActingAsStore::open(tmp.path() / "acting_as.sqlite3", [n]() mutable {
      return std::string(kMyHandle) + (n++ ? std::to_string(n) : "");
    });
    ASSERT_TRUE(acting_as);
    consent = *ContactConsentStore::open(tmp.path() / "contact_consent.sqlite3");
    blocks = *BlockStore::open(tmp.path() / "blocked_installs.sqlite3");
    engine = install_contacts_engine(*state, {.consent = consent, .blocks = blocks, .acting_as = *acting_as});
  }

  // The event id includes the timestamp, but the pending id is built from the collection alone.
  // Two pings for "coll-1" at 08:00 and 09:00 are therefore different events about the same
  // request, "pending-coll-1".
  ContactRequestPing ping(std::string collection, std::string ts = "2026-12-28T08:00:00Z",
                          std::optional<std::string> from = "requester-1", std::string listing = "listing-1") {
    return ContactRequestPing{"ping-" + collection + ts, collection, "pending-" + collection, "handle-theirs",
                              kMyHandle, listing, "Bea", from, ts};
  }
  // As the receivers do: the ping stored first, then applied.
  ApplyContactRequestPingResult apply(const ContactRequestPing& p) {
    EXPECT_TRUE(rt.block_on(state->event_store->import(DomainEvent(p))));
    auto r = rt.block_on(engine->apply_ping_as_publisher(state, DomainEvent(p)));
    EXPECT_TRUE(r) << r.error().message;
    // An engine error is recorded as a test failure, and a default result is returned so that the
    // caller never dereferences an error.
    return r ? *r : ApplyContactRequestPingResult{};
  }
  std::vector<Tree> ping_events() {
    // The payloads are copied under the sink's mutex, so the caller can inspect them after the
    // lock is released.
    std::lock_guard lock(sink->mu);
    std::vector<Tree> out;
    for (const auto& [name, payload] : sink->events) {
      if (name == "contact:request-ping") out.push_back(payload);
    }
    return out;
  }
  std::size_t attention_events() {
    std::size_t n = 0;
    // get_if gives null for other event types, so the comparison adds 1 only for an attention
    // event. The count covers the log as a whole, not one collection.
    for (const auto& e : all()) n += e.event.get_if<ThingsCollectionAttentionSet>() != nullptr;
    return n;
  }

  std::shared_ptr<ContactConsentStore> consent;
  std::shared_ptr<BlockStore> blocks;
  std::shared_ptr<ContactsEngine> engine;
};

TEST_F(ContactsEngineTest, BlocksReportsAndHandlesAnswerAsTheirCommandsSay) {
  EXPECT_EQ(ok(cmd::ListBlockedInstalls{}), (Tree{{"blocked", Tree::array()}}));
  // An id of spaces only counts as missing.
  EXPECT_EQ(err(cmd::BlockInstall{"  ", std::nullopt}), "install_id required");
  EXPECT_EQ(ok(cmd::BlockInstall{"them", std::nullopt}), (Tree{{"blocked", true}, {"installId", "them"}}));
  const Tree listed = ok(cmd::ListBlockedInstalls{})["blocked"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0]["reason"].is_null());

  // A report with no details at all is still accepted and stored.
  const Tree report = ok(cmd::ReportContactAbuse{});
  EXPECT_EQ(report["status"], "recorded");
  // This comparison files the second report itself, which is why two rows are expected on the next
  // line.
  EXPECT_NE(report["reportId"], ok(cmd::ReportContactAbuse{"them", "c", "p", "rude"})["reportId"]);
  EXPECT_EQ(blocks->abuse_reports().value().size(), 2u);

  const Tree handles = ok(cmd::ListActingAsHandles{});
  EXPECT_EQ(handles["focusedId"], kMyHandle);
  // Nothing has created a handle yet, so the one listed here is the private default, with the
  // generator's first id.
  EXPECT_EQ(handles["handles"], (Tree::array({{{"id", kMyHandle}, {"kind", "private"}, {"label", "Private"}}})));
  // Kinds are matched with their case: "Work" is refused here, while "work" is accepted below.
  EXPECT_EQ(err(cmd::CreateActingAsHandle{"Desk", "Work", std::nullopt}), "unknown acting-as kind: Work");
  // The label is trimmed from " Desk " to "Desk", and a caller's own id is used in place of a
  // generated one.
  EXPECT_EQ(ok(cmd::CreateActingAsHandle{" Desk ", "work", std::string("desk")}),
            (Tree{{"id", "desk"}, {"kind", "work"}, {"label", "Desk"}}));
  EXPECT_EQ(err(cmd::SetFocusedActingAs{"nobody"}), "unknown acting-as handle");
  EXPECT_EQ(ok(cmd::SetFocusedActingAs{"desk"}), (Tree{{"focusedId", "desk"}}));
  // An unknown collection is a normal answer with a null consent, not an error.
  EXPECT_EQ(ok(cmd::GetContactConsent{"no-such"}), (Tree{{"consent", nullptr}}));
}

TEST_F(ContactsEngineTest, AFirstPingMakesAPendingRequestAQuietCollectionALabelAndOneUiEvent) {
  const ApplyContactRequestPingResult first = apply(ping("coll-1"));
  EXPECT_TRUE(first.newly_known);
  EXPECT_FALSE(first.blocked);
  // The label joins the requester's name hint and the collection's rank among the requests for the
  // listing, counted from 1.
  EXPECT_EQ(first.collection_label, "Bea #1");
  const ContactConsentRecord row = consent->get("coll-1").value().value();
  EXPECT_EQ(row.consent_state, ContactConsentState::Pending);
  EXPECT_EQ(row.role, ContactRole::Publisher);
  EXPECT_EQ(row.counterparty_install_id, "requester-1");
  EXPECT_EQ(row.first_seen_at, "2026-12-28T08:00:00Z");
  // Applying the ping also puts one attention event in the log. That is separate from the UI
  // event, which goes out only through emit_ping_ui.
  EXPECT_EQ(attention_events(), 1u);
  ContactsEngine::emit_ping_ui(*state, first);
  ASSERT_EQ(ping_events().size(), 1u);
  EXPECT_EQ(ping_events()[0], (Tree{{"collectionLabel", "Bea #1"},
                                          {"listingSubjectHint", nullptr},
                                          {"newlyKnown", true},
                                          {"pendingId", "pending-coll-1"},
                                          {"redeemerPublicNameHint", "Bea"},
                                          {"thingsCollectionThingId", "coll-1"}}));

  // Again for the same pending request: refreshed, nothing new shown.
  const ApplyContactRequestPingResult again = apply(ping("coll-1", "2026-12-28T09:00:00Z"));
  EXPECT_FALSE(again.newly_known);
  EXPECT_EQ(attention_events(), 1u);
  // emit_ping_ui goes by the result it is given: newly_known is false this time, so the sink still
  // holds just the first event.
  ContactsEngine::emit_ping_ui(*state, again);
  EXPECT_EQ(ping_events().size(), 1u);
  EXPECT_EQ(consent->get("coll-1").value()->updated_at, "2026-12-28T09:00:00Z");

  // A second collection about the same listing ranks second.
  EXPECT_EQ(apply(ping("coll-2", "2026-12-28T10:00:00Z")).collection_label, "Bea #2");
}

// A ping that is not applied must leave no consent row and no attention event, whether it is
// refused or merely ignored. The blocked flag tells the two apart: our own request coming back is
// left alone with blocked false, while the other cases report blocked true.
TEST_F(ContactsEngineTest, PingsThatMustNotBeAppliedAreRefusedOrLeftAlone) {
  struct Case {
    const char* what;
    ContactRequestPing p;
    bool blocked;
  } cases[] = {
      {"no requester install", ping("c-none", "2026-12-28T08:00:00Z", std::nullopt), true},
      {"a blank requester install", ping("c-blank", "2026-12-28T08:00:00Z", std::string("  ")), true},
      {"a blocked requester", ping("c-blocked", "2026-12-28T08:00:00Z", std::string("blocked-one")), true},
      {"our own request", ping("c-own", "2026-12-28T08:00:00Z", std::string(orvane::testing::kEngineTestInstall)),
       false},
  };
  ASSERT_TRUE(blocks->block("blocked-one", std::nullopt, "t"));
  ContactRequestPing elsewhere = ping("c-other-handle");
  // The handle addressed does not belong to this install, so the ping is not for us to answer.
  elsewhere.publisher_acting_as = "someone-elses-handle";
  ContactRequestPing my_collection = ping("c-mine");
  // The collection already exists in the log as a thing created by this install. A ping that names
  // it must not turn it into someone else's request.
  seed(ThingCreated{"c-mine", "", "Groceries", orvane::testing::kEngineTestInstall, "", "", "en",
                    "2026-12-28T07:00:00Z"});
  for (const auto& c : cases) {
    const ApplyContactRequestPingResult r = apply(c.p);
    EXPECT_EQ(r.blocked, c.blocked) << c.what;
    EXPECT_FALSE(r.newly_known) << c.what;
    EXPECT_EQ(consent->get(c.p.things_collection_thing_id).value(), std::nullopt) << c.what;
  }
  EXPECT_TRUE(apply(elsewhere).blocked);
  EXPECT_TRUE(apply(my_collection).blocked);
  EXPECT_EQ(consent->get("c-mine").value(), std::nullopt);
  EXPECT_EQ(attention_events(), 0u);
  // A block list that cannot be read refuses as well.
  blocks->connection_for_test().poison_for_test();
  // The store now fails its reads, and the ping comes from an otherwise acceptable requester, so
  // the refusal can only come from the failed lookup.
  EXPECT_TRUE(apply(ping("c-later")).blocked);
}

TEST_F(ContactsEngineTest, SettledRequestsStaySettledUnlessAnotherListingReopensThem) {
  apply(ping("c"));
  ContactConsentRecord row = consent->get("c").value().value();
  // The answer is written straight into the store, so the test needs no relay to settle the
  // request.
  row.consent_state = ContactConsentState::Refused;
  ASSERT_TRUE(consent->upsert(row));
  // The listing is still "listing-1", so a newer timestamp alone does not reopen a refused
  // request.
  EXPECT_FALSE(apply(ping("c", "2026-12-28T09:00:00Z")).newly_known);
  EXPECT_EQ(consent->get("c").value()->consent_state, ContactConsentState::Refused);
  // Naming "listing-2" makes this a new request in the same collection. The row returns to pending
  // and its first_seen_at restarts at 10:00 rather than keeping 08:00.
  const ApplyContactRequestPingResult reopened = apply(ping("c", "2026-12-28T10:00:00Z", "requester-1", "listing-2"));
  EXPECT_TRUE(reopened.newly_known);
  EXPECT_EQ(consent->get("c").value()->consent_state, ContactConsentState::Pending);
  EXPECT_EQ(consent->get("c").value()->first_seen_at, "2026-12-28T10:00:00Z");

  row = consent->get("c").value().value();
  row.consent_state = ContactConsentState::Accepted;
  ASSERT_TRUE(consent->upsert(row));
  // Acceptance is firmer than refusal: even a different listing does not put an accepted contact
  // back to pending.
  EXPECT_FALSE(apply(ping("c", "2026-12-28T11:00:00Z", "requester-1", "listing-3")).newly_known);
  EXPECT_EQ(consent->get("c").value()->consent_state, ContactConsentState::Accepted);
}

// Here this install is the requester. Answers reach it as log events, and fold_consent turns them
// into consent rows. Timestamps decide whether an answer belongs to the current request, and a
// refusal holds against a later acceptance.
TEST_F(ContactsEngineTest, TheFoldTurnsAnswersIntoTheRequestersConsentAndARefusalWins) {
  auto accepted = [](std::string c, std::string ts, std::optional<std::string> by) {
    return ContactRequestAccepted{"acc-" + c + ts, c, "publisher", std::move(by), "listing-1", "Bike", "Ann", ts};
  };
  auto refused = [](std::string c, std::string ts) {
    return ContactRequestRefused{"ref-" + c + ts, c, "publisher", std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, ts};
  };
  // The request is dated 08:00, so the answer of 07:00 below predates it and the one of 09:00
  // counts.
  ContactConsentRecord mine;
  mine.things_collection_thing_id = "asked";
  mine.consent_state = ContactConsentState::Pending;
  mine.role = ContactRole::Requester;
  mine.first_seen_at = mine.updated_at = "2026-12-28T08:00:00Z";
  ASSERT_TRUE(consent->upsert(mine));

  seed(accepted("asked", "2026-12-28T07:00:00Z", "publisher-install"));  // older than the request: ignored
  ASSERT_TRUE(rt.block_on(engine->fold_consent(state)));
  EXPECT_EQ(consent->get("asked").value()->consent_state, ContactConsentState::Pending);
  seed(accepted("asked", "2026-12-28T09:00:00Z", "publisher-install"));
  // No request row exists for "new", and the accepting install is given as our own id.
  seed(accepted("new", "2026-12-28T09:00:00Z", std::string(orvane::testing::kEngineTestInstall)));
  ASSERT_TRUE(rt.block_on(engine->fold_consent(state)));
  const ContactConsentRecord asked = consent->get("asked").value().value();
  EXPECT_EQ(asked.consent_state, ContactConsentState::Accepted);
  EXPECT_EQ(asked.counterparty_install_id, "publisher-install");
  EXPECT_EQ(asked.listing_subject_hint, "Bike");
  // The fold creates the missing row as a requester, dated by the acceptance itself. Our own
  // install id is not recorded as the counterparty, and there is no pending id to fill in.
  const ContactConsentRecord fresh = consent->get("new").value().value();
  EXPECT_EQ(fresh.role, ContactRole::Requester);
  EXPECT_EQ(fresh.counterparty_install_id, std::nullopt);
  EXPECT_EQ(fresh.pending_id, std::nullopt);
  EXPECT_EQ(fresh.first_seen_at, "2026-12-28T09:00:00Z");

  seed(refused("asked", "2026-12-28T10:00:00Z"));
  seed(accepted("asked", "2026-12-28T11:00:00Z", std::nullopt));
  // No fold_consent is called after these two events, so the command's answer must already take
  // them in. The acceptance of 11:00 is newer but does not undo the refusal of 10:00.
  EXPECT_EQ(ok(cmd::GetContactConsent{"asked"})["consent"]["consentState"], "refused");
}

// Requests, blocks and handles live in their own stores, so wiping the event log must not lose
// them.
TEST_F(ContactsEngineTest, AWipeKeepsRequestsBlocksAndHandlesAndFoldsTheNewLogFromItsStart) {
  apply(ping("coll-1"));
  apply(ping("coll-2", "2026-12-28T09:00:00Z"));
  EXPECT_EQ(ok(cmd::ListContactInboxRequests{})["requests"].size(), 2u);
  ok(cmd::BlockInstall{"them", std::string("spam")});
  ok(cmd::CreateActingAsHandle{"Desk", "work", std::string("desk")});
  ok(cmd::SetFocusedActingAs{"desk"});
  const Tree handles = ok(cmd::ListActingAsHandles{});

  ASSERT_TRUE(rt.block_on(state->event_store->wipe_all()));
  // The engine must be told after the log is emptied, so that its folding starts over with the new
  // log.
  ASSERT_TRUE(rt.block_on(engine->event_log_wiped()));
  EXPECT_EQ(ok(cmd::ListContactInboxRequests{})["requests"].size(), 2u);
  EXPECT_EQ(ok(cmd::ListBlockedInstalls{})["blocked"].size(), 1u);
  EXPECT_EQ(ok(cmd::ListActingAsHandles{}), handles);

  // The wiped log numbers its events from 1 again: a request stored now is
  // folded although its seq is below those folded before the wipe.
  ASSERT_TRUE(rt.block_on(state->event_store->import(DomainEvent(ping("coll-3", "2026-12-28T10:00:00Z")))));
  const Tree requests = ok(cmd::ListContactInboxRequests{})["requests"];
  // Two requests kept from before the wipe and one from the new log. The loop looks for the new
  // one without assuming an order.
  ASSERT_EQ(requests.size(), 3u);
  bool found = false;
  for (const auto& r : requests) found = found || r["thingsCollectionThingId"] == "coll-3";
  EXPECT_TRUE(found);
}

// This works on a ContactLogFold alone, with no engine or store.
TEST(CoordinationReplyOrdinal, CollectionsRankByTheirFirstPingThenById) {
  ContactLogFold fold;
  std::int64_t seq = 0;
  // Every ping is about listing "L" and gets the next seq, so the order of the calls is the log
  // order, which the ranks must not follow.
  auto add = [&](std::string c, std::string ts) {
    fold.apply({++seq, DomainEvent(ContactRequestPing{"p" + std::to_string(seq), c, "pend", "r", "u", "L",
                                                      std::nullopt, std::nullopt, ts})});
  };
  add("ten", "2026-12-28T10:00:00Z");
  add("nine", "2026-12-28T09:00:00Z");
  add("eleven", "2026-12-28T11:00:00Z");
  add("ten", "2026-12-28T08:00:00Z");  // an earlier ping moves "ten" first
  add("tie-b", "2026-12-28T12:00:00Z");
  add("tie-a", "2026-12-28T12:00:00Z");
  const auto log = fold.snapshot();
  // The earliest pings are "ten" at 08:00, "nine" at 09:00 and "eleven" at 11:00, which gives
  // ranks 1, 2 and 3.
  EXPECT_EQ(coordination_reply_ordinal(*log, std::string("L"), "ten"), 1u);
  EXPECT_EQ(coordination_reply_ordinal(*log, std::string("L"), "nine"), 2u);
  EXPECT_EQ(coordination_reply_ordinal(*log, std::string("L"), "eleven"), 3u);
  // Both ties are at 12:00, so the id decides: "tie-a" comes before "tie-b" although it was logged
  // after it.
  EXPECT_EQ(coordination_reply_ordinal(*log, std::string("L"), "tie-a"), 4u);
  EXPECT_EQ(coordination_reply_ordinal(*log, std::string("L"), "tie-b"), 5u);
  // The listing is trimmed before the lookup, and a collection without a ping ranks after the five
  // known ones.
  EXPECT_EQ(coordination_reply_ordinal(*log, std::string(" L "), "unseen"), 6u);
  // A blank, absent or unknown listing gives rank 1, so a label always has a number.
  EXPECT_EQ(coordination_reply_ordinal(*log, std::string("  "), "ten"), 1u);
  EXPECT_EQ(coordination_reply_ordinal(*log, std::nullopt, "ten"), 1u);
  EXPECT_EQ(coordination_reply_ordinal(*log, std::string("other"), "ten"), 1u);
}

}  // namespace
}  // namespace orvane::contacts
