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
  json::Tree tree = query(R"({"type":"GetPeople"})");
  EXPECT_EQ(tree["needsMeBootstrap"], true);
  EXPECT_EQ(tree["localInstallId"], kLocal);
  EXPECT_EQ(tree["mePersonId"], nullptr);
  EXPECT_EQ(tree["people"], json::Tree::array());

  // Events stored by anyone (an import, say) show on the next call.
  append(ChatMessageSent{"t1", "m1", "3f2a9c1e-aaaa", "hello", "2026-01-01T00:00:00Z", std::nullopt});
  tree = query(R"({"type":"GetPeople"})");
  ASSERT_EQ(tree["people"].size(), 1u);
  EXPECT_EQ(tree["people"][0]["id"], "__unknown__");
  EXPECT_EQ(tree["people"][0]["unassignedInstalls"][0],
            json::Tree::parse(R"({"installId":"3f2a9c1e-aaaa","primaryLabel":"New device [3f2a9c1e]",
              "deviceLabel":null,"suggestedDisplayName":null,"contentLocale":null,
              "firstSeen":"2026-01-01T00:00:00Z","lastSeen":"2026-01-01T00:00:00Z","isLocal":false})"));

  // A wipe starts the fold again from nothing.
  ASSERT_TRUE(rt.block_on(state->event_store->wipe_all()).has_value());
  EXPECT_EQ(query(R"({"type":"GetPeople"})")["people"], json::Tree::array());
}

TEST_F(PeopleEngineTest, BootstrapAndTheMeGuardsAgainstTheLiveTree) {
  EXPECT_EQ(command(R"({"type":"BootstrapMeIdentity"})"), "null");
  EXPECT_EQ(command(R"({"type":"BootstrapMeIdentity"})"), "error: Me identity already bootstrapped");
  json::Tree tree = query(R"({"type":"GetPeople"})");
  const std::string me = tree["mePersonId"];
  EXPECT_EQ(tree["needsMeBootstrap"], false);
  ASSERT_EQ(tree["people"].size(), 1u);
  EXPECT_EQ(tree["people"][0]["name"], "Me");
  EXPECT_EQ(tree["people"][0]["personas"][0]["name"], "Private");
  EXPECT_EQ(tree["people"][0]["personas"][0]["installs"][0]["primaryLabel"], "This device");
  EXPECT_EQ(rt.block_on(engine->current()).value()->me_install_ids(), std::vector<std::string>{kLocal});

  append(ChatMessageSent{"t1", "m1", "bob-phone", "hi", "2026-01-01T00:00:00Z", std::nullopt});
  EXPECT_EQ(command(R"({"type":"SplitInstallToNewPerson","install_id":"bob-phone","name":" Bob "})"), "null");
  tree = query(R"({"type":"GetPeople"})");
  ASSERT_EQ(tree["people"].size(), 2u);
  EXPECT_EQ(tree["people"][1]["name"], "Bob");
  EXPECT_EQ(tree["people"][1]["unassignedInstalls"][0]["installId"], "bob-phone");
  const std::string bob = tree["people"][1]["id"];

  const std::int64_t before = head();
  const std::string stay = "error: This device must stay under your Me identity";
  EXPECT_EQ(command(R"({"type":"AssignInstallId","install_id":")" + std::string(kLocal) + R"(","person_id":")" + bob +
                    R"("})"),
            stay);
  EXPECT_EQ(command(R"({"type":"UnassignInstall","install_id":")" + std::string(kLocal) + R"(","person_id":")" + me +
                    R"("})"),
            stay);
  EXPECT_EQ(command(R"({"type":"SplitInstallToNewPerson","install_id":")" + std::string(kLocal) +
                    R"(","name":"Other"})"),
            stay);
  EXPECT_EQ(command(R"({"type":"MergePersons","source_person_id":")" + me + R"(","target_person_id":")" + bob +
                    R"("})"),
            "error: Cannot merge your Me identity into another person");
  EXPECT_EQ(head(), before);

  // Bob's device joins Me; merging Bob into Me is allowed.
  EXPECT_EQ(command(R"({"type":"AssignInstallId","install_id":"bob-phone","person_id":")" + me + R"("})"), "null");
  EXPECT_EQ(rt.block_on(engine->current()).value()->me_install_ids(),
            (std::vector<std::string>{"bob-phone", kLocal}));
  EXPECT_EQ(command(R"({"type":"MergePersons","source_person_id":")" + bob + R"(","target_person_id":")" + me +
                    R"("})"),
            "null");
  EXPECT_EQ(query(R"({"type":"GetPeople"})")["people"].size(), 1u);
}

TEST_F(PeopleEngineTest, ACommandsEventsAreStoredAsOneBatchOrNotAtAll) {
  faulty->fail_write(1);
  EXPECT_EQ(command(R"({"type":"BootstrapMeIdentity"})"), "error: db error: injected failure");
  EXPECT_EQ(faulty->writes(), 1);
  EXPECT_EQ(head(), 0);
  // Nothing half-made stays behind, so the retry is not refused.
  EXPECT_EQ(command(R"({"type":"BootstrapMeIdentity"})"), "null");
  EXPECT_EQ(head(), 3);

  append(ChatMessageSent{"t1", "m1", "dev-2", "hi", "2026-01-01T00:00:00Z", std::nullopt});
  const std::int64_t before = head();
  faulty->fail_write(1);
  EXPECT_EQ(command(R"({"type":"SplitInstallToNewPerson","install_id":"dev-2","name":"Ann"})"),
            "error: db error: injected failure");
  EXPECT_EQ(head(), before);
  EXPECT_EQ(command(R"({"type":"SplitInstallToNewPerson","install_id":"dev-2","name":"Ann"})"), "null");
  EXPECT_EQ(head(), before + 2);
}

}  // namespace
}  // namespace orvane::people
