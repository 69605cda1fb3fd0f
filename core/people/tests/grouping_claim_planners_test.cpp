/*
 * Checks how a grouping claim is turned into people events, without storing anything. A small log
 * is folded into a people tree, the planner gets the claim and that tree, and the events it
 * returns are flattened into text lines that a table can compare. Ids come from a counter, so the
 * lines are the same on every run. The outcome turns on who claims, whom the claim is about and
 * where that install already stands in the tree. A last test covers the refusal to take this
 * device away from Me.
 */
#include "core/people/grouping_claim_planners.hpp"

#include <gtest/gtest.h>

namespace orvane::people {
namespace {

constexpr const char* kLocal = "local-install-0001";
constexpr const char* kTs = "2026-05-01T00:00:00Z";

struct Tree {
  std::vector<StoredDomainEvent> log;
  void add(DomainEvent e) { log.push_back({static_cast<std::int64_t>(log.size() + 1), std::move(e)}); }
  void person(std::string id, std::string name, bool me = false) {
    add(PersonCreated{"pc-" + id, id, std::move(name), "s", std::nullopt, me, false, std::nullopt, "T"});
  }
  // The log size in the event id keeps the ids apart when one install is assigned more than once.
  // Without a persona the install sits directly under the person.
  void assign(std::string install, std::string person, std::optional<std::string> persona = std::nullopt) {
    add(InstallIdAssigned{"as-" + install + std::to_string(log.size()), install, person, persona, "T"});
  }
  // Folds the whole log on each call, so call it after the last event has been added.
  PeopleTreeDto tree() const { return build_people_tree(log, kLocal); }
};

DomainEvent claim(std::string subject, std::string by, InstallGroupingClaim c) {
  return InstallGroupingClaimed{"g", "C1", std::move(subject), std::move(by), std::move(c), PairJoin{}, kTs};
}
InstallGroupingClaim distinct(std::string label, std::optional<std::string> hint = std::nullopt) {
  return DistinctPerson{std::move(label), std::move(hint)};
}

// The planned events as "Type field..." lines, with the ids numbered.
std::vector<std::string> plan(const DomainEvent& c, const PeopleTreeDto& tree) {
  int n = 0;
  // Counts by reference into n, so each draw gives the next id within one plan and a new plan
  // starts again at id1.
  NewId new_id = [&] { return "id" + std::to_string(++n); };
  auto planned = plan_people_updates_for_grouping_claim(c, kLocal, tree, new_id);
  if (!planned) return {"error: " + planned.error().message};
  std::vector<std::string> out;
  for (const auto& e : *planned) {
    // Planned events must carry the claim's own time, not the time of planning.
    EXPECT_EQ(created_ts(e), kTs);
    if (const auto* a = e.get_if<InstallIdAssigned>()) out.push_back("assign " + a->install_id + " " + a->person_id);
    if (const auto* u = e.get_if<InstallUnassigned>()) {
      // A dash stands for an absent persona and keeps the number of words in the line constant.
      out.push_back("unassign " + u->install_id + " " + u->person_id + " " + u->persona_id.value_or("-"));
    }
    if (const auto* l = e.get_if<InstallDeviceLabelSet>()) out.push_back("label " + l->install_id + " " + l->label);
    if (const auto* s = e.get_if<InstallSuggestedNameSet>()) {
      out.push_back("suggest " + s->install_id + " " + s->suggested_display_name);
    }
    if (const auto* p = e.get_if<PersonCreated>()) {
      out.push_back("person " + p->person_id + " " + p->name + " " + p->source_install_id.value_or("-"));
    }
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(GroupingClaimPlanners, TheOutcomesOfEachCase) {
  // Me and Pat both have devices under a persona. The person "phone" has a name with outer spaces
  // and capitals, to show that names are compared trimmed and without regard to case.
  Tree t;
  t.person("me", "Me", true);
  t.add(PersonaCreated{"pa", "me", "priv", "Private", "T"});
  t.assign(kLocal, "me", "priv");
  t.assign("on-me", "me", "priv");
  t.person("p", "Pat");
  t.add(PersonaCreated{"pp", "p", "work", "Work", "T"});
  t.assign("pat-dev", "p", "work");
  t.person("phone", "  PHONE ");
  const PeopleTreeDto tree = t.tree();
  // A log without a Me person, for the case that must be refused.
  Tree no_me_log;
  no_me_log.person("p", "Pat");
  const PeopleTreeDto no_me = no_me_log.tree();

  struct Case {
    const char* name;
    DomainEvent event;
    // Points at one of the two trees above, which must outlive the table.
    const PeopleTreeDto* tree;
    Lines want;
  };
  // Lines are compared in order, so the unassign must precede the assign and a new person must
  // precede the assign that names it. A new person is id2 because one id was drawn before it. When
  // another device claims this one as its own, it is the claimer that moves under Me, and its
  // "distinct" claim yields at most a suggested name.
  const Case cases[] = {
      {"not a claim", PersonRenamed{"r", "p", "x", kTs}, &tree, {}},
      {"same person by me, already under a persona of Me", claim("on-me", kLocal, SamePersonAsClaimer{}), &tree, {}},
      {"same person by me, under another person", claim("pat-dev", kLocal, SamePersonAsClaimer{}), &tree,
       {"unassign pat-dev p work", "assign pat-dev me"}},
      {"same person by another device about this one", claim(kLocal, "new-dev", SamePersonAsClaimer{}), &tree,
       {"assign new-dev me"}},
      {"same person between two others", claim("a", "b", SamePersonAsClaimer{}), &tree, {}},
      {"same person without Me", claim("a", kLocal, SamePersonAsClaimer{}), &no_me,
       {"error: Me identity not bootstrapped \u2014 set up your identity first"}},
      {"distinct by me, a new person", claim("x-dev", kLocal, distinct("  Tablet ")), &tree,
       {"label x-dev Tablet", "person id2 Tablet x-dev", "assign x-dev id2"}},
      {"distinct by me, a person of that name in another case", claim("x-dev", kLocal, distinct(" Phone ")), &tree,
       {"label x-dev Phone", "assign x-dev phone"}},
      {"distinct by me, a blank hint falls back to the label", claim("x-dev", kLocal, distinct("pat", "   ")), &tree,
       {"label x-dev pat", "assign x-dev p"}},
      {"distinct by me, the hint names the person", claim("x-dev", kLocal, distinct("Laptop", " Sam ")), &tree,
       {"label x-dev Laptop", "person id2 Sam x-dev", "assign x-dev id2"}},
      {"distinct by me about an install under Me", claim("on-me", kLocal, distinct("Phone")), &tree,
       {"label on-me Phone"}},
      {"distinct by me about an assigned install", claim("pat-dev", kLocal, distinct("Phone")), &tree,
       {"label pat-dev Phone"}},
      {"distinct by me with a blank label", claim("x-dev", kLocal, distinct(" \t ")), &tree,
       {"error: Device label is required for someone else's device"}},
      {"distinct by another device, even about this one", claim(kLocal, "other", distinct(" Desk ")), &tree,
       {"suggest local-install-0001 Desk"}},
      {"distinct by another device, blank label", claim("x-dev", "other", distinct("  ")), &tree, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan(c.event, *c.tree), c.want) << c.name;
}

TEST(GroupingClaimPlanners, ThisDeviceStaysUnderMe) {
  Tree t;
  t.person("me", "Me", true);
  t.assign(kLocal, "me");
  std::vector<DomainEvent> out;
  NewId new_id = [] { return std::string("id"); };
  // Calls the unassign step directly with this device as the install, the one that must not leave
  // Me.
  auto r = plan_unassign_if_needed(t.tree(), kLocal, kTs, new_id, out);
  // Stops here if the call succeeded, since the next line reads its error.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "This device must stay under your Me identity");
  // The refusal comes before any event is put into the caller's list, so no part of a plan is left
  // behind.
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace orvane::people
