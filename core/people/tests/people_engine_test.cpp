// The people engine in an AppState over a real event store: GetPeople
// through handle_query, and the people commands through handle_command with
// their checks against the live tree.

#include "core/people/people_engine.hpp"

#include <gtest/gtest.h>

#include "core/people/tests/people_fixture.hpp"

namespace orvane::people {
namespace {

using testkit::kLocal;
using PeopleEngineTest = testkit::PeopleFixture;

TEST_F(PeopleEngineTest, GetPeopleFollowsTheLogWithoutRereadingIt) {
  // On an empty store the answer still has all its keys: mePersonId is null and people an empty
  // array.
  json::Tree tree = query(R"({"type":"GetPeople"})");
  EXPECT_EQ(tree["needsMeBootstrap"], true);
  EXPECT_EQ(tree["localInstallId"], kLocal);
  EXPECT_EQ(tree["mePersonId"], nullptr);
  EXPECT_EQ(tree["people"], json::Tree::array());

  // Events stored by anyone (an import, say) show on the next call.
  append(ChatMessageSent{"t1", "m1", "3f2a9c1e-aaaa", "hello", "2026-01-01T00:00:00Z", std::nullopt});
  tree = query(R"({"type":"GetPeople"})");
  // A single message is enough to make an install known; no people event is needed.
  ASSERT_EQ(tree["people"].size(), 1u);
  // Installs that belong to nobody are listed under a made-up person with this fixed id.
  EXPECT_EQ(tree["people"][0]["id"], "__unknown__");
  // The label takes the first eight characters of the install id. One message is all that was
  // seen, so firstSeen and lastSeen are equal.
  EXPECT_EQ(tree["people"][0]["unassignedInstalls"][0],
            json::Tree::parse(R"({"installId":"3f2a9c1e-aaaa","primaryLabel":"New device [3f2a9c1e]",
              "deviceLabel":null,"suggestedDisplayName":null,"contentLocale":null,
              "firstSeen":"2026-01-01T00:00:00Z","lastSeen":"2026-01-01T00:00:00Z","isLocal":false})"));

  // A wipe starts the fold again from nothing.
  ASSERT_TRUE(rt.block_on(state->event_store->wipe_all()).has_value());
  // The log is now shorter than what the engine had already folded, so it cannot just read on from
  // its last position; the stray install has to vanish.
  EXPECT_EQ(query(R"({"type":"GetPeople"})")["people"], json::Tree::array());
}

// Runs in order on one store: Me is created, then Bob, then four commands are refused, and then
// the allowed moves follow. Later steps use the ids read from earlier trees.
TEST_F(PeopleEngineTest, BootstrapAndTheMeGuardsAgainstTheLiveTree) {
  // A successful command answers "null" and a refused one "error: " with its message, so one
  // string comparison covers both.
  EXPECT_EQ(command(R"({"type":"BootstrapMeIdentity"})"), "null");
  EXPECT_EQ(command(R"({"type":"BootstrapMeIdentity"})"), "error: Me identity already bootstrapped");
  json::Tree tree = query(R"({"type":"GetPeople"})");
  // Ids are made by the command, so the test has to read them back from the tree before it can
  // name the person.
  const std::string me = tree["mePersonId"];
  EXPECT_EQ(tree["needsMeBootstrap"], false);
  ASSERT_EQ(tree["people"].size(), 1u);
  EXPECT_EQ(tree["people"][0]["name"], "Me");
  EXPECT_EQ(tree["people"][0]["personas"][0]["name"], "Private");
  EXPECT_EQ(tree["people"][0]["personas"][0]["installs"][0]["primaryLabel"], "This device");
  EXPECT_EQ(rt.block_on(engine->current()).value()->me_install_ids(), std::vector<std::string>{kLocal});

  // Makes the install known before it is split off.
  append(ChatMessageSent{"t1", "m1", "bob-phone", "hi", "2026-01-01T00:00:00Z", std::nullopt});
  // The outer spaces of the name are trimmed before it is stored.
  EXPECT_EQ(command(R"({"type":"SplitInstallToNewPerson","install_id":"bob-phone","name":" Bob "})"), "null");
  tree = query(R"({"type":"GetPeople"})");
  ASSERT_EQ(tree["people"].size(), 2u);
  EXPECT_EQ(tree["people"][1]["name"], "Bob");
  // The split gives Bob no persona, so the device hangs directly under him; "unassigned" here
  // means without a persona, not without a person.
  EXPECT_EQ(tree["people"][1]["unassignedInstalls"][0]["installId"], "bob-phone");
  const std::string bob = tree["people"][1]["id"];

  // Remembered so that the four refusals below can be shown to write nothing.
  const std::int64_t before = head();
  const std::string stay = "error: This device must stay under your Me identity";
  EXPECT_EQ(command(R"({"type":"AssignInstallId","install_id":")" + std::string(kLocal) + R"(","person_id":")" + bob +
                    R"("})"),
            stay);
  // Refused even though the person named is Me: the point is that this device would be left
  // without a place under it.
  EXPECT_EQ(command(R"({"type":"UnassignInstall","install_id":")" + std::string(kLocal) + R"(","person_id":")" + me +
                    R"("})"),
            stay);
  EXPECT_EQ(command(R"({"type":"SplitInstallToNewPerson","install_id":")" + std::string(kLocal) +
                    R"(","name":"Other"})"),
            stay);
  // Only this direction is refused. Merging another person into Me, with the same two ids swapped,
  // succeeds further down.
  EXPECT_EQ(command(R"({"type":"MergePersons","source_person_id":")" + me + R"(","target_person_id":")" + bob +
                    R"("})"),
            "error: Cannot merge your Me identity into another person");
  EXPECT_EQ(head(), before);

  // Bob's device joins Me; merging Bob into Me is allowed.
  EXPECT_EQ(command(R"({"type":"AssignInstallId","install_id":"bob-phone","person_id":")" + me + R"("})"), "null");
  EXPECT_EQ(rt.block_on(engine->current()).value()->me_install_ids(),
            (std::vector<std::string>{"bob-phone", kLocal}));
  // Bob has no device left at this point, since his phone has moved to Me, and the merge is still
  // accepted.
  EXPECT_EQ(command(R"({"type":"MergePersons","source_person_id":")" + bob + R"(","target_person_id":")" + me +
                    R"("})"),
            "null");
  // Only Me remains. No group for unknown installs appears either, because bob-phone is assigned.
  EXPECT_EQ(query(R"({"type":"GetPeople"})")["people"].size(), 1u);
}

TEST_F(PeopleEngineTest, ACommandsEventsAreStoredAsOneBatchOrNotAtAll) {
  // Makes the next write fail, counted from this call; the same call further down works although
  // writes have happened in between.
  faulty->fail_write(1);
  EXPECT_EQ(command(R"({"type":"BootstrapMeIdentity"})"), "error: db error: injected failure");
  // One write was tried for the whole command. Events stored one at a time could leave a person
  // without its device when a later write fails.
  EXPECT_EQ(faulty->writes(), 1);
  EXPECT_EQ(head(), 0);
  // Nothing half-made stays behind, so the retry is not refused.
  EXPECT_EQ(command(R"({"type":"BootstrapMeIdentity"})"), "null");
  // The bootstrap stores three events, so the head goes from 0 to 3.
  EXPECT_EQ(head(), 3);

  append(ChatMessageSent{"t1", "m1", "dev-2", "hi", "2026-01-01T00:00:00Z", std::nullopt});
  const std::int64_t before = head();
  faulty->fail_write(1);
  EXPECT_EQ(command(R"({"type":"SplitInstallToNewPerson","install_id":"dev-2","name":"Ann"})"),
            "error: db error: injected failure");
  EXPECT_EQ(head(), before);
  EXPECT_EQ(command(R"({"type":"SplitInstallToNewPerson","install_id":"dev-2","name":"Ann"})"), "null");
  // The split stores two events. The failed try before it had left the head unchanged, so the
  // retry accounts for both.
  EXPECT_EQ(head(), before + 2);
}

TEST_F(PeopleEngineTest, SearchAndTheViewsAnswerFromTheLiveLog) {
  // Both the lamp and the messages come from peer-1, while the claim about peer-1 comes from this
  // device; the counts below depend on that difference.
  append_all({ThingCreated{"C1", "", "Home", kLocal, "thing", "", "", "2026-01-01T00:00:00Z"},
              ThingCreated{"L1", "C1", "Red lamp", "peer-1", "thing", "", "", "2026-01-02T00:00:00Z"},
              ChatMessageSent{"C1", "m1", "peer-1", "lamp re-order", "2026-01-03T00:00:00Z", std::nullopt},
              InstallGroupingClaimed{"g1", "C1", "peer-1", kLocal, DistinctPerson{"Phone", std::nullopt},
                                     PairJoin{}, "2026-01-04T00:00:00Z"}});
  // Search is asked only after this call, here and after the next append, whereas the tests above
  // ask GetPeople directly after appending.
  caught_up();
  // Both tokens must match: "Red lamp" has "re" in "Red", the message has it in "re-order".
  const json::Tree hits = query(R"({"type":"SearchLocal","query":"lamp re","scope":"all","sort":"oldest"})");
  // Prints the whole answer when the key is absent, so that an error reply can be read in the test
  // output.
  ASSERT_TRUE(hits.contains("hits")) << hits.dump();
  ASSERT_EQ(hits["hits"].size(), 2u);
  EXPECT_EQ(hits["hits"][0]["id"], "L1");  // "Red lamp"
  EXPECT_EQ(hits["hits"][1]["id"], "m1");

  // A new message shows in the next search: the corpus follows the snapshots.
  append(ChatMessageSent{"L1", "m2", "peer-1", "another lamp, re", "2026-01-05T00:00:00Z", std::nullopt});
  caught_up();
  EXPECT_EQ(query(R"({"type":"SearchLocal","query":"another","scope":"chat","sort":"newest"})")["hits"].size(), 1u);

  const json::Tree graph = query(R"({"type":"GetDeviceClaimGraph","things_collection_id":"C1"})");
  EXPECT_EQ(graph["edges"].size(), 1u) << graph.dump();
  // peer-1 wrote in C1 but has been claimed, and this device is not listed as a subject to
  // classify.
  EXPECT_EQ(graph["unclassifiedSubjectInstallIds"], json::Tree::array());
  const json::Tree activity = query(
      R"({"type":"GetInstallRecentActivity","install_id":"peer-1","things_collection_id":"C1","max_age_ms":0})");
  ASSERT_TRUE(activity.is_array()) << activity.dump();
  // The lamp's creation and the two messages, 3 rows. The claim is about peer-1 but was made by
  // this device, so it does not count. max_age_ms 0 sets no age limit.
  EXPECT_EQ(activity.size(), 3u);
  EXPECT_EQ(activity[0]["summary"], "another lamp, re");
  const json::Tree feed = query(R"({"type":"GetThingsCollectionActivity","things_collection_thing_id":"C1"})");
  ASSERT_TRUE(feed.is_array()) << feed.dump();
  // One row for the collection's chat with m1 and one for the lamp, which takes in m2. The result
  // does not depend on today's date, because a feed without recent rows falls back to the newest
  // ones.
  EXPECT_EQ(feed.size(), 2u);
}

TEST_F(PeopleEngineTest, AGroupingClaimAfterPairingIsAppendedWithThePeopleUpdatesItImplies) {
  const std::string head_before = std::to_string(head());
  // The records run on a store without a Me person. The first four are refused for their own
  // fields, and the last one is well formed but lacks a Me to act on.
  struct Refusal {
    std::string record, error;
  } refusals[] = {
      {R"({"type":"SubmitInstallGroupingClaim","things_collection_id":" ","subject_install_id":"host-a",
          "claim":{"kind":"samePersonAsClaimer"},"context":{"kind":"pairJoin"}})",
       "error: things_collection_id is required"},
      {R"({"type":"SubmitInstallGroupingClaim","things_collection_id":"c1","subject_install_id":"",
          "claim":{"kind":"samePersonAsClaimer"},"context":{"kind":"pairJoin"}})",
       "error: subject_install_id is required"},
      {R"({"type":"SubmitInstallGroupingClaim","things_collection_id":"c1","subject_install_id":")" +
           std::string(kLocal) + R"(","claim":{"kind":"samePersonAsClaimer"},"context":{"kind":"pairJoin"}})",
       "error: Cannot classify your own install as the pair-join subject"},
      {R"({"type":"SubmitInstallGroupingClaim","things_collection_id":"c1","subject_install_id":"host-a",
          "claim":{"kind":"distinctPerson","device_label":"  "},"context":{"kind":"pairJoin"}})",
       "error: Device label is required when the sharing device belongs to someone else"},
      // "Mine" needs a Me person to put the device under.
      {R"({"type":"SubmitInstallGroupingClaim","things_collection_id":"c1","subject_install_id":"host-a",
          "claim":{"kind":"samePersonAsClaimer"},"context":{"kind":"pairJoin"}})",
       "error: Me identity not bootstrapped \u2014 set up your identity first"},
  };
  for (const auto& r : refusals) EXPECT_EQ(command(r.record), r.error) << r.record;
  // None of the refused records left an event, not even the claim whose people updates could not
  // be planned.
  EXPECT_EQ(std::to_string(head()), head_before);

  EXPECT_EQ(command(R"({"type":"BootstrapMeIdentity"})"), "null");
  EXPECT_EQ(command(R"({"type":"SubmitInstallGroupingClaim","things_collection_id":"c1","subject_install_id":"host-a",
                       "claim":{"kind":"samePersonAsClaimer"},"context":{"kind":"pairJoin"}})"),
            "null");
  // The claim "same person" put host-a under Me in the same command, with no separate assignment.
  EXPECT_EQ(rt.block_on(engine->current()).value()->me_install_ids(), (std::vector<std::string>{"host-a", kLocal}));
  // The label names the device and the hint its owner, so the new person is called "Ann", trimmed,
  // and not "Ann's laptop".
  EXPECT_EQ(command(R"({"type":"SubmitInstallGroupingClaim","things_collection_id":"c2","subject_install_id":"ann-pc",
                       "claim":{"kind":"distinctPerson","device_label":"Ann's laptop","person_hint":" Ann "},
                       "context":{"kind":"pairJoin"}})"),
            "null");
  json::Tree tree = query(R"({"type":"GetPeople"})");
  // Searched by name, so the test does not rely on the order of the people.
  bool ann = false;
  for (const auto& p : tree["people"]) ann |= p["name"] == "Ann";
  EXPECT_TRUE(ann) << tree.dump();
  // Reads from the start of the log; the limit of 100 is far above the few events stored here.
  const auto events = rt.block_on(state->event_store->read_after_sequence(0, 100)).value();
  std::size_t claims = 0;
  for (const auto& s : events) {
    if (const auto* c = s.event.get_if<InstallGroupingClaimed>()) {
      ++claims;
      // The submitted record has no claimer; the engine enters this device itself, so a caller
      // cannot speak for another install.
      EXPECT_EQ(c->claimed_by_install_id, kLocal);
    }
  }
  EXPECT_EQ(claims, 2u);
}

TEST_F(PeopleEngineTest, ACorrectionNamesAClaimOfThisDeviceAboutTheSameSubject) {
  EXPECT_EQ(command(R"({"type":"BootstrapMeIdentity"})"), "null");
  EXPECT_EQ(command(R"({"type":"SubmitInstallGroupingClaim","things_collection_id":"c1","subject_install_id":"host-a",
                       "claim":{"kind":"samePersonAsClaimer"},"context":{"kind":"pairJoin"}})"),
            "null");
  // The log holds one claim and one created person at this point, so each loop assignment picks a
  // definite event. other_id is the id of the event, not of the person.
  std::string claim_id, other_id;
  const auto stored = rt.block_on(state->event_store->read_after_sequence(0, 100)).value();
  for (const auto& s : stored) {
    if (const auto* c = s.event.get_if<InstallGroupingClaimed>()) claim_id = c->id;
    if (const auto* t = s.event.get_if<PersonCreated>()) other_id = t->id;
  }
  // With an empty id the refusals below would be answered for the wrong reason.
  ASSERT_FALSE(claim_id.empty());
  // The claim is pasted in as JSON, the other two as bare text between quotes.
  auto correction = [](std::string supersedes, std::string subject, std::string claim) {
    return R"({"type":"SubmitInstallGroupingClaimCorrected","supersedes_event_id":")" + supersedes +
           R"(","things_collection_id":"c1","subject_install_id":")" + subject + R"(","claim":)" + claim +
           R"(,"context":{"kind":"pairJoin"}})";
  };
  const std::string same = R"({"kind":"samePersonAsClaimer"})";
  const std::string laptop = R"({"kind":"distinctPerson","device_label":"Ann's laptop"})";
  // Each record has one thing wrong: a blank id, this device as subject, a blank label, an unknown
  // event, an event of another type, or a subject other than that of the claim. Except where the
  // id itself is at fault, the real claim id is used, so the check meant is the one that answers.
  struct Refusal {
    std::string record, error;
  } refusals[] = {
      {correction(" ", "host-a", same), "error: supersedes_event_id is required"},
      {correction(claim_id, kLocal, same), "error: Cannot classify your own install as the subject"},
      {correction(claim_id, "host-a", R"({"kind":"distinctPerson","device_label":" "})"),
       "error: Device label is required when the device belongs to someone else"},
      {correction("no-such-event", "host-a", same), "error: Prior grouping claim not found"},
      {correction(other_id, "host-a", same), "error: supersedes_event_id is not a grouping claim"},
      {correction(claim_id, "host-b", same), "error: subject_install_id does not match the claim being corrected"},
  };
  for (const auto& r : refusals) EXPECT_EQ(command(r.record), r.error) << r.record;
  // The correction may change the kind of the claim, here from the same person to a distinct one.
  EXPECT_EQ(command(correction(claim_id, "host-a", laptop)), "null");
  std::string corrected;
  const auto after = rt.block_on(state->event_store->read_after_sequence(0, 100)).value();
  for (const auto& s : after) {
    if (const auto* c = s.event.get_if<InstallGroupingClaimCorrected>()) corrected = c->supersedes_event_id;
  }
  // The stored correction points at the event it replaces; the first claim stays in the log.
  EXPECT_EQ(corrected, claim_id);
  // A correction may itself be corrected, but only this device's claims.
  EXPECT_NE(command(correction(claim_id, "host-a", same)).find("null"), std::string::npos);
  // Appended straight to the store, because a submitted claim would carry this device as its
  // claimer.
  ASSERT_TRUE(rt.block_on(state->event_store->append(DomainEvent(InstallGroupingClaimed{
      "theirs", "c1", "host-a", "someone-else", SamePersonAsClaimer{}, PairJoin{}, "2026-12-28T08:00:00Z"}))));
  // The subject matches and the event is a claim, so its claimer is the only ground left for
  // refusal.
  EXPECT_EQ(command(correction("theirs", "host-a", same)), "error: You can only correct your own grouping claims");
}

}  // namespace
}  // namespace orvane::people
